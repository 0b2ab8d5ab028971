#include "Rclone.h"

#include "platform/ChildProcess.h"
#include "platform/OwnFiles.h"
#include "platform/StopSignal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// An upload may take long on a slow line, as long as the remote answers.
constexpr int kSendTimeoutMs = 6 * 60 * 60 * 1000;
constexpr int kOtherTimeoutMs = 30 * 60 * 1000;
// A remote that stops answering (a refused connection, a server that accepts and then says
// nothing) ends the work this long after its last answer: rclone's own retries against it would
// go on for many minutes, holding the host folder. Shorter than rclone's own time-out, whose
// retry lets go of what was waiting and looks like progress.
constexpr int kSilenceMs = 45 * 1000;
// The clean-up after a failed copy: one short try, not another round against a remote that has
// just failed.
constexpr int kCleanUpMs = 30 * 1000;

constexpr int kNotInstalled = 127;
// rclone's exit status for a folder that is not there.
constexpr int kDirectoryNotFound = 3;

QString remoteName(const QString& folder) {
    return folder.left(folder.indexOf(u':') + 1);
}

}  // namespace

QString Rclone::remotePath(const QString& folder, const QString& name) {
    if (folder.endsWith(u':') || folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

std::optional<QString> Rclone::unreadableConfiguration(const QString& config) {
    const QByteArray path = QFile::encodeName(config);
    if (config.isEmpty() || ::access(path.constData(), R_OK) == 0)
        return std::nullopt;
    const int error = errno;
    struct stat st {};
    if (error != EACCES || ::stat(path.constData(), &st) != 0)
        return QStringLiteral("rclone's configuration %1 cannot be read: %2")
            .arg(config, QString::fromLocal8Bit(std::strerror(error)));
    const QString user = UserName(::geteuid());
    return QStringLiteral(
               "rclone's configuration %1 cannot be read by %2: it is %3's, mode %4 "
               "(chown %2 %1)")
        .arg(config, user, UserName(st.st_uid),
             QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
}

Result<Rclone::Ran> Rclone::run(QStringList arguments, int timeoutMs,
                                const std::function<void(int)>& progress, OnStop onStop,
                                const std::function<bool(QByteArrayView)>& output) {
    const QString program = QStandardPaths::findExecutable(m_program);
    if (program.isEmpty())
        return Failure{kNotInstalled,
                       QStringLiteral("rclone is not installed (apt install rclone)")};
    // Every value as one argument: nothing in a setting can become an option of its own.
    QStringList common = {QStringLiteral("--contimeout=15s"),
                          QStringLiteral("--timeout=60s"),
                          QStringLiteral("--retries=3"),
                          QStringLiteral("--low-level-retries=10"),
                          QStringLiteral("--use-json-log"),
                          QStringLiteral("--stats=1s"),
                          QStringLiteral("--stats-log-level=NOTICE")};
    if (!m_options.config.isEmpty())
        common.append(QStringLiteral("--config=") + m_options.config);
    arguments = arguments.mid(0, 1) + common + arguments.mid(1);

    QProcess rclone;
    InheritStandardStreamsOnly(rclone);
    rclone.start(program, arguments);
    if (!rclone.waitForStarted())
        return Failure{kNotInstalled, QStringLiteral("rclone could not be started")};
    Ran ran;
    QByteArray pending;
    // What the remote has answered so far: bytes moved, files checked and sent, and every word
    // rclone had of it.
    QElapsedTimer lastAnswer;
    lastAnswer.start();
    qint64 mostMoved = 0;
    qint64 mostDone = 0;
    const auto readLog = [&] {
        pending += rclone.readAllStandardError();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.isEmpty()) {
                if (!line.trimmed().isEmpty())
                    ran.lastError = QString::fromUtf8(line.trimmed());
                continue;
            }
            const QString level = entry.value(QStringLiteral("level")).toString();
            const bool failed = level == u"error" || level == u"critical" || level == u"fatal";
            if (failed)
                ran.lastError = entry.value(QStringLiteral("msg")).toString().trimmed();
            // A retry's error is no answer of the remote's, nor is a retry starting again from
            // nothing; more moved, or more done, than ever before in the run is.
            const QJsonObject stats = entry.value(QStringLiteral("stats")).toObject();
            const qint64 moved = qint64(stats.value(QStringLiteral("bytes")).toDouble());
            qint64 done = 0;
            for (const char* count : {"checks", "transfers", "deletes", "renames"})
                done += qint64(stats.value(QLatin1String(count)).toDouble());
            if (stats.isEmpty() ? !failed : moved > mostMoved || done > mostDone)
                lastAnswer.restart();
            mostMoved = std::max(mostMoved, moved);
            mostDone = std::max(mostDone, done);
            const double total = stats.value(QStringLiteral("totalBytes")).toDouble();
            if (progress && total > 0)
                progress(int(100.0 * stats.value(QStringLiteral("bytes")).toDouble() / total));
        }
    };
    // What rclone writes out is taken as it comes, so that little of it waits in memory.
    bool outputRefused = false;
    const auto readOutput = [&] {
        if (!output || outputRefused)
            return;
        const QByteArray piece = rclone.readAllStandardOutput();
        if (piece.isEmpty())
            return;
        lastAnswer.restart();
        if (!output(piece)) {
            outputRefused = true;
            rclone.kill();
        }
    };
    QDeadlineTimer deadline(timeoutMs);
    while (!rclone.waitForFinished(output ? 20 : 250)) {
        readLog();
        readOutput();
        if (rclone.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired()) {
            rclone.kill();
            rclone.waitForFinished();
            return Failure{kNotInstalled + 1, QStringLiteral("rclone did not finish in time")};
        }
        if (lastAnswer.hasExpired(kSilenceMs)) {
            rclone.kill();
            rclone.waitForFinished();
            return Failure{kNotInstalled + 2,
                           QStringLiteral("rclone %1: the remote has not answered for %2 s")
                               .arg(arguments.first())
                               .arg(kSilenceMs / 1000)};
        }
        // A stop ends a transfer at once; the clean-up after it is let finish.
        if (onStop == OnStop::End && StopSignal::requested()) {
            rclone.terminate();
            if (!rclone.waitForFinished(10000)) {
                rclone.kill();
                rclone.waitForFinished();
            }
            return Failure{kStopped, QStringLiteral("stopped by %1").arg(StopSignal::name())};
        }
    }
    readLog();
    pending += '\n';
    readLog();
    readOutput();
    if (outputRefused)
        return Failure{
            1, QStringLiteral("what rclone %1 gave could not be kept").arg(arguments.first())};
    if (!output)
        ran.out = rclone.readAllStandardOutput();
    ran.exitCode = rclone.exitStatus() == QProcess::NormalExit ? rclone.exitCode() : -1;
    return ran;
}

Result<void> Rclone::succeeded(const Result<Ran>& ran, const QString& doing) {
    if (!ran)
        return ran.failure();
    if (ran->exitCode == 0)
        return {};
    QString why =
        ran->lastError.isEmpty()
            ? QStringLiteral("rclone %1 ended with exit status %2").arg(doing).arg(ran->exitCode)
            : QStringLiteral("rclone %1: %2").arg(doing, ran->lastError);
    return Failure{ran->exitCode, why};
}

Result<void> Rclone::send(const QString& file, const QString& folder, const QString& name,
                          const std::function<void(int)>& progress) {
    // Should a file take the name meanwhile, the send fails rather than replace it.
    QStringList arguments = {QStringLiteral("copyto"), QStringLiteral("--immutable"),
                             QStringLiteral("--stats=1s"), QStringLiteral("-v")};
    if (!m_options.bandwidthLimit.isEmpty())
        arguments.append(QStringLiteral("--bwlimit=") + m_options.bandwidthLimit);
    arguments << QStringLiteral("--") << file << remotePath(folder, name);
    return succeeded(run(arguments, kSendTimeoutMs, progress), QStringLiteral("copyto"));
}

Result<QString> Rclone::check(const QString& file, const QString& folder, const QString& name) {
    // An encrypting remote is checked through its encryption; another one by a hash both sides
    // know, or by reading the copy back where they share none.
    Result<Ran> remotes =
        run({QStringLiteral("listremotes"), QStringLiteral("--long")}, kOtherTimeoutMs);
    if (Result<void> listed = succeeded(remotes, QStringLiteral("listremotes")); !listed)
        return listed.failure();
    bool crypt = false;
    for (const QByteArray& line : remotes->out.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 2 && QString::fromUtf8(fields[0]) == remoteName(folder))
            crypt = fields[1] == "crypt";
    }
    // The name exactly, as a list of one: a pattern would read [ ] * ? { } in it.
    QTemporaryDir lists;
    // The local file under the remote's name, so that the two are paired: where the names
    // differ, a link of that name beside the lists, followed.
    QString local = QFileInfo(file).absolutePath();
    const bool linked = QFileInfo(file).fileName() != name;
    if (linked) {
        local = lists.path() + QStringLiteral("/local");
        if (!QDir().mkdir(local) ||
            !QFile::link(QFileInfo(file).absoluteFilePath(), local + u'/' + name))
            return Failure{1, QStringLiteral("the file to check could not be named as its copy")};
    }
    const QString only = lists.path() + QStringLiteral("/only");
    const QString matched = lists.path() + QStringLiteral("/matched");
    QFile listed(only);
    if (!lists.isValid() || !listed.open(QIODevice::WriteOnly) ||
        listed.write(name.toUtf8() + '\n') < 0)
        return Failure{1, QStringLiteral("the list of the file to check could not be written")};
    listed.close();
    QStringList arguments = {
        crypt ? QStringLiteral("cryptcheck") : QStringLiteral("check"), QStringLiteral("--one-way"),
        QStringLiteral("--files-from-raw=") + only, QStringLiteral("--match=") + matched};
    QString how = QStringLiteral("through its encryption");
    if (!crypt) {
        const Result<QJsonObject> features = featuresOf(folder);
        if (!features)
            return features.failure();
        const QJsonArray hashes = features->value(QStringLiteral("Hashes")).toArray();
        if (hashes.isEmpty()) {
            arguments.append(QStringLiteral("--download"));
            how = QStringLiteral("by reading it back");
        } else {
            how = QStringLiteral("by hash");
        }
    }
    if (linked)
        arguments.append(QStringLiteral("--copy-links"));
    arguments << QStringLiteral("--") << local << folder;
    Result<void> same = succeeded(run(arguments, kOtherTimeoutMs), arguments.first());
    // Under an encrypting remote whose server computes no hashes (sftp without the shell
    // commands, or with disable_hashcheck), the copy is read back through the encryption.
    if (!same && crypt && same.failure().description.contains(u"does not support any hashes")) {
        arguments.first() = QStringLiteral("check");
        arguments.insert(1, QStringLiteral("--download"));
        how = QStringLiteral("by reading it back through its encryption");
        same = succeeded(run(arguments, kOtherTimeoutMs), arguments.first());
    }
    if (!same)
        return same.failure();
    // A check that compared nothing found no difference either.
    QFile report(matched);
    const QByteArray compared = report.open(QIODevice::ReadOnly) ? report.readAll() : QByteArray();
    if (compared != name.toUtf8() + '\n')
        return Failure{
            1,
            QStringLiteral("rclone %1 compared no copy of %2 there").arg(arguments.first(), name)};
    return how;
}

