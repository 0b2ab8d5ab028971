#include "BackupCommand.h"

#include "OffsiteCopy.h"
#include "SupportMail.h"
#include "archive/ZipComponent.h"
#include "archive/ZipResult.h"
#include "commands/BackupNames.h"
#include "commands/Clock.h"
#include "commands/EnterCommand.h"
#include "commands/Retention.h"
#include "commands/SettingsCheck.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/WindowState.h"
#include "commands/ZipMessages.h"
#include "commands/ZipRuns.h"
#include "db/FileDatabase.h"
#include "platform/Beside.h"
#include "platform/DriveMap.h"
#include "platform/FileNames.h"
#include "platform/MountPoints.h"
#include "platform/OpenFiles.h"
#include "platform/PhaseTimer.h"
#include "platform/Probes.h"
#include "platform/ReplaceFile.h"
#include "platform/SettingsFile.h"
#include "platform/SystemFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <new>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace {

const QString kCompactName = QStringLiteral("NEWQNLO.MDB");
constexpr int kOsClassVista = 9;

QString setting(const CommandContext& m, const char16_t* section, const char16_t* key) {
    return ReadSetting(QString::fromUtf16(section), QString::fromUtf16(key),
                       m.state.SettingsFilePath);
}

}  // namespace

std::optional<QString> BackupCommand::sendOffsite(CommandContext& context, OffsiteCopy* offsite,
                                                  const QString& archive, BackupKind kind) {
    if (!offsite || !offsite->wanted())
        return std::nullopt;
    BusyPointer busy(context.user);
    return offsite->send(archive, kind);
}

Failure BackupCommand::noNameLeft(const QString& baseName) {
    const qsizetype dot = baseName.lastIndexOf(u'.');
    return Failure{DbError::AlreadyExists,
                   QStringLiteral("%1-250%2 already exists: no name is left for another backup "
                                  "today.")
                       .arg(baseName.left(dot), baseName.mid(dot))};
}

namespace {

// Whose the database is and who the run is: "Permission denied" alone says neither, nor what
// would work.
void tellPermissions(CommandContext& context) {
    const SharedState& state = context.state;
    const QString database =
        context.drives.toNative(state.DataDrive + QStringLiteral(":\\") + state.DataDir + state.DBName);
    struct stat st {};
    if (::stat(QFile::encodeName(database).constData(), &st) != 0)
        return;
    context.user.detail(
        QStringLiteral("Cause: %1 belongs to %2 and the group %3, mode %4; this run works as %5. "
                       "Back it up with --no-compact, or run it as its owner.")
            .arg(RealPath(database), UserName(st.st_uid), GroupName(st.st_gid),
                 QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'),
                 UserName(::geteuid())));
}

}  // namespace

void BackupCommand::databaseGuardFailed(CommandContext& context, BusyPointer* busy,
                                        const Failure& failure) {
    if (failure.number == 70 ||
        (failure.number == DbError::CannotWrite &&
         failure.description.contains(QStringLiteral("permission denied"), Qt::CaseInsensitive)))
        tellPermissions(context);
    if (busy)
        busy->restore();
    else
        context.user.setBusy(false);
    if (failure.number == DbError::InUse) {
        context.user.showMessage(
            QStringLiteral("Your database can't be opened exclusively. Someone may have the "
                           "Varnholt running. Please verify that all users have exited the "
                           "program before attempting to backup the database."),
            QStringLiteral("Database error"), MessageStyle::Ok | MessageStyle::Exclamation);
    } else {
        context.user.showMessage(
            QStringLiteral("Database error ") + QString::number(failure.number) +
                QStringLiteral(": ") + failure.description,
            QStringLiteral("Database error"), MessageStyle::Ok | MessageStyle::Exclamation);
    }
    context.program.EndProgram();
}

