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
#include "platform/OpenFiles.h"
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

Compaction::Compaction(CommandContext& context, SupportMail& mail, const QString& dataFolder,
                       Of what)
    : m(context),
      m_mail(mail),
      m_what(what),
      m_databasePath(dataFolder + context.state.DBName),
      m_copyPath(dataFolder + kCompactName),
      m_database(context.drives.toNative(m_databasePath)) {}

Compaction::~Compaction() {
    abandon();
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

std::optional<ArchiveOutcome> Compaction::settle(const QString&, qint32 result) {
    if (Result<void> checked = checkedCopy(); !checked)
        return ArchiveOutcome{.guardFailure = checked.failure()};
    if (result != 0 || m_what == Of::WhatWasCommitted)
        return std::nullopt;
    if (Result<void> compacted = finish(); !compacted) {
        // The archive holds the database as the run held it, compacted: a good backup of the
        // database that stays in place.
        m.user.detail(QStringLiteral("Not compacted: ") + compacted.failure().description +
                          QStringLiteral(" The database was left as it lies; the archive holds it "
                                         "as it was."),
                      LineKind::Remark);
    }
    return std::nullopt;
}

Result<void> Compaction::start() {
    // The test that nobody uses it, and the hold that keeps every writer out from the copy to
    // the compaction of the file itself: the archive and the database hold the same rows.
    Result<std::unique_ptr<Database>> held = m_what == Of::TheFile
                                                 ? m.engine.OpenForCompaction(m_database)
                                                 : m.engine.OpenCommitted(m_database);
    // Who uses it is told by whoever decides what follows: the holders, or a night beside them.
    if (!held)
        return held.failure().number == DbError::InUse ? held.failure() : told(held.failure());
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

Result<void> Compaction::finish() {
    // Someone who opened the database since is left to it: it stays as it lies.
    if (m.engine.isInUse(m_database)) {
        abandon();
        return Failure{DbError::InUse, QStringLiteral("The database is in use.")};
    }
    // The engine compacts the file itself, under the lock held since before the copy: whoever
    // has it open keeps the same file, and nothing is renamed or given an owner.
    const PhaseTimer replacing("compaction: copy in place");
    Result<void> compacted = m_held->CompactInPlace();
    abandon();
    if (!compacted)
        return told(compacted.failure());
    return {};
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
    const QString said = failure.description;
    failure.description =
        named(named(failure.description, m_database, m_databasePath), m_copy, m_copyPath);
    // The cause names the database by its real path, once: a database in use is told by who
    // uses it, where the command can name them.
    if (failure.description != said && failure.number != DbError::InUse)
        m.user.detail(QStringLiteral("Cause: ") +
                          named(named(said, m_database, RealPath(m_database)), m_copy, m_copyShown),
                      LineKind::Cause);
    return failure;
}