Result<QList<RemoteFile>> Rclone::entries(const QString& folder, const QStringList& which) {
    Result<Ran> listed = run(
        QStringList{QStringLiteral("lsjson")} + which + QStringList{QStringLiteral("--"), folder},
        kOtherTimeoutMs, {}, OnStop::Finish);
    if (listed && listed->exitCode == kDirectoryNotFound)
        return QList<RemoteFile>();
    if (Result<void> done = succeeded(listed, QStringLiteral("lsjson")); !done)
        return done.failure();
    QList<RemoteFile> found;
    for (const QJsonValue& entry : QJsonDocument::fromJson(listed->out).array()) {
        const QJsonObject file = entry.toObject();
        RemoteFile copy;
        copy.name = file.value(QStringLiteral("Name")).toString();
        copy.size = qint64(file.value(QStringLiteral("Size")).toDouble(-1));
        copy.modified = QDateTime::fromString(file.value(QStringLiteral("ModTime")).toString(),
                                              Qt::ISODateWithMs);
        const QJsonObject hashes = file.value(QStringLiteral("Hashes")).toObject();
        for (const QString& kind : {QStringLiteral("sha1"), QStringLiteral("md5")}) {
            const QString hash = hashes.value(kind).toString();
            if (!hash.isEmpty() && copy.hash.isEmpty()) {
                copy.hashKind = kind;
                copy.hash = hash.toLower();
            }
        }
        found.append(copy);
    }
    return found;
}