void BackupCommand::run() {
    EnterCommand(m, QStringLiteral("Backup"));
    // A value that says nothing is refused before anything is done.
    if (const std::optional<QString> unreadable = UnreadableSetting(m.state.SettingsFilePath)) {
        m.user.showMessage(*unreadable, SettingsErrorTitle(),
                           MessageStyle::Ok | MessageStyle::Exclamation);
        return;
    }
    m.state.DataDrive = setting(m, u"Parameters", u"DataDrive");
    m.state.DataDir = setting(m, u"Parameters", u"DataDir");
    m.state.DBName = setting(m, u"Parameters", u"DBName");
    const QString database = setting(m, u"SQLServer", u"Database");
    const QString server = setting(m, u"SQLServer", u"Server");
    m.state.IsSqlServer = !server.isEmpty();
    // One reading of the clock, so that a run across midnight names one real date.
    const QString dateStamp = DateStamp(m.clock.today());

    if (m.state.IsSqlServer) {
        if (m_sqlServer)
            m_sqlServer->run(dateStamp, server, database);
        return;
    }
    backUpFileDatabase(dateStamp);
}

void BackupCommand::backUpFileDatabase(const QString& dateStamp) {
    SharedState& state = m.state;
    if (m.probes.osVersionClass() == kOsClassVista &&
        state.DataDir.contains(QStringLiteral("Program Files"))) {
        m.user.showMessage(
            QStringLiteral("Due to Windows Vista/7 security constraints, the Varnholt "
                           "Backup/Restore Utility will not work on Windows Vista when the "
                           "database is stored in the C:\\Program Files folder. To backup your "
                           "database, save the WQUENLO.MDB file from your ") +
                state.DataDrive + QStringLiteral(":\\") + state.DataDir +
                QStringLiteral(" folder to a suitable backup device such as a Zip drive, USB "
                               "drive, or CD."),
            QStringLiteral("Incompatible OS version"), MessageStyle::Ok | MessageStyle::Critical);
        m.program.EndProgram();
    }

    const bool email = m.window.emailTicked();
    if (email && !m_mail.inputsComplete())
        return;
    const Answer go = m.user.showMessage(
        QStringLiteral("This procedure will backup your database file to your ") +
            m.window.driveLetter() + QStringLiteral(": drive. Do you want to continue?"),
        QStringLiteral("Backup database?"), MessageStyle::YesNo | MessageStyle::Information);
    if (go != Answer::Yes)
        return;
    m.window.refresh();

    BusyPointer busy(m.user);
    if (!state.DataDir.isEmpty())
        state.DataDir += u'\\';
    const QString dataFolder = state.DataDrive + QStringLiteral(":\\") + state.DataDir;
    bool compress = m.window.compressTicked();
    // A drive that cannot take the archive is told before the database is touched.
    if (!destinationReady(m.drives.toNative(dataFolder + state.DBName), busy))
        return;
    // A compacted copy that could not be given the database's owner would fail every night after
    // its archive was made: the database is archived as it lies instead.
    if (compress) {
        if (const std::optional<QString> why =
                whyNotCompacted(m.drives.toNative(dataFolder + state.DBName))) {
            m.user.detail(QStringLiteral("Not compacted: ") + *why);
            compress = false;
        }
    }
    // The compacted copy is archived while it is checked; it replaces the database once both
    // have gone well.
    Compaction compaction;
    if (compress) {
        compaction.databasePath = dataFolder + state.DBName;
        compaction.copyPath = dataFolder + kCompactName;
        const PhaseTimer compacting("compaction: copy made");
        if (Result<void> started = startCompaction(compaction); !started) {
            abandon(compaction);
            databaseGuardFailed(m, &busy, started.failure());
        }
    }

    // Without compaction the file is archived as it lies: a log or hot journal beside it, left by
    // a program that died, would be missing from the copy; and a writer must not change it under
    // the archive run.
    std::unique_ptr<Database> readLock;
    if (!compress) {
        const QString database = m.drives.toNative(dataFolder + state.DBName);
        Result<std::unique_ptr<Database>> held = holdForReading(database);
        if (held) {
            readLock = std::move(*held);
        } else if (held.failure().number == DbError::InUse) {
            TellHolders(m, database);
            inUseForArchive(busy);
            return;
        } else if (!m.engine.sideFiles(database).isEmpty()) {
            databaseGuardFailed(m, &busy, held.failure());
        }
    }

    const QString baseName =
        m.window.driveLetter() + QStringLiteral(":\\VH6") + dateStamp + QStringLiteral(".zip");
    const std::optional<QString> picked = PickFreeNameOn(m, baseName);
    if (!picked) {
        abandon(compaction);
        databaseGuardFailed(m, &busy, noNameLeft(baseName));
    }
    QString archive = *picked;
    PhaseTimer archiving("archive run");
    qint32 result = 0;
    if (compress) {
        CreateRequest request{{}, compaction.folder->path(), kCompactName};
        request.storedAs = FileNames::bareName(state.DBName);
        request.readableAs = compaction.database;
        // An archive of a copy that failed its check never takes its name.
        request.readyToPlace = [&] { return bool(checkedCopy(compaction)); };
        result = CreateNewArchive(m, m.zip, archive, request);
    } else {
        result = CreateNewArchive(m, archive, dataFolder, state.DBName);
    }
    archiving.end();
    if (readLock)
        readLock->Close();
    if (compress) {
        if (Result<void> checked = checkedCopy(compaction); !checked) {
            abandon(compaction);
            databaseGuardFailed(m, &busy, checked.failure());
        }
        bool foreign = false;
        if (result != 0) {
            abandon(compaction);
        } else if (Result<void> replaced = finishCompaction(compaction, foreign); !replaced) {
            if (foreign) {
                QFile::remove(m.drives.toNative(archive));
                databaseGuardFailed(m, &busy, replaced.failure());
            }
            // The archive holds the database as the run held it, compacted: a good backup of the
            // database that stays in place.
            m.user.detail(QStringLiteral("Not compacted: ") + replaced.failure().description +
                          QStringLiteral(" The database was left as it lies; the archive holds "
                                         "it as it was."));
        }
    }

    // A mail is only ever about an archive that exists.
    if (email && result == 0)
        m_mail.send(archive, compress, busy);
    busy.restore();
    if (result != 0) {
        DoErrorRoutine(result, state, m.user);
        return;
    }
    KeepNewestBackups(m, m.window.driveLetter(), BackupKind::FileDatabase, {archive});
    m.user.detail(FileDetail(m, QStringLiteral("Archive"), archive, true));
    const std::optional<QString> offsiteFailed =
        sendOffsite(m, m_offsite, archive, BackupKind::FileDatabase);
    if (email) {
        m.user.showMessage(QStringLiteral("Database backed up and emailed successfully. You may "
                                          "now start Varnholt. The Varnholt Support Team will "
                                          "be contacting you if necessary."),
                           QStringLiteral("Success!"),
                           MessageStyle::Ok | MessageStyle::Information);
    } else {
        m.user.showMessage(
            QStringLiteral("Database backed up successfully. You may now start Varnholt."),
            QStringLiteral("Success!"), MessageStyle::Ok | MessageStyle::Information);
    }
    if (offsiteFailed)
        m_offsite->tellFailure(archive, *offsiteFailed);
    if (m.window.remembersDrive())
        WriteSetting(QStringLiteral("Settings"), QStringLiteral("DARiduDrive"),
                     m.window.driveLetter(), state.SettingsFilePath);
    m.program.EndProgram();
}

