#include "Compaction.h"

#include "SupportMail.h"
#include "archive/ZipComponent.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/WindowState.h"
#include "commands/ZipRuns.h"
#include "db/FileDatabase.h"
#include "platform/Beside.h"
#include "platform/DriveMap.h"
#include "platform/FileNames.h"
#include "platform/PhaseTimer.h"
#include "platform/ReplaceFile.h"
#include "platform/SystemFailure.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>
#include <new>

namespace {

const QString kCompactName = QStringLiteral("NEWQNLO.MDB");

}  // namespace

Compaction::Compaction(CommandContext& context, SupportMail& mail, const QString& dataFolder)
    : m(context),
      m_mail(mail),
      m_databasePath(dataFolder + context.state.DBName),
      m_copyPath(dataFolder + kCompactName),
      m_database(context.drives.toNative(m_databasePath)) {}

Compaction::~Compaction() {
    abandon();
}

std::optional<QString> Compaction::whyNot(CommandContext& context, const QString& database) {
    if (MayGiveOwnerOf(database))
        return std::nullopt;
    struct stat st {};
    (void)::lstat(QFile::encodeName(database).constData(), &st);
    return QStringLiteral(
               "%1 belongs to %2 and the group %3, and this run (%4) cannot give its "
               "compacted copy that owner and group; the database was archived as it "
               "lies. Run the backup as its owner, or as root, to compact it.")
        .arg(context.drives.toDrivePath(database), UserName(st.st_uid), GroupName(st.st_gid),
             UserName(::geteuid()));
}

std::optional<ArchiveOutcome> Compaction::prepare() {
    const PhaseTimer compacting("compaction: copy made");
    if (Result<void> started = start(); !started) {
        abandon();
        return ArchiveOutcome{.guardFailure = started.failure()};
    }
    return std::nullopt;
}

qint32 Compaction::archive(QString& archive) {
    CreateRequest request{{}, m_folder->path(), kCompactName};
    request.storedAs = FileNames::bareName(m.state.DBName);
    request.readableAs = m_database;
    // An archive of a copy that failed its check never takes its name.
    request.readyToPlace = [this] { return bool(checkedCopy()); };
    return CreateNewArchive(m, m.zip, archive, request);
}

std::optional<ArchiveOutcome> Compaction::settle(const QString& archive, qint32 result) {
    if (Result<void> checked = checkedCopy(); !checked)
        return ArchiveOutcome{.guardFailure = checked.failure()};
    if (result != 0)
        return std::nullopt;
    bool foreign = false;
    if (Result<void> replaced = finish(foreign); !replaced) {
        if (foreign) {
            (void)RemoveOwnEntry(m.drives.toNative(archive));
            return ArchiveOutcome{.guardFailure = replaced.failure()};
        }
        // The archive holds the database as the run held it, compacted: a good backup of the
        // database that stays in place.
        m.user.detail(QStringLiteral("Not compacted: ") + replaced.failure().description +
                      QStringLiteral(" The database was left as it lies; the archive holds it "
                                     "as it was."));
    }
    return std::nullopt;
}

Result<void> Compaction::start() {
    // The test that nobody uses it, and the hold that keeps everyone out until the compacted
    // copy has replaced it: a commit made in between would be lost with the old file.
    Result<std::unique_ptr<Database>> held = m.engine.OpenForCompaction(m_database);
    if (!held) {
        if (held.failure().number == DbError::InUse)
            TellHolders(m, m_database);
        return told(held.failure());
    }
    m_held = std::move(*held);
    if (m.window.emailTicked()) {
        if (Result<void> read = m_mail.readRegistration(*m_held); !read)
            return read;
    }
    // The copy is made in a folder of the run's own: nobody else can put a link at its name, or
    // take it away and put another file there before it replaces the database.
    Result<ScratchFolder> folder = ScratchFolder::create(QFileInfo(m_database).path());
    if (!folder)
        return Failure{DbError::CannotWrite,
                       QStringLiteral("Cannot write '%1' (%2).")
                           .arg(m_copyPath, SystemReason(folder.failure().number))};
    m_folder.emplace(std::move(*folder));
    m_copy = m_folder->path() + u'/' + kCompactName;
    m_copyShown = QFileInfo(m_folder->path()).symLinkTarget() + u'/' + kCompactName;
    if (Result<void> copied = m_held->CopyInto(m_copy); !copied)
        return told(copied.failure());
    // What the engine wrote by name is the file in that folder, and nothing else is.
    Result<FileIdentity> made = IdentityOfOwnFile(m_folder->at(kCompactName));
    if (!made)
        return told(Failure{DbError::CannotWrite,
                            QStringLiteral("The compacted copy '%1' is not the file this run "
                                           "made.")
                                .arg(m_copy)});
    m_copyIdentity = *made;
    startCheck();
    return {};
}

void Compaction::startCheck() {
    const Database* database = m_held.get();
    const QString copy = m_copy;
    const auto check = [database, copy]() -> Result<void> {
        try {
            return database->CheckCopy(copy);
        } catch (const std::bad_alloc&) {
            return Failure{DbError::QueryFailed, QStringLiteral("Out of memory.")};
        }
    };
    m_check = StartBeside(check);
}

Result<void> Compaction::checkedCopy() {
    if (!m_verdict) {
        const Result<void> checked =
            m_check.valid() ? m_check.get()
                            : Failure{DbError::QueryFailed,
                                      QStringLiteral("The compacted copy was not checked.")};
        m_verdict = checked ? checked : Result<void>(told(checked.failure()));
    }
    return *m_verdict;
}

Result<void> Compaction::finish(bool& foreign) {
    // Someone who opened the database since would go on writing into the replaced file.
    // A journal or log found beside it now would be applied to the compacted copy.
    if (m.engine.isInUse(m_database) || !m.engine.sideFiles(m_database).isEmpty()) {
        abandon();
        return Failure{DbError::InUse, QStringLiteral("The database is in use.")};
    }
    // One rename: the host's database is under its own name at every moment.
    const PhaseTimer replacing("compaction: copy in place");
    if (Result<FileIdentity> there = IdentityOfOwnFile(m_folder->at(kCompactName));
        !there || *there != m_copyIdentity) {
        foreign = true;
        abandon();
        return Failure{DbError::CannotWrite,
                       QStringLiteral("The compacted copy %1 is not the file this run made: "
                                      "the database was not replaced.")
                           .arg(m_copyPath)};
    }
    Result<void> replaced = ReplaceFile(m_folder->at(kCompactName), m_copyIdentity, m_database);
    abandon();
    return replaced;
}

void Compaction::abandon() {
    if (m_check.valid())
        m_check.wait();
    m_folder.reset();
    m_held.reset();
}

Failure Compaction::told(Failure failure) {
    // The engine speaks of the files it was given; the user knows them by their drive paths. A
    // copy not made yet has no name, and an empty name would match between every character.
    const auto named = [](QString text, const QString& path, const QString& shown) {
        return path.isEmpty() ? text : text.replace(path, shown);
    };
    const QString real = failure.description;
    failure.description =
        named(named(failure.description, m_database, m_databasePath), m_copy, m_copyPath);
    if (failure.description != real)
        m.user.detail(QStringLiteral("Cause: ") + named(real, m_copy, m_copyShown));
    return failure;
}
