/*
 * Brings backups kept off-site down to local storage and checks them on the way. CopiesThere lists
 * the remote copies with their hashes, copyNamed picks the one a name means, and FetchInto streams
 * it into a StagedFile while it hashes and counts the bytes. FetchCommand::run then tests the
 * archive and commits the staged file under a free name at the drive root. DrillCommand::run
 * fetches the first listed copy into a scratch folder, tests it, and never commits it. Either
 * command reports a failure through its failed(), under its own title, and records a success in
 * m.state.Outcome.
 */
#include "FetchCommand.h"

#include "commands/EnterCommand.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/WindowState.h"
#include "commands/ZipRuns.h"
#include "db/FileDatabase.h"
#include "platform/DriveMap.h"
#include "platform/FileNames.h"
#include "platform/ScratchFolder.h"
#include "platform/StagedFile.h"
#include "platform/SystemFailure.h"

#include <QCryptographicHash>
#include <QDir>

#include <cerrno>
#include <optional>

namespace {

// Any other kind, an empty one included, gives nullopt, and FetchInto then checks the fetched copy
// by its size alone.
std::optional<QCryptographicHash::Algorithm> algorithmOf(const QString& kind) {
    if (kind == u"sha1")
        return QCryptographicHash::Sha1;
    if (kind == u"md5")
        return QCryptographicHash::Md5;
    return std::nullopt;
}

// Only the extension tells these files apart, in any case, so "DB.BAK" counts; such files are
// never tested as zip archives.
bool IsServerBackupFile(const QString& name) {
    return name.endsWith(QStringLiteral(".bak"), Qt::CaseInsensitive);
}

// Which copy there a name means: the one in this computer's and host folder's own folder before
// one that an earlier version left at the top.
std::optional<CopyThere> copyNamed(const QList<CopyThere>& there, const QString& name,
                                   const QString& own) {
    // The first copy with the name is taken, and a later match replaces it only when it lies in
    // own. A copy in own therefore wins over one at the top whatever the listing order; of two
    // copies in own, the later one wins. With no match the result stays nullopt.
    std::optional<CopyThere> found;
    for (const CopyThere& copy : there) {
        if (copy.file.name == name && (!found || copy.folder == own))
            found = copy;
    }
    return found;
}

// Where the database lies, and the backups there, with their hashes; why there are none to be
// had, as a command's message says it.
Result<QList<CopyThere>> CopiesThere(OffsiteCopy& copy, VerifyCommand& verify) {
    verify.readLocations();
    if (!copy.wanted())
        return Failure{1, QStringLiteral("No off-site copy is set up: [Offsite] in the settings "
                                         "file names no Remote.")};
    // Hashes are asked for so that FetchInto can check what it fetches by hash, not by size alone.
    const Result<QList<CopyThere>> there = copy.backupsThere(Hashes::With);
    if (!there)
        return Failure{1, QStringLiteral("The copies in %1 could not be listed: %2.")
                              .arg(copy.remote(), there.failure().description)};
    return there;
}

}  // namespace

Result<QString> FetchInto(RemoteStore& store, const CopyThere& copy, StagedFile& file,
                          const std::function<void(int)>& progress) {
    const std::optional<QCryptographicHash::Algorithm> algorithm = algorithmOf(copy.file.hashKind);
    // SHA-1 stands in only so that the object can be built; when algorithm is empty its result is
    // never compared.
    QCryptographicHash hash(algorithm.value_or(QCryptographicHash::Sha1));
    qint64 taken = 0;
    std::optional<Failure> notKept;
    // Returning false from the callback stops the fetch as soon as a write to the staged file
    // fails.
    const Result<void> read = store.fetch(
        copy.folder, copy.file.name,
        [&](QByteArrayView piece) {
            hash.addData(piece);
            taken += piece.size();
            if (Result<void> written = file.write(piece.data(), piece.size()); !written) {
                notKept = written.failure();
                return false;
            }
            return true;
        },
        progress);
    // The write failure is checked first, so it is reported instead of whatever the fetch returns
    // after being stopped.
    if (notKept)
        return *notKept;
    if (!read)
        return read.failure();
    // A negative size means the remote gave none, and the check is skipped. If 1000 bytes were
    // expected and 999 arrived, the fetch fails here.
    if (copy.file.size >= 0 && taken != copy.file.size)
        return Failure{1, QStringLiteral("%1 came %2 bytes long, where the copy there has %3")
                              .arg(copy.path())
                              .arg(taken)
                              .arg(copy.file.size)};
    // The bytes stay in the staged file; the text returned completes the "checked %3" sentence of
    // the caller's message.
    if (!algorithm)
        return QStringLiteral("by its size, as the remote keeps no hash of it");
    // toHex gives lowercase hex, and it must equal copy.file.hash exactly as text.
    if (QString::fromLatin1(hash.result().toHex()) != copy.file.hash)
        return Failure{1, QStringLiteral("what came of %1 does not match the %2 hash of the copy "
                                         "there")
                              .arg(copy.path(), copy.file.hashKind)};
    // As at 115, the text returned completes the caller's sentence.
    return QStringLiteral("by hash");
}

