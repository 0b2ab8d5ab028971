#include "RestoreCommand.h"

#include "app/CommandSupport.h"
#include "app/SettingsFile.h"
#include "app/SharedState.h"
#include "app/UserInterface.h"
#include "app/WindowState.h"
#include "archive/ZipComponent.h"
#include "archive/ZipMessages.h"
#include "platform/DriveMap.h"

void RestoreCommand::readLocations() {
    const QString& file = m.state.SettingsFilePath;
    m.state.DataDrive =
        ReadSetting(QStringLiteral("Parameters"), QStringLiteral("DataDrive"), file);
    m.state.DataDir = ReadSetting(QStringLiteral("Parameters"), QStringLiteral("DataDir"), file);
    m.state.DBName = ReadSetting(QStringLiteral("Parameters"), QStringLiteral("DBName"), file);
}

void RestoreCommand::run() {
    EnterCommand(m, QStringLiteral("Restore"));
    readLocations();
    const QString server = ReadSetting(QStringLiteral("SQLServer"), QStringLiteral("Server"),
                                       m.state.SettingsFilePath);
    m.state.IsSqlServer = !server.isEmpty();

    const QString source = m.window.restoreSource();
    if (source.isEmpty()) {
        m.user.showMessage(QStringLiteral("You must first select a backup file to be restored."),
                           QStringLiteral("Missing filename"),
                           MessageStyle::Ok | MessageStyle::Information);
        return;
    }
    // Messages name the source by its drive path where it lies on a mapped drive.
    const QString shown = m.drives.toDrivePath(source);
    const QString first =
        m.state.IsSqlServer
            ? QStringLiteral(
                  "This procedure will restore your Varnholt SQL Server database "
                  "file from ") +
                  shown + QStringLiteral(". Do you want to continue?")
            : QStringLiteral("This procedure will restore your database file from ") + shown +
                  QStringLiteral(". Do you want to continue?");
    if (m.user.showMessage(first, QStringLiteral("Restore database?"),
                           MessageStyle::YesNo | MessageStyle::Information) != Answer::Yes) {
        m.user.setBusy(false);
        return;
    }
    if (m.user.showMessage(QStringLiteral("Are you SURE you want to RESTORE your database?\r\n\r\n"
                                          "WARNING! All data in your database will be "
                                          "overwritten."),
                           QStringLiteral("Restore database?"),
                           MessageStyle::YesNo | MessageStyle::Critical) != Answer::Yes)
        return;
    m.user.setBusy(true);

    if (m.state.IsSqlServer) {
        if (m_sqlServer)
            m_sqlServer->run(server, source);
        else
            m.user.setBusy(false);
        return;
    }

    EnterCommand(m, QStringLiteral("Restore"));
    readLocations();
    m.zip.setFileSpec(m.state.DBName);
    m.zip.setArchiveSetting201(false);
    m.zip.setTargetFolder(
        m.drives.toNative(m.state.DataDrive + QStringLiteral(":\\") + m.state.DataDir));
    m.zip.setArchivePath(source);
    const qint32 result = RunZipGuarded([this] { return m.zip.ExtractArchive(); });
    m.user.setBusy(false);
    if (result != 0) {
        DoErrorRoutine(result, m.state, m.user);
        m.user.setBusy(false);
        return;
    }
    m.user.showMessage(QStringLiteral("Varnholt database successfully restored.  You may now "
                                      "start Varnholt."),
                       QStringLiteral("Restore successful"),
                       MessageStyle::Ok | MessageStyle::Information);
    m.program.EndProgram();
}
