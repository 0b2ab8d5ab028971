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
#include "platform/PhaseTimer.h"
#include "platform/Probes.h"
#include "platform/ReplaceFile.h"
#include "platform/ScratchFolder.h"
#include "platform/SettingsFile.h"
#include "platform/StopSignal.h"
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
    // A safety copy of a database the engine could not open holds its side files as well.
    const QString name = FileNames::bareName(m.state.DBName);
    QStringList sideNames;
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        sideNames.append(name + QLatin1String(suffix));
    PhaseTimer extracting("extraction");
    const qint32 result = ExtractArchiveFrom(m, source, m.state.DBName, scratch->path(), sideNames);
    extracting.end();
    if (result != 0) {
        zipFailed(busy, result);
        return false;
    }
    const QString restored = scratch->path() + u'/' + name;
    const QString database = folder + u'/' + FileNames::resolveInFolder(folder, name);
    // In the scratch folder the engine may do what the host would have done at its next start.
    if (!m.engine.sideFiles(restored).isEmpty())
        (void)m.engine.settleDatabase(restored);

    if (Result<void> usable = m.engine.checkDatabase(restored, FileDatabaseEngine::Check::Quick);
        !usable) {
        failed(
            busy,
            QStringLiteral("Error %1: %2 does not hold a usable database: its %3 is damaged "
                           "or is not a database. Your database was not changed.")
                .arg(QString::number(usable.failure().number), m.drives.toDrivePath(source), name));
        return false;
    }
    // Side files of a connection that is open are its own: nothing is kept, removed or replaced
    // while anyone uses the database.
    if (m.engine.isInUse(database)) {
        zipFailed(busy, ResultCode(ZipFailure::FileInUse));
        return false;
    }
    // A database that its owner could no longer write is no restore.
    if (Result<void> owned = GiveOwnerOf(database, restored); !owned) {
        failed(busy,
               QStringLiteral("Error %1: The restored database cannot be given the owner of "
                              "%2, who could then no longer use it. Restore it as that user. "
                              "Your database was not changed.")
                   .arg(QString::number(owned.failure().number), m.drives.toDrivePath(database)));
        return false;
    }
    PhaseTimer keeping("safety copy");
    const std::optional<QStringList> kept = keepCurrentDatabase(database, busy);
    keeping.end();
    if (!kept)
        return false;
    // The last point where a stop leaves the database as it was.
    if (StopSignal::requested()) {
        zipFailed(busy, ResultCode(ZipFailure::Stopped));
        return false;
    }
    // Whoever opened the database while the copy was made owns what is beside it now.
    if (m.engine.isInUse(database) || m.engine.sideFiles(database) != *kept) {
        zipFailed(busy, ResultCode(ZipFailure::FileInUse));
        return false;
    }
    // What is still beside the database belongs to one the engine could not open, or to one that
    // is gone; the copy holds it, and left there it would be applied to the restored database.
    for (const QString& side : *kept) {
        if (::unlink(QFile::encodeName(side).constData()) != 0 && errno != ENOENT) {
            const int number = FileOperationFailure(errno).number;
            failed(busy, QStringLiteral("Error %1: %2 could not be removed. Your database was not "
                                        "changed.")
                             .arg(QString::number(number), m.drives.toDrivePath(side)));
            return false;
        }
    }
    // No file system may keep the new database beside the old journal.
    if (!kept->isEmpty())
        (void)FlushToDevice(folder);
    const PhaseTimer replacing("replacing the database");
    if (Result<void> placed = ReplaceFile(restored, database); !placed) {
        zipFailed(busy, ResultCode(ZipFailure::FinalMove));
        return false;
    }
    return true;
}

std::optional<QStringList> RestoreCommand::keepCurrentDatabase(const QString& database,
                                                               BusyPointer& busy) {
    // A database that a program left in the middle of a write is brought to its last committed
    // state first, so that the copy holds a database that restores. When the engine cannot do
    // that, the copy holds the side files too.
    const bool present = QFileInfo(database).isFile();
    if (present) {
        if (Result<void> settled = m.engine.settleDatabase(database);
            !settled && settled.failure().number == DbError::InUse) {
            zipFailed(busy, ResultCode(ZipFailure::FileInUse));
            return std::nullopt;
        }
    }
    const QStringList sides = m.engine.sideFiles(database);
    if (!present && sides.isEmpty())
        return sides;
    QStringList names;
    if (present)
        names.append(QFileInfo(database).fileName());
    for (const QString& side : sides)
        names.append(QFileInfo(side).fileName());

    QString dataFolder = m.state.DataDrive + QStringLiteral(":\\") + m.state.DataDir;
    if (!m.state.DataDir.isEmpty())
        dataFolder += u'\\';
    const QString base = dataFolder + QStringLiteral("VH6-before-restore-") +
                         DateStamp(m.clock.today()) + QStringLiteral(".zip");
    const std::optional<QString> picked = PickFreeNameOn(m, base);
    QString copy = picked.value_or(base);
    const qint32 result = picked
                              ? CreateNewArchive(m, copy, dataFolder, names.first(), names.mid(1))
                              : ResultCode(ZipFailure::FinalMove);
    if (result == 0) {
        m.user.detail(FileDetail(m, QStringLiteral("Kept"), copy, true) +
                      QStringLiteral(": the database as it was before the restore"));
        return sides;
    }
    failed(busy,
           QStringLiteral("Error %1: Your current database could not be kept in %2 before the "
                          "restore: %3 Your database was not changed.")
               .arg(QString::number(result), copy, m.zip.DescribeResult(0, result)));
    return std::nullopt;
}