bool BackupCommand::destinationReady(const QString& database, BusyPointer& busy) {
    const QString letter = m.window.driveLetter();
    const QString root = m.drives.toNative(letter + QStringLiteral(":\\"));
    const auto refuse = [&](ZipFailure failure, const QString& cause) {
        m.user.detail(QStringLiteral("Cause: ") + cause);
        busy.restore();
        DoErrorRoutine(ResultCode(failure), m.state, m.user);
        return false;
    };
    const QFileInfo drive(root);
    if (!drive.exists()) {
        const QFileInfo entry(m.drives.devicesFolder() + u'/' + letter.toLower() + u':');
        return refuse(ZipFailure::DestinationUnusable,
                      entry.isSymLink() ? QStringLiteral("%1: leads to %2, which does not exist")
                                              .arg(letter, entry.symLinkTarget())
                                        : QStringLiteral("%1: is no drive here: there is no %2")
                                              .arg(letter, entry.absoluteFilePath()));
    }
    if (const QString unmounted = UnmountedMountPointOf(root); !unmounted.isEmpty())
        return refuse(ZipFailure::DestinationUnusable,
                      QStringLiteral("%1 is where the system mounts a disk, and no disk is "
                                     "mounted there now")
                          .arg(unmounted));
    const QString real = drive.canonicalFilePath();
    if (!drive.isDir())
        return refuse(ZipFailure::DestinationUnusable,
                      real + QStringLiteral(": ") + SystemReason(ENOTDIR));
    if (::access(QFile::encodeName(root).constData(), W_OK | X_OK) != 0)
        return refuse(ZipFailure::DestinationUnusable,
                      real + QStringLiteral(": ") + SystemReason(errno));
    // Room for an archive about the size of the last one, or a quarter of the database.
    qint64 needed = QFileInfo(database).size() / 4;
    QFileInfo last;
    for (const QFileInfo& file : QDir(root).entryInfoList(QDir::Files, QDir::Time)) {
        if (IsFileDatabaseArchive(file.fileName())) {
            last = file;
            break;
        }
    }
    if (last.exists())
        needed = std::max(needed, last.size());
    const auto available = [&root] {
        const QStorageInfo storage(root);
        return storage.isValid() ? storage.bytesAvailable() : qint64(-1);
    };
    if (available() < 0 || available() >= needed)
        return true;
    // A full drive heals: the backups beyond KeepBackups that retention would remove after this
    // one go first, never the newest and never so many that fewer than KeepBackups remain.
    QStringList removed;
    RemoveOldBackups(root, BackupKind::FileDatabase, KeptBackups(m.state.SettingsFilePath), {},
                     &removed);
    for (const QString& name : removed)
        m.user.detail(QStringLiteral("Removed to make room: %1:\\%2 (KeepBackups=%3)")
                          .arg(letter, name)
                          .arg(KeptBackups(m.state.SettingsFilePath)));
    if (available() >= needed)
        return true;
    qint64 taken = 0;
    int count = 0;
    for (const QFileInfo& file : QDir(root).entryInfoList(QDir::Files)) {
        if (IsFileDatabaseArchive(file.fileName())) {
            taken += file.size();
            ++count;
        }
    }
    return refuse(ZipFailure::ArchiveWrite,
                  QStringLiteral("%1: the disk is full (%2 free, about %3 needed); %4 backups of "
                                 "the utility's lie there, taking %5")
                      .arg(real, ReadableSize(available()), ReadableSize(needed),
                           QString::number(count), ReadableSize(taken)));
}

