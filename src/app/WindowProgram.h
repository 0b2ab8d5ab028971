#pragma once

#include <QString>

// The utility as a window: builds the program's objects, shows the window and runs it. An empty
// host folder is the folder the program lies in.
int RunWindow(int& argc, char* argv[], const QString& host);