Result<QList<RemoteFile>> Rclone::files(const QString& folder) {
    return entries(folder, {QStringLiteral("--files-only")});
}

Result<QList<RemoteFile>> Rclone::filesWithHashes(const QString& folder) {
    // Only the kinds this side computes as well: a local remote would otherwise compute them all.
    return entries(folder, {QStringLiteral("--files-only"), QStringLiteral("--hash"),
                            QStringLiteral("--hash-type=sha1"), QStringLiteral("--hash-type=md5")});
}

Result<void> Rclone::fetch(const QString& folder, const QString& name,
                           const std::function<bool(QByteArrayView)>& sink,
                           const std::function<void(int)>& progress) {
    // Read out as a stream: the file is written here through the descriptor of whoever asked,
    // never by a name that someone else may change.
    return succeeded(run({QStringLiteral("cat"), QStringLiteral("--"), remotePath(folder, name)},
                         kSendTimeoutMs, progress, OnStop::End, sink),
                     QStringLiteral("cat"));
}

Result<QStringList> Rclone::listFolders(const QString& folder) {
    return NamesOf(entries(folder, {QStringLiteral("--dirs-only")}));
}

Result<bool> Rclone::movesOnServer(const QString& folder) {
    // Told by the remote's type, through its features: never guessed from its name.
    const Result<QJsonObject> features = featuresOf(folder);
    if (!features)
        return features.failure();
    return features->value(QStringLiteral("Features"))
        .toObject()
        .value(QStringLiteral("Move"))
        .toBool(false);
}

