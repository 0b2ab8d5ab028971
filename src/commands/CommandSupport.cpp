/*
 * Holds the start that each command makes, and the message the SQL Server commands give when run
 * away from the server.
 */
#include "CommandSupport.h"

#include "SharedState.h"
#include "UserInterface.h"
#include "db/FileDatabase.h"

#include <QDir>

void EnterCommand(CommandContext& context, const QString& operation) {
    context.state.CurrentOperation = operation;
    // The current folder changes before the settings path is built. Both come from the same
    // absolute program folder, so the shared state and the engine point at one settings file.
    QDir::setCurrent(context.program.applicationFolder());
    context.state.SettingsFilePath = SettingsFilePathFor(context.program.applicationFolder());
    context.engine.setIniPath(context.state.SettingsFilePath);
}

void TellNotTheServer(UserInterface& user) {
    user.showMessage(QStringLiteral("Varnholt is using a SQL Server database. Backup of this "
                                    "Varnholt database can only be done from the server."),
                     QStringLiteral("SQL version detected and computer is not the server!"),
                     MessageStyle::Ok | MessageStyle::Critical);
}
