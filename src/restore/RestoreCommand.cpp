#include "RestoreCommand.h"

#include "archive/ZipComponent.h"
#include "archive/ZipResult.h"
#include "commands/BackupNames.h"
#include "commands/Clock.h"
#include "commands/EnterCommand.h"
#include "commands/SettingsCheck.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/WindowState.h"
#include "commands/ZipEvents.h"
#include "commands/ZipMessages.h"
#include "commands/ZipRuns.h"
#include "db/FileDatabase.h"
#include "platform/Beside.h"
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
#include <QScopeGuard>
#include <QStorageInfo>

#include <unistd.h>
#include <cerrno>

namespace {

const QString kRestoreErrorTitle = QStringLiteral("Restore error message");

// What a run on another thread tells at its end, kept for the window's own thread; the rest it
// tells while it works is of no use there.
struct CompletionKept : ZipListener {
    void ProgressUpdate(const QString&, qint16) override {}
    void InsertDisk(qint32, bool& continueRun) override { continueRun = false; }
    void OverwriteQuery(const QString&, const QString&, bool& replace) override { replace = true; }
    void ProcessCompleted(qint32 counted, qint32 processed, qint32 skipped,
                          qint32 result) override {
        counts = {counted, processed, skipped, result};
    }
    std::optional<std::array<qint32, 4>> counts;
};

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
    // A value that says nothing is refused before anything is done.
    if (const std::optional<QString> unreadable = UnreadableSetting(m.state.SettingsFilePath)) {
        m.user.showMessage(*unreadable, SettingsErrorTitle(),
                           MessageStyle::Ok | MessageStyle::Exclamation);
        return;
    }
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
    const QString name = FileNames::bareName(m.state.DBName);
    const QString database = folder + u'/' + FileNames::resolveInFolder(folder, name);
    // The copy of the current database deflates on every core while the archive is inflated and
    // its database checked; it is only looked at once those have gone well. A database that a
    // program left in the middle of a write is settled first, which changes the file: that waits
    // until the archive has proved itself.
    // The database is held with the engine's own lock from before the copy starts until the
    // restored one has taken its place: the copy is the database as last committed, and a writer
    // that comes meanwhile waits or is refused, never half copied.
    std::unique_ptr<Database> held;
    std::future<SafetyCopy> keeping;
    if (m.engine.sideFiles(database).isEmpty()) {
        if (!hold(database, held)) {
            TellHolders(m, database);
        zipFailed(busy, ResultCode(ZipFailure::FileInUse));
            return false;
        }
        keeping = startKeeping(database);
    }
    auto drop = qScopeGuard([&] { dropKept(keeping, m.drives); });

    // A safety copy of a database the engine could not open holds its side files as well.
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
    // In the scratch folder the engine may do what the host would have done at its next start.
    if (!m.engine.sideFiles(restored).isEmpty())
        (void)m.engine.settleDatabase(restored);
    // Only the file taken out here ever takes the database's place.
    const Result<FileIdentity> extracted = IdentityOfOwnFile(scratch->at(name));
    if (!extracted) {
        zipFailed(busy, ResultCode(ZipFailure::FinalMove));
        return false;
    }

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
        TellHolders(m, database);
        zipFailed(busy, ResultCode(ZipFailure::FileInUse));
        return false;
    }
    // A database that its owner could no longer write is no restore.
    if (Result<void> owned = GiveOwnerOf(database, scratch->at(name)); !owned) {
        failed(busy,
               QStringLiteral("Error %1: The restored database cannot be given the owner of "
                              "%2, who could then no longer use it. Restore it as that user. "
                              "Your database was not changed.")
                   .arg(QString::number(owned.failure().number), m.drives.toDrivePath(database)));
        return false;
    }
    PhaseTimer waiting("waiting for the safety copy");
    drop.dismiss();
    if (!keeping.valid() && !hold(database, held)) {
        TellHolders(m, database);
        zipFailed(busy, ResultCode(ZipFailure::FileInUse));
        return false;
    }
    const SafetyCopy made = keeping.valid() ? keeping.get() : keepCurrentDatabase(database);
    waiting.end();
    const std::optional<QStringList> kept = tellKept(made, busy);
    if (!kept)
        return false;
    // The last point where a stop leaves the database as it was.
    if (StopSignal::requested()) {
        zipFailed(busy, ResultCode(ZipFailure::Stopped));
        return false;
    }
    // Whoever opened the database while the copy was made owns what is beside it now.
    if (m.engine.isInUse(database) || m.engine.sideFiles(database) != *kept) {
        TellHolders(m, database);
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
    if (Result<void> placed = ReplaceFile(scratch->at(name), *extracted, database); !placed) {
        zipFailed(busy, ResultCode(ZipFailure::FinalMove));
        return false;
    }
    return true;
}