Result<QJsonObject> Rclone::featuresOf(const QString& folder) {
    Result<Ran> features = run({QStringLiteral("backend"), QStringLiteral("features"),
                                QStringLiteral("--"), remoteName(folder)},
                               kOtherTimeoutMs);
    if (Result<void> known = succeeded(features, QStringLiteral("backend features")); !known)
        return known.failure();
    return QJsonDocument::fromJson(features->out).object();
}

Result<void> Rclone::move(const QString& folder, const QString& name, const QString& toFolder,
                          const QString& toName) {
    return succeeded(run({QStringLiteral("moveto"), QStringLiteral("--"), remotePath(folder, name),
                          remotePath(toFolder, toName)},
                         kOtherTimeoutMs),
                     QStringLiteral("moveto"));
}

Result<void> Rclone::remove(const QString& folder, const QString& name) {
    return succeeded(
        run({QStringLiteral("deletefile"), QStringLiteral("--"), remotePath(folder, name)},
            kOtherTimeoutMs, {}, OnStop::Finish),
        QStringLiteral("deletefile"));
}

Result<void> Rclone::removeFolder(const QString& folder) {
    // Short: after a stop, the service manager waits for it, and after a failed copy the
    // remote has just failed.
    return succeeded(run({QStringLiteral("purge"), QStringLiteral("--retries=1"),
                          QStringLiteral("--low-level-retries=1"), QStringLiteral("--"), folder},
                         kCleanUpMs, {}, OnStop::Finish),
                     QStringLiteral("purge"));
}