// Each failure shows a message and returns. The staged file is committed under a name only after
// the hash or size check, and, for a zip, the archive test, have passed.
void FetchCommand::run(const QString& name) {
    EnterCommand(m, QStringLiteral("Fetch"));
    BusyPointer busy(m.user);
    const Result<QList<CopyThere>> there = CopiesThere(m_copy, m_verify);
    if (!there) {
        failed(there.failure().description);
        return;
    }
    const std::optional<CopyThere> copy = copyNamed(*there, name, m_copy.ownFolder());
    if (!copy) {
        failed(QStringLiteral("There is no backup %1 of this host folder in %2 (vh6backup --list "
                              "shows those there).")
                   .arg(name, m_copy.remote()));
        return;
    }
    // For drive letter E, root is "E:\", which the drive map turns into a native path.
    const QString root = m.window.driveLetter() + QStringLiteral(":\\");
    // The file is staged on the target drive itself. Until commitAsNew succeeds it has no name
    // there that a restore would find.
    Result<StagedFile> staged = StagedFile::create(m.drives.toNative(root));
    if (!staged) {
        failed(QStringLiteral("Nothing can be written to %1: %2.")
                   .arg(root, staged.failure().description));
        return;
    }
    m.window.setProgress(0);
    const Result<QString> checked = FetchInto(
        m_store, *copy, *staged, [this](int percent) { m.window.setProgress(float(percent)); });
    if (!checked) {
        failed(QStringLiteral("%1 could not be fetched to %2: %3.")
                   .arg(copy->path(), root, checked.failure().description));
        return;
    }
    // Only a sound archive takes a name on the drive, where a restore would find it.
    QString soundness = QStringLiteral("Its size and hash match the copy there.");
    // A .bak file skips both the zip test and the encryption check, and soundness keeps the
    // sentence about size and hash.
    if (!IsServerBackupFile(name)) {
        const VerifyCommand::Verdict verdict = m_verify.testZip(staged->descriptorPath(), name);
        if (!verdict.sound) {
            failed(QStringLiteral("%1 was fetched, and is not kept: %2")
                       .arg(copy->path(), verdict.text));
            return;
        }
        soundness = verdict.text;
        // When this host's backups are encrypted, an archive that SealingOf finds Plain is kept
        // only if UnsealedAccepted agrees.
        if (m.state.Key.encrypts &&
            m.zip.SealingOf(staged->descriptorPath(), m.state.Key.forReading()) == Sealing::Plain &&
            !UnsealedAccepted(m, copy->path())) {
            failed(UnsealedRefusal(copy->path(), QStringLiteral("kept")));
            return;
        }
    }
    staged->takePermissionsOf(QString());
    // PickFreeNameOn gives nullopt when no name is left, which is reported at 181.
    std::optional<QString> placed = PickFreeNameOn(m, root + name);
    Result<void> committed;
    // On EEXIST the loop asks for the next free name after the taken one; any other failure, or a
    // success, ends it.
    while (placed) {
        committed = staged->commitAsNew(m.drives.toNative(*placed));
        // A file that takes the name meanwhile is never replaced: the copy takes the next one.
        if (committed || committed.failure().number != EEXIST)
            break;
        placed = PickFreeNameOn(m, *placed);
    }
    // This is checked before committed, because committed keeps its default when the loop never
    // runs.
    if (!placed) {
        failed(QStringLiteral("%1 was not fetched: no name is left on %2 for another backup of "
                              "that day.")
                   .arg(copy->path(), root));
        return;
    }
    if (!committed) {
        failed(QStringLiteral("%1 could not be kept on %2: %3.")
                   .arg(copy->path(), root, committed.failure().description));
        return;
    }
    m.window.setProgress(100);
    busy.restore();
    m.state.Outcome.offsite = copy->path();
    // Only here, after the commit, do the outcome fields get set, so a failed fetch leaves them
    // unset.
    m.state.Outcome.archive = MadeFileOf(m, *placed, true);
    m.user.detail(FileDetail(QStringLiteral("Fetched"), *m.state.Outcome.archive));
    m.state.Outcome.succeeded = true;
    m.user.showMessage(QStringLiteral("%1 was fetched to %2 and checked %3 against the copy "
                                      "there. %4 Restore it with vh6backup --restore %2 --yes.")
                           .arg(copy->path(), *placed, *checked, soundness),
                       QStringLiteral("Fetch successful"),
                       MessageStyle::Ok | MessageStyle::Information);
}

