#pragma once

#include "CommandContext.h"
#include "ProgramControl.h"

#include <QString>

#include <exception>

// Runs a zip run; a component that throws instead of returning a code has failed unexpectedly,
// which is what result 999 says.
template <typename Run>
qint32 RunZipGuarded(Run&& run) {
    try {
        return run();
    } catch (const ProgramEnded&) {
        throw;
    } catch (...) {
        return 999;
    }
}

class UserInterface;

// Both SQL Server commands run only on the computer that hosts the server, and say so alike.
void TellNotTheServer(UserInterface& user);

// The start every command makes: the program's folder is the current one, and the settings
// file and the engine's settings path are set afresh.
void EnterCommand(CommandContext& context, const QString& operation);