Result<std::unique_ptr<Database>> BackupCommand::holdForReading(const QString& database) {
    if (m.engine.isInUse(database))
        return Failure{DbError::InUse, QStringLiteral("The database is in use.")};
    if (!QFileInfo::exists(database))
        return Failure{DbError::FileNotFound, database};
    if (Result<void> settled = m.engine.settleDatabase(database); !settled)
        return settled.failure();
    // Read-write, though it writes nothing: only such a connection removes, as it closes, the log
    // that it opens for a database in write-ahead-log mode.
    Result<std::unique_ptr<Database>> opened = m.engine.OpenDatabase(database, false, false);
    if (!opened)
        return opened;
    if (Result<void> held = (*opened)->HoldReadLock(); !held)
        return held.failure();
    return opened;
}

void BackupCommand::inUseForArchive(BusyPointer& busy) {
    // What the archive run itself reports for a file that another program has open.
    busy.restore();
    DoErrorRoutine(ResultCode(ZipFailure::FileInUse), m.state, m.user);
}

Failure BackupCommand::told(const Compaction& compaction, Failure failure) {
    // The engine speaks of the files it was given; the user knows them by their drive paths.
    const QString real = failure.description;
    failure.description.replace(compaction.database, compaction.databasePath)
        .replace(compaction.copy, compaction.copyPath);
    if (failure.description != real)
        m.user.detail(QStringLiteral("Cause: ") +
                      QString(real).replace(compaction.copy, compaction.copyShown));
    return failure;
}

std::optional<QString> BackupCommand::whyNotCompacted(const QString& database) const {
    if (MayGiveOwnerOf(database))
        return std::nullopt;
    struct stat st {};
    (void)::lstat(QFile::encodeName(database).constData(), &st);
    return QStringLiteral(
               "%1 belongs to %2 and the group %3, and this run (%4) cannot give its "
               "compacted copy that owner and group; the database was archived as it "
               "lies. Run the backup as its owner, or as root, to compact it.")
        .arg(m.drives.toDrivePath(database), UserName(st.st_uid), GroupName(st.st_gid),
             UserName(::geteuid()));
}