void FetchCommand::failed(const QString& text) {
    m.user.showMessage(text, failureTitle(), MessageStyle::Ok | MessageStyle::Exclamation);
}

// Everything happens in a fresh scratch folder; nothing is committed to a drive, and the outcome
// names the copy even when the test fails.
void DrillCommand::run() {
    EnterCommand(m, QStringLiteral("Drill"));
    BusyPointer busy(m.user);
    const Result<QList<CopyThere>> there = CopiesThere(m_copy, m_verify);
    if (!there) {
        failed(there.failure().description);
        return;
    }
    if (there->isEmpty()) {
        failed(QStringLiteral("There is no backup of this host folder in %1 to test.")
                   .arg(m_copy.remote()));
        return;
    }
    // The first entry of the listing is taken as the newest copy.
    const CopyThere& newest = there->first();
    m.state.Outcome.offsite = newest.path();
    // Private to this run: nobody else may read the books, nor change what is tested.
    Result<ScratchFolder> scratch = ScratchFolder::create(QDir::tempPath());
    // A scratch failure is turned into a StagedFile failure, so that one message covers both
    // cases.
    Result<StagedFile> file = scratch ? StagedFile::create(scratch->path()) : scratch.failure();
    if (!file) {
        failed(QStringLiteral("%1 could not be fetched: nothing can be written to %2: %3.")
                   .arg(newest.path(), QDir::tempPath(), file.failure().description));
        return;
    }
    const Result<QString> checked = FetchInto(m_store, newest, *file);
    // The test runs only on a fetch that passed its check; otherwise the fetch's failure passes
    // through unchanged.
    const Result<QString> found =
        checked ? test(newest, file->descriptorPath(), *checked) : checked.failure();
    busy.restore();
    if (!found) {
        QString why = found.failure().description;
        // The period keeps the message a whole sentence whether or not the reason ended with one.
        if (!why.endsWith(u'.'))
            why += u'.';
        failed(QStringLiteral("%1: %2").arg(newest.path(), why));
        return;
    }
    m.state.Outcome.succeeded = true;
    m.user.showMessage(
        QStringLiteral("%1, %2, %3").arg(newest.path(), ReadableSize(newest.file.size), *found),
        successTitle(), MessageStyle::Ok | MessageStyle::Information);
}

// On success it returns a phrase for the success message; a failed zip test returns the verdict's
// text as the failure.
Result<QString> DrillCommand::test(const CopyThere& copy, const QString& file, const QString& how) {
    if (IsServerBackupFile(copy.file.name))
        return QStringLiteral("read back whole, checked %1 against the copy there").arg(how);
    const VerifyCommand::Verdict verdict = m_verify.testZip(file, copy.file.name);
    if (!verdict.sound)
        return Failure{1, verdict.text};
    // A SQL Server backup makes no claim that the database opens.
    if (m.state.IsSqlServer)
        return QStringLiteral("every file read back");
    return QStringLiteral("every file read back, the database opens and checks");
}

void DrillCommand::failed(const QString& text) {
    m.user.showMessage(text, failureTitle(), MessageStyle::Ok | MessageStyle::Exclamation);
}
