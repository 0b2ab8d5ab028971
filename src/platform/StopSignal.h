#pragma once

#include <QString>

// A stop that the system or the person at the terminal asks for (SIGTERM from systemd or a
// time-out, SIGINT from Ctrl+C, SIGHUP from a closed terminal). A run without the window heeds it
// at its next safe point, so that it can remove what it began; a second one ends the process.
namespace StopSignal {

// From now on those signals ask for a stop instead of ending the process.
void catchTerminating();
bool requested();
// The signal's name ("SIGTERM"), empty while none came.
QString name();

}  // namespace StopSignal