bool RestoreCommand::hold(const QString& database, std::unique_ptr<Database>& held) {
    if (held || !QFileInfo(database).isFile())
        return true;
    Result<std::unique_ptr<Database>> opened = m.engine.OpenForCompaction(database);
    if (opened) {
        held = std::move(*opened);
        return true;
    }
    // One the engine cannot open at all is copied as it lies, side files and all.
    return opened.failure().number != DbError::InUse;
}

std::future<RestoreCommand::SafetyCopy> RestoreCommand::startKeeping(const QString& database) {
    const auto keep = [this, database] {
        try {
            return keepCurrentDatabase(database);
        } catch (...) {
            // No copy is no restore: the failure names the copy that was to be made.
            SafetyCopy failed;
            failed.copy = safetyCopyName();
            failed.result = ResultCode(ZipFailure::Unexpected);
            return failed;
        }
    };
    return StartBeside(keep);
}

void RestoreCommand::dropKept(std::future<SafetyCopy>& keeping, const DriveMap& drives) {
    if (!keeping.valid())
        return;
    const SafetyCopy made = keeping.get();
    if (made.result == 0 && !made.copy.isEmpty())
        QFile::remove(drives.toNative(made.copy));
}

RestoreCommand::SafetyCopy RestoreCommand::keepCurrentDatabase(const QString& database) {
    const PhaseTimer timer("safety copy");
    SafetyCopy made;
    // A database that a program left in the middle of a write is brought to its last committed
    // state first, so that the copy holds a database that restores. When the engine cannot do
    // that, the copy holds the side files too.
    const bool present = QFileInfo(database).isFile();
    if (present) {
        if (Result<void> settled = m.engine.settleDatabase(database);
            !settled && settled.failure().number == DbError::InUse) {
            made.inUse = true;
            return made;
        }
    }
    made.sides = m.engine.sideFiles(database);
    if (!present && made.sides.isEmpty())
        return made;
    QStringList names;
    if (present)
        names.append(QFileInfo(database).fileName());
    for (const QString& side : made.sides)
        names.append(QFileInfo(side).fileName());

    const QString base = safetyCopyName();
    const std::optional<QString> picked = PickFreeNameOn(m, base);
    made.copy = picked.value_or(base);
    if (!picked) {
        made.result = ResultCode(ZipFailure::FinalMove);
        return made;
    }
    CompletionKept told;
    m.besideZip.setListener(&told);
    // Kept only until the restore has proved itself: made fast rather than small. Stored, it
    // costs no time to deflate, but the room of the whole database; that room is taken only
    // where the restored database and the copy still leave as much again free.
    CreateRequest request{{}, dataFolder(), names.first(), names.mid(1)};
    qint64 size = 0;
    for (const QString& kept : names)
        size += QFileInfo(QFileInfo(database).absolutePath() + u'/' + kept).size();
    const QStorageInfo disk(QFileInfo(database).absolutePath());
    const bool roomToSpare = disk.isValid() && disk.bytesAvailable() >= 3 * size;
    request.level = roomToSpare ? kStoredLevel : kQuickLevel;
    made.result = CreateNewArchive(m, m.besideZip, made.copy, request);
    m.besideZip.setListener(nullptr);
    made.completed = told.counts;
    return made;
}

QString RestoreCommand::dataFolder() const {
    QString folder = m.state.DataDrive + QStringLiteral(":\\") + m.state.DataDir;
    if (!m.state.DataDir.isEmpty())
        folder += u'\\';
    return folder;
}

QString RestoreCommand::safetyCopyName() const {
    return dataFolder() + QStringLiteral("VH6-before-restore-") + DateStamp(m.clock.today()) +
           QStringLiteral(".zip");
}

std::optional<QStringList> RestoreCommand::tellKept(const SafetyCopy& kept, BusyPointer& busy) {
    if (kept.inUse) {
        zipFailed(busy, ResultCode(ZipFailure::FileInUse));
        return std::nullopt;
    }
    if (kept.copy.isEmpty() && kept.result == 0)
        return kept.sides;
    if (kept.completed) {
        ZipEvents events(m.window, m.user, m.besideZip);
        const auto& [counted, processed, skipped, result] = *kept.completed;
        events.ProcessCompleted(counted, processed, skipped, result);
    }
    if (kept.result == 0) {
        m.user.detail(FileDetail(m, QStringLiteral("Kept"), kept.copy, true) +
                      QStringLiteral(": the database as it was before the restore"));
        return kept.sides;
    }
    failed(busy,
           QStringLiteral("Error %1: Your current database could not be kept in %2 before the "
                          "restore: %3 Your database was not changed.")
               .arg(QString::number(kept.result), kept.copy,
                    m.besideZip.DescribeResult(0, kept.result)));
    return std::nullopt;
}
