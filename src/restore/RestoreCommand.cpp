#include "RestoreCommand.h"

#include "SafetyCopy.h"

#include "archive/ZipComponent.h"
#include "archive/ZipResult.h"
#include "commands/DatabaseLocation.h"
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
#include "platform/OwnFiles.h"
#include "platform/PhaseTimer.h"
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

void RestoreCommand::run() {
    EnterCommand(m, QStringLiteral("Restore"));
    // A value that says nothing is refused before anything is done.
    if (const std::optional<QString> unreadable = UnreadableSetting(m.state.Settings)) {
        m.user.showMessage(*unreadable, SettingsErrorTitle(),
                           MessageStyle::Ok | MessageStyle::Exclamation);
        return;
    }
    ReadDatabaseLocation(m.state);
    const QString server =
        ReadSetting(QStringLiteral("SQLServer"), QStringLiteral("Server"), m.state.Settings);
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
    if (!confirmed(m.drives.toDrivePath(caption)))
        return;
    const QString source = m.drives.toNative(caption);
    // A server's backup is read by the server; an archive here may need its passphrase.
    const std::optional<Secret> typed =
        m.state.IsSqlServer ? Secret() : unlock(source, m.drives.toDrivePath(caption));
    if (!typed)
        return;
    BusyPointer busy(m.user);

    if (m.state.IsSqlServer) {
        if (m_sqlServer)
            m_sqlServer->run(server, source, busy);
        return;
    }

    EnterCommand(m, QStringLiteral("Restore"));
    m.state.Key.typed = *typed;
    ReadDatabaseLocation(m.state);
    restoreFileDatabase(source, busy);
}

bool RestoreCommand::confirmed(const QString& shown) {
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
        return false;
    }
    return m.user.showMessage(QStringLiteral("Are you SURE you want to RESTORE your database?"
                                             "\r\n\r\nWARNING! All data in your database will "
                                             "be overwritten."),
                              QStringLiteral("Restore database?"),
                              MessageStyle::YesNo | MessageStyle::Critical) == Answer::Yes;
}

std::optional<Secret> RestoreCommand::unlock(const QString& source, const QString& shown) {
    const Sealing sealing = m.zip.SealingOf(source, m.state.Key.forReading());
    if (sealing == Sealing::Plain && m.state.Key.encrypts && !UnsealedAccepted(m, shown)) {
        m.user.showMessage(UnsealedRefusal(shown, QStringLiteral("restored")), kRestoreErrorTitle,
                           MessageStyle::Ok | MessageStyle::Information);
        return std::nullopt;
    }
    if (sealing != Sealing::Refuses)
        return Secret();
    // Whoever may not read the passphrase file, or holds an archive of an earlier passphrase,
    // may know it; where the file cannot be read, the copy kept before the restore is sealed
    // with it too.
    std::optional<Secret> typed = m.user.askPassphrase(shown);
    if (typed && m.zip.SealingOf(source, *typed) != Sealing::Refuses)
        return typed;
    DoErrorRoutine(kPassphraseRefused, m.state, m.user);
    return std::nullopt;
}

bool RestoreCommand::failed(BusyPointer& busy, const QString& text) {
    busy.restore();
    m.user.showMessage(text, kRestoreErrorTitle, MessageStyle::Ok | MessageStyle::Information);
    return false;
}

bool RestoreCommand::zipFailed(BusyPointer& busy, qint32 result) {
    busy.restore();
    DoErrorRoutine(result, m.state, m.user);
    return false;
}

bool RestoreCommand::inUse(BusyPointer& busy, const QString& database) {
    TellHolders(m, database);
    return zipFailed(busy, ResultCode(ZipFailure::FileInUse));
}

void RestoreCommand::restoreFileDatabase(const QString& source, BusyPointer& busy) {
    // What the restore made and held for itself goes before the program ends, which runs no
    // destructor.
    if (!replaceDatabase(source, busy))
        return;
    EndGoodRestore(m, busy,
                   QStringLiteral("Varnholt database successfully restored.  You may now start "
                                  "Varnholt."));
}

void EndGoodRestore(CommandContext& context, BusyPointer& busy, const QString& text) {
    busy.restore();
    context.state.Outcome.succeeded = true;
    context.user.showMessage(text, QStringLiteral("Restore successful"),
                             MessageStyle::Ok | MessageStyle::Information);
    context.program.EndProgram();
}