Result<void> BackupCommand::startCompaction(Compaction& compaction) {
    compaction.database = m.drives.toNative(compaction.databasePath);

    // The test that nobody uses it, and the hold that keeps everyone out until the compacted
    // copy has replaced it: a commit made in between would be lost with the old file.
    Result<std::unique_ptr<Database>> held = m.engine.OpenForCompaction(compaction.database);
    if (!held) {
        if (held.failure().number == DbError::InUse)
            TellHolders(m, compaction.database);
        return told(compaction, held.failure());
    }
    compaction.held = std::move(*held);
    if (m.window.emailTicked()) {
        if (Result<void> read = m_mail.readRegistration(*compaction.held); !read)
            return read;
    }
    // The copy is made in a folder of the run's own: nobody else can put a link at its name, or
    // take it away and put another file there before it replaces the database.
    Result<ScratchFolder> folder = ScratchFolder::create(QFileInfo(compaction.database).path());
    if (!folder)
        return Failure{DbError::CannotWrite,
                       QStringLiteral("Cannot write '%1' (%2).")
                           .arg(compaction.copyPath, SystemReason(folder.failure().number))};
    compaction.folder.emplace(std::move(*folder));
    compaction.copy = compaction.folder->path() + u'/' + kCompactName;
    compaction.copyShown =
        QFileInfo(compaction.folder->path()).symLinkTarget() + u'/' + kCompactName;
    if (Result<void> copied = compaction.held->CopyInto(compaction.copy); !copied)
        return told(compaction, copied.failure());
    // What the engine wrote by name is the file in that folder, and nothing else is.
    Result<FileIdentity> made = IdentityOfOwnFile(compaction.folder->at(kCompactName));
    if (!made)
        return told(compaction, Failure{DbError::CannotWrite,
                                        QStringLiteral("The compacted copy '%1' is not the file "
                                                       "this run made.")
                                            .arg(compaction.copy)});
    compaction.copyIdentity = *made;
    const Database* database = compaction.held.get();
    const QString copy = compaction.copy;
    const auto check = [database, copy]() -> Result<void> {
        try {
            return database->CheckCopy(copy);
        } catch (const std::bad_alloc&) {
            return Failure{DbError::QueryFailed, QStringLiteral("Out of memory.")};
        }
    };
    compaction.check = StartBeside(check);
    return {};
}

Result<void> BackupCommand::checkedCopy(Compaction& compaction) {
    if (!compaction.verdict) {
        const Result<void> checked =
            compaction.check.valid()
                ? compaction.check.get()
                : Failure{DbError::QueryFailed,
                          QStringLiteral("The compacted copy was not checked.")};
        compaction.verdict = checked ? checked : Result<void>(told(compaction, checked.failure()));
    }
    return *compaction.verdict;
}

Result<void> BackupCommand::finishCompaction(Compaction& compaction, bool& foreign) {
    // Someone who opened the database since would go on writing into the replaced file.
    // A journal or log found beside it now would be applied to the compacted copy.
    if (m.engine.isInUse(compaction.database) ||
        !m.engine.sideFiles(compaction.database).isEmpty()) {
        abandon(compaction);
        return Failure{DbError::InUse, QStringLiteral("The database is in use.")};
    }
    // One rename: the host's database is under its own name at every moment.
    const PhaseTimer replacing("compaction: copy in place");
    if (Result<FileIdentity> there = IdentityOfOwnFile(compaction.folder->at(kCompactName));
        !there || *there != compaction.copyIdentity) {
        foreign = true;
        abandon(compaction);
        return Failure{DbError::CannotWrite,
                       QStringLiteral("The compacted copy %1 is not the file this run made: "
                                      "the database was not replaced.")
                           .arg(compaction.copyPath)};
    }
    Result<void> replaced = ReplaceFile(compaction.folder->at(kCompactName),
                                        compaction.copyIdentity, compaction.database);
    abandon(compaction);
    return replaced;
}

void BackupCommand::abandon(Compaction& compaction) {
    if (compaction.check.valid())
        compaction.check.wait();
    compaction.folder.reset();
    compaction.held.reset();
}
