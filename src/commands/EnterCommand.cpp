/*
 * Prepares the shared state for a command. It records the operation, clears the previous outcome,
 * makes the program folder current, loads the settings and archive key, and points the engine at
 * the settings file.
 */
#include "EnterCommand.h"

#include "CommandContext.h"
#include "ProgramControl.h"
#include "SharedState.h"
#include "db/FileDatabase.h"

#include <QDir>

void EnterCommand(CommandContext& context, const QString& operation) {
    context.state.CurrentOperation = operation;
    context.state.Outcome = {};
    QDir::setCurrent(context.program.applicationFolder());
    EnterSettingsFile(context.state, context.program.applicationFolder());
    // Read only after the settings file is entered, since the key comes from state.Settings; the
    // default read also opens the passphrase file.
    context.state.Key = ReadArchiveKey(context.state.Settings);
    context.engine.setIniPath(context.state.SettingsFilePath);
}