bool RestoreCommand::replaceDatabase(const QString& source, BusyPointer& busy) {
    const QString folder = DataFolderOnDisk(m.state, m.drives);
    // The archive's database is taken out beside the current one, and written into it only once
    // it is known to be a database and the current one is kept.
    Result<ScratchFolder> scratch = ScratchFolder::create(folder);
    if (!scratch) {
        m.user.detail(QStringLiteral("Cause: ") + AccessCause(scratch.failure().number, folder),
                      LineKind::Cause);
        return zipFailed(busy, ResultCode(ZipFailure::TempCreate));
    }
    const QString name = FileNames::bareName(m.state.DBName);
    const QString database = folder + u'/' + FileNames::resolveInFolder(folder, name);
    // Held with the engine's own lock from before the copy starts until the restored database
    // is written into it: the copy is the database as last committed, and a writer that comes
    // meanwhile waits or is refused, never half copied. The copy reads through the hold, so the
    // hold outlives it.
    std::unique_ptr<Database> held;
    SafetyCopy safety(m, database);
    if (!startSafetyCopy(database, held, safety, busy))
        return false;
    const std::optional<FileIdentity> restored = takeOut(source, *scratch, busy);
    if (!restored)
        return false;
    const QString restoredPath = scratch->path() + u'/' + name;
    Checked checked(StartBeside([this, restoredPath] {
        return m.engine.checkDatabase(restoredPath, FileDatabaseEngine::Check::Quick);
    }));
    // Settling a database left in the middle of a write changes the file: that waits for the
    // check, as does every change made by name.
    const bool settles = !safety.startedBeside() && !m.engine.sideFiles(database).isEmpty();
    if (settles && !usable(checked, source, busy))
        return false;
    if (!mayReplace(database, busy))
        return false;
    const std::optional<QStringList> kept = waitForSafetyCopy(database, held, safety, busy);
    if (!kept)
        return false;
    if (held)
        return writeInto(*held, restoredPath, checked, source, database, safety, busy);
    if (!usable(checked, source, busy))
        return false;
    return placeByName(*scratch, *restored, database, *kept, safety, busy);
}

bool RestoreCommand::usable(Checked& checked, const QString& source, BusyPointer& busy) {
    const Result<void>& verdict = checked.verdict();
    if (verdict)
        return true;
    return failed(busy,
                  QStringLiteral("Error %1: %2 does not hold a usable database: its %3 is damaged "
                                 "or is not a database. Your database was not changed.")
                      .arg(QString::number(verdict.failure().number), m.drives.toDrivePath(source),
                           FileNames::bareName(m.state.DBName)));
}

bool RestoreCommand::writeInto(Database& held, const QString& restored, Checked& checked,
                               const QString& source, const QString& database, SafetyCopy& safety,
                               BusyPointer& busy) {
    // Whoever has the database open where this run cannot see keeps the same file, and finds
    // the restored database in it at the next read. The check of what was taken out runs beside
    // the write, which commits only once it has passed.
    const PhaseTimer writing("writing the restored database");
    Result<void> written =
        held.RestoreFrom(restored, [&checked] { return checked.verdict().ok(); });
    if (!usable(checked, source, busy))
        return false;
    if (!written) {
        if (StopSignal::requested())
            return zipFailed(busy, ResultCode(ZipFailure::Stopped));
        const Failure& why = written.failure();
        const QString shown = m.drives.toDrivePath(database);
        if (why.description.contains(database))
            m.user.detail(QStringLiteral("Cause: ") + why.description, LineKind::Cause);
        return failed(busy, QStringLiteral("Error %1: %2 Your database was not changed.")
                                .arg(QString::number(why.number),
                                     QString(why.description).replace(database, shown)));
    }
    safety.keep();
    return true;
}

bool RestoreCommand::placeByName(const ScratchFolder& scratch, const FileIdentity& restored,
                                 const QString& database, const QStringList& kept,
                                 SafetyCopy& safety, BusyPointer& busy) {
    // No database the engine can open is there: nobody can be using one, and the restored file
    // takes the name, with the owner of what was there.
    const QString name = FileNames::bareName(m.state.DBName);
    if (Result<void> owned = GiveOwnerOf(database, scratch.at(name)); !owned)
        return failed(
            busy,
            QStringLiteral("Error %1: The restored database cannot be given the owner "
                           "of %2, who could then no longer use it. Restore it as that "
                           "user. Your database was not changed.")
                .arg(QString::number(owned.failure().number), m.drives.toDrivePath(database)));
    if (!removeSides(kept, QFileInfo(database).absolutePath(), safety, busy))
        return false;
    const PhaseTimer replacing("replacing the database");
    if (Result<void> placed = ReplaceFile(scratch.at(name), restored, database); !placed)
        return zipFailed(busy, ResultCode(ZipFailure::FinalMove));
    safety.keep();
    return true;
}

