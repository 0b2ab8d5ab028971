#include "RestoreCommand.h"

#include "archive/ZipComponent.h"
#include "archive/ZipResult.h"
#include "commands/BackupNames.h"
#include "commands/Clock.h"
#include "commands/EnterCommand.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/WindowState.h"
#include "commands/ZipMessages.h"
#include "commands/ZipRuns.h"
#include "db/FileDatabase.h"
#include "platform/DriveMap.h"
#include "platform/FileNames.h"
#include "platform/OpenFiles.h"
#include "platform/Probes.h"
#include "platform/ReplaceFile.h"
#include "platform/ScratchFolder.h"
#include "platform/SettingsFile.h"
#include "platform/SystemFailure.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>
#include <cerrno>

namespace {

const QString kRestoreErrorTitle = QStringLiteral("Restore error message");

}  // namespace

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

    // The panel's caption: a drive path where the file lies on a mapped drive.
    const QString caption = m.window.restoreSource();
    if (caption.isEmpty()) {
        m.user.showMessage(QStringLiteral("You must first select a backup file to be restored."),
                           QStringLiteral("Missing filename"),
                           MessageStyle::Ok | MessageStyle::Information);
        return;
    }
    // Messages name the source by its drive path where it lies on a mapped drive.
    const QString shown = m.drives.toDrivePath(caption);
    const QString source = m.drives.toNative(caption);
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
    BusyPointer busy(m.user);

    if (m.state.IsSqlServer) {
        if (m_sqlServer)
            m_sqlServer->run(server, source, busy);
        return;
    }

    EnterCommand(m, QStringLiteral("Restore"));
    readLocations();
    restoreFileDatabase(source, busy);
}

void RestoreCommand::failed(BusyPointer& busy, const QString& text) {
    busy.restore();
    m.user.showMessage(text, kRestoreErrorTitle, MessageStyle::Ok | MessageStyle::Information);
}

void RestoreCommand::zipFailed(BusyPointer& busy, qint32 result) {
    busy.restore();
    DoErrorRoutine(result, m.state, m.user);
}

void RestoreCommand::restoreFileDatabase(const QString& source, BusyPointer& busy) {
    // The scratch folder goes before the program ends, which runs no destructor.
    if (!replaceDatabase(source, busy))
        return;
    busy.restore();
    m.user.showMessage(QStringLiteral("Varnholt database successfully restored.  You may now "
                                      "start Varnholt."),
                       QStringLiteral("Restore successful"),
                       MessageStyle::Ok | MessageStyle::Information);
    m.program.EndProgram();
}

bool RestoreCommand::replaceDatabase(const QString& source, BusyPointer& busy) {
    const QString folder =
        m.drives.toNative(m.state.DataDrive + QStringLiteral(":\\") + m.state.DataDir);
    // The database is taken out beside the current one, and takes its place only once it is
    // known to be a database and the current one is kept.
    Result<ScratchFolder> scratch = ScratchFolder::create(folder);
    if (!scratch) {
        zipFailed(busy, ResultCode(ZipFailure::TempCreate));
        return false;
    }
    const qint32 result = ExtractArchiveFrom(m, source, m.state.DBName, scratch->path());
    if (result != 0) {
        zipFailed(busy, result);
        return false;
    }
    const QString name = FileNames::bareName(m.state.DBName);
    const QString restored = scratch->path() + u'/' + name;
    const QString database = folder + u'/' + FileNames::resolveInFolder(folder, name);

    if (Result<void> usable = m.engine.checkDatabase(restored, FileDatabaseEngine::Check::Quick);
        !usable) {
        failed(
            busy,
            QStringLiteral("Error %1: %2 does not hold a usable database: its %3 is damaged "
                           "or is not a database. Your database was not changed.")
                .arg(QString::number(usable.failure().number), m.drives.toDrivePath(source), name));
        return false;
    }
    if (QFileInfo(database).isFile()) {
        if (IsOpenByAnotherProcess(database)) {
            zipFailed(busy, ResultCode(ZipFailure::FileInUse));
            return false;
        }
        if (!keepCurrentDatabase(database, busy))
            return false;
        // What is still beside the database belongs to one the engine could not open; the copy
        // holds it, and left there it would be applied to the restored database.
        for (const QString& side : m.engine.sideFiles(database)) {
            if (::unlink(QFile::encodeName(side).constData()) != 0 && errno != ENOENT) {
                const int number = FileOperationFailure(errno).number;
                failed(busy,
                       QStringLiteral("Error %1: %2 could not be removed. Your database was not "
                                      "changed.")
                           .arg(QString::number(number), m.drives.toDrivePath(side)));
                return false;
            }
        }
        if (IsOpenByAnotherProcess(database)) {
            zipFailed(busy, ResultCode(ZipFailure::FileInUse));
            return false;
        }
    }
    if (Result<void> placed = ReplaceFile(restored, database); !placed) {
        zipFailed(busy, ResultCode(ZipFailure::FinalMove));
        return false;
    }
    return true;
}

bool RestoreCommand::keepCurrentDatabase(const QString& database, BusyPointer& busy) {
    // A database that a program left in the middle of a write is brought to its last committed
    // state first, so that the copy holds a database that restores. When the engine cannot do
    // that, the copy holds the side files too.
    (void)m.engine.settleDatabase(database);
    QStringList sideNames;
    for (const QString& side : m.engine.sideFiles(database))
        sideNames.append(QFileInfo(side).fileName());

    QString dataFolder = m.state.DataDrive + QStringLiteral(":\\") + m.state.DataDir;
    if (!m.state.DataDir.isEmpty())
        dataFolder += u'\\';
    const QString copy = PickFreeName(
        dataFolder + QStringLiteral("VH6-before-restore-") + DateStamp(m.clock.today()) +
            QStringLiteral(".zip"),
        [this](const QString& path) { return m.probes.fileExists(m.drives.toNative(path)); });
    const qint32 result =
        CreateArchiveAt(m, copy, dataFolder, QFileInfo(database).fileName(), sideNames);
    if (result == 0)
        return true;
    failed(busy,
           QStringLiteral("Error %1: Your current database could not be kept in %2 before the "
                          "restore: %3 Your database was not changed.")
               .arg(QString::number(result), copy, m.zip.DescribeResult(0, result)));
    return false;
}