bool RestoreCommand::startSafetyCopy(const QString& database, std::unique_ptr<Database>& held,
                                     SafetyCopy& safety, BusyPointer& busy) {
    // The copy deflates on every core while the archive is inflated and its database checked. A
    // database that a program left in the middle of a write is settled first, which changes the
    // file: that waits until the archive has proved itself.
    if (!m.engine.sideFiles(database).isEmpty())
        return true;
    if (!hold(database, held))
        return inUse(busy, database);
    safety.readThrough(held.get());
    safety.startBeside();
    return true;
}

std::optional<FileIdentity> RestoreCommand::takeOut(const QString& source,
                                                    const ScratchFolder& scratch,
                                                    BusyPointer& busy) {
    const QString name = FileNames::bareName(m.state.DBName);
    // A safety copy of a database the engine could not open holds its side files as well.
    QStringList sideNames;
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        sideNames.append(name + QLatin1String(suffix));
    PhaseTimer extracting("extraction");
    const qint32 result = ExtractArchiveFrom(m, source, m.state.DBName, scratch.path(), sideNames);
    extracting.end();
    if (result != 0) {
        zipFailed(busy, result);
        return std::nullopt;
    }
    const QString restored = scratch.path() + u'/' + name;
    // In the scratch folder the engine may do what the host would have done at its next start.
    if (!m.engine.sideFiles(restored).isEmpty())
        (void)m.engine.settleDatabase(restored);
    // Only the file taken out here ever takes the database's place.
    Result<FileIdentity> extracted = IdentityOfOwnFile(scratch.at(name));
    if (!extracted) {
        zipFailed(busy, ResultCode(ZipFailure::FinalMove));
        return std::nullopt;
    }
    return *extracted;
}

bool RestoreCommand::mayReplace(const QString& database, BusyPointer& busy) {
    // Side files of a connection that is open are its own: nothing is kept, removed or replaced
    // while anyone uses the database.
    if (m.engine.isInUse(database))
        return inUse(busy, database);
    return true;
}

std::optional<QStringList> RestoreCommand::waitForSafetyCopy(const QString& database,
                                                             std::unique_ptr<Database>& held,
                                                             SafetyCopy& safety,
                                                             BusyPointer& busy) {
    PhaseTimer waiting("waiting for the safety copy");
    // A copy that was not started beside the restore is made now, under the same hold.
    if (!safety.startedBeside()) {
        if (!hold(database, held)) {
            inUse(busy, database);
            return std::nullopt;
        }
        safety.readThrough(held.get());
    }
    const SafetyCopy::Made& made = safety.made();
    waiting.end();
    const std::optional<QStringList> kept = tellKept(made, busy);
    if (!kept)
        return std::nullopt;
    // A stop asked for by now ends the restore here; one that comes during the engine's write
    // rolls it back, and one during a rename comes too late.
    if (StopSignal::requested()) {
        zipFailed(busy, ResultCode(ZipFailure::Stopped));
        return std::nullopt;
    }
    // Whoever opened the database while the copy was made owns what is beside it now.
    if (m.engine.isInUse(database) || m.engine.sideFiles(database) != *kept) {
        inUse(busy, database);
        return std::nullopt;
    }
    return kept;
}

bool RestoreCommand::removeSides(const QStringList& kept, const QString& folder, SafetyCopy& safety,
                                 BusyPointer& busy) {
    if (kept.isEmpty())
        return true;
    // What is still beside the database belongs to one the engine could not open, or to one that
    // is gone; the copy holds it, and left there it would be applied to the restored database.
    // Once it goes, the copy is all there is of it.
    safety.keep();
    for (const QString& side : kept) {
        if (::unlink(QFile::encodeName(side).constData()) != 0 && errno != ENOENT) {
            const int number = FileOperationFailure(errno).number;
            return failed(busy, QStringLiteral("Error %1: %2 could not be removed. Your database "
                                               "was not changed.")
                                    .arg(QString::number(number), m.drives.toDrivePath(side)));
        }
    }
    // No file system may keep the new database beside the old journal.
    (void)FlushToDevice(folder);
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

std::optional<QStringList> RestoreCommand::tellKept(const SafetyCopy::Made& kept,
                                                    BusyPointer& busy) {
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
    if (kept.result == 0)
        return kept.sides;
    failed(busy,
           QStringLiteral("Error %1: Your current database could not be kept in %2 before the "
                          "restore: %3 Your database was not changed.")
               .arg(QString::number(kept.result), kept.copy,
                    m.besideZip.DescribeResult(0, kept.result)));
    return std::nullopt;
}
