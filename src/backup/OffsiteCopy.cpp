#include "OffsiteCopy.h"

#include "archive/ZipComponent.h"
#include "commands/BackupNames.h"
#include "commands/EnterCommand.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/WindowState.h"
#include "commands/ZipRuns.h"
#include "offsite/Rclone.h"
#include "platform/DriveMap.h"
#include "platform/FileNames.h"
#include "platform/SettingsFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>

#include <signal.h>
#include <cerrno>

#include <algorithm>

namespace {

QString setting(const QString& key, const HostSettings& file) {
    return ReadSetting(QStringLiteral("Offsite"), key, file).trimmed();
}

}  // namespace

OffsiteSettings OffsiteSettings::read(const HostSettings& settingsFile) {
    OffsiteSettings s;
    s.remote = setting(QStringLiteral("Remote"), settingsFile);
    s.config = setting(QStringLiteral("Config"), settingsFile);
    s.bandwidthLimit = setting(QStringLiteral("BwLimit"), settingsFile);
    // Each rule that [Offsite] does not give is the local one.
    s.keep = RetentionRules(settingsFile);
    const auto rule = [&](const char* key, int& value) {
        bool number = false;
        const int given = setting(QLatin1String(key), settingsFile).toInt(&number);
        if (number)
            value = std::max(given, 0);
    };
    rule("Keep", s.keep.last);
    rule("KeepDaily", s.keep.daily);
    rule("KeepWeekly", s.keep.weekly);
    rule("KeepMonthly", s.keep.monthly);
    rule("KeepYearly", s.keep.yearly);
    s.drillDays = std::max(setting(QStringLiteral("DrillDays"), settingsFile).toInt(), 0);
    return s;
}

bool OffsiteCopy::wanted() const {
    return !remote().isEmpty();
}

QString OffsiteCopy::remote() const {
    return OffsiteSettings::read(m.state.Settings).remote;
}

namespace {

// Uploads go to a folder of the run's own beside the copies: retention never counts what is in
// it, and nothing partial ever carries a backup's name there. It tells later runs who made it.
const QString kStagePrefix = QStringLiteral(".vh6backup-upload-");

QString thisComputer() {
    QString name = QSysInfo::machineHostName();
    for (QChar& c : name) {
        if (!c.isLetterOrNumber() && c != u'-')
            c = u'_';
    }
    return name;
}

QByteArray machineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile id(QString::fromLatin1(path));
        if (id.open(QIODevice::ReadOnly))
            return id.readAll().trimmed();
    }
    return {};
}

// The folder there that only this computer's runs of this host folder write: the computer's name
// for the reader, and a short id of its machine id and the host folder, as two computers cloned
// from one share a name, and two host folders share a computer.
QString ownFolderName(const QString& hostFolder) {
    const QByteArray key =
        machineId() + '\n' + QFile::encodeName(QFileInfo(hostFolder).canonicalFilePath());
    return thisComputer() + u'-' +
           QString::fromLatin1(
               QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(8));
}

QString stageName(const QString& own) {
    return kStagePrefix + own + u'@' + QString::number(QCoreApplication::applicationPid());
}

// An upload folder of this computer's and host folder's whose run is over.
bool abandonedStage(const QString& name, const QString& own) {
    if (!name.startsWith(kStagePrefix))
        return false;
    const QString maker = name.mid(kStagePrefix.size());
    bool number = false;
    const qint64 pid = maker.section(u'@', -1).toLongLong(&number);
    if (!number || maker.section(u'@', 0, -2) != own)
        return false;
    return pid != QCoreApplication::applicationPid() && ::kill(pid_t(pid), 0) != 0 &&
           errno == ESRCH;
}

// The name a copy takes there: its own where that is free, else the next of that day above the
// highest present, as the local names are counted.
std::optional<QString> freeNameThere(const QString& name, const QStringList& there) {
    if (!there.contains(name))
        return name;
    static const QRegularExpression counted(QStringLiteral("^(.*)-\\d{1,3}(\\.[^.]*)$"));
    const QRegularExpressionMatch match = counted.match(name);
    const QString base = match.hasMatch() ? match.captured(1) + match.captured(2) : name;
    return PickFreeName(base,
                        [&there](const QString& candidate) { return there.contains(candidate); });
}

}  // namespace

QString OwnFolderThere(const OffsiteSettings& settings, const HostSettings& settingsFile) {
    return Rclone::remotePath(settings.remote,
                              ownFolderName(QFileInfo(settingsFile.path()).absolutePath()));
}

QString OffsiteCopy::ownFolder() const {
    return OwnFolderThere(OffsiteSettings::read(m.state.Settings), m.state.Settings);
}

QString CopyThere::path() const {
    return Rclone::remotePath(folder, file.name);
}

Result<OffsiteSettings> ReachOffsite(const HostSettings& settingsFile, RemoteStore& store) {
    const OffsiteSettings settings = OffsiteSettings::read(settingsFile);
    // A setting is a value, never an option of the transport, nor a place on this computer.
    if (!settings.remote.contains(u':') || settings.remote.startsWith(u'-'))
        return Failure{1, QStringLiteral("Remote=%1 in [Offsite] names no remote (remote:folder)")
                              .arg(settings.remote)};
    if (settings.bandwidthLimit.startsWith(u'-'))
        return Failure{
            1,
            QStringLiteral("BwLimit=%1 in [Offsite] is no bandwidth").arg(settings.bandwidthLimit)};
    if (const std::optional<QString> unreadable = Rclone::unreadableConfiguration(settings.config))
        return Failure{1, *unreadable};
    store.setOptions({settings.config, settings.bandwidthLimit});
    return settings;
}

Result<QList<CopyThere>> BackupsThere(const HostSettings& settingsFile, RemoteStore& store,
                                      Hashes hashes) {
    const Result<OffsiteSettings> settings = ReachOffsite(settingsFile, store);
    if (!settings)
        return settings.failure();
    QList<CopyThere> found;
    for (const QString& folder : {OwnFolderThere(*settings, settingsFile), settings->remote}) {
        const Result<QList<RemoteFile>> files =
            hashes == Hashes::With ? store.filesWithHashes(folder) : store.files(folder);
        if (!files)
            return files.failure();
        for (const RemoteFile& file : *files) {
            if (DateInBackupName(file.name))
                found.append({folder, file});
        }
    }
    // Newest first: by the day in the name, then by the number of that day.
    const auto rank = [](const CopyThere& copy) {
        static const QRegularExpression counted(QStringLiteral("-(\\d{1,3})\\.[^.]*$"));
        const QRegularExpressionMatch number = counted.match(copy.file.name);
        return std::make_pair(*DateInBackupName(copy.file.name),
                              number.hasMatch() ? number.captured(1).toInt() : 0);
    };
    std::stable_sort(found.begin(), found.end(),
                     [&](const CopyThere& a, const CopyThere& b) { return rank(a) > rank(b); });
    return found;
}

std::optional<QString> OffsiteCopy::send(const QString& archive, BackupKind kind, Sent sent) {
    const Result<OffsiteSettings> reached = ReachOffsite(m.state.Settings, m_store);
    if (!reached)
        return reached.failure().description;
    const OffsiteSettings& settings = *reached;

    const QString file = m.drives.toNative(archive);
    const QString name = QFileInfo(file).fileName();
    // Every copy goes to the folder of this computer and host folder: no other run ever names
    // a file there, at the same moment or not.
    const QString own = OwnFolderThere(settings, m.state.Settings);
    removeAbandonedUploads(own);
    const Result<QList<RemoteFile>> before = m_store.files(own);
    if (!before)
        return before.failure().description;
    m_foundThere = false;
    if (const std::optional<Found> there = alreadyThere(file, own, *before)) {
        m_foundThere = true;
        m.state.Outcome.offsite = there->path;
        m.state.Outcome.offsiteChecked = there->checked;
        m.user.detail(QStringLiteral("Off-site copy: already there as %1, checked %2")
                          .arg(there->path, there->checked));
        return std::nullopt;
    }
    // A name that is taken there is never replaced: another disk's backup of the same day may be
    // the only copy of its own.
    const std::optional<QString> finalName = freeNameThere(name, *NamesOf(before));
    if (!finalName)
        return QStringLiteral("no name is left there for another backup of that day");
    const Result<bool> movesOnServer = m_store.movesOnServer(own);
    if (!movesOnServer)
        return movesOnServer.failure().description;
    m.window.setProgress(0);
    const Result<QString> checked =
        *movesOnServer ? sendStaged(file, own, *finalName) : sendWhole(file, own, *finalName);
    if (!checked)
        return checked.failure().description;
    m.window.setProgress(100);
    m.state.Outcome.offsite = Rclone::remotePath(own, *finalName);
    m.state.Outcome.offsiteChecked = *checked;
    m.user.detail(
        QStringLiteral("Off-site copy: %1, checked %2").arg(m.state.Outcome.offsite, *checked));
    keepNewestThere(settings, own, kind, *finalName, sent);
    return std::nullopt;
}

Result<QString> OffsiteCopy::sendStaged(const QString& file, const QString& own,
                                        const QString& finalName) {
    const QString name = QFileInfo(file).fileName();
    const QString stage = Rclone::remotePath(own, stageName(own.section(u'/', -1)));
    // Whatever ends the send before the copy has its name, what arrived is removed.
    auto unstage = qScopeGuard([&] { (void)m_store.removeFolder(stage); });
    if (Result<void> sent = m_store.send(file, stage, name, progress()); !sent)
        return sent.failure().number == RemoteStore::kStopped
                   ? Failure{RemoteStore::kStopped,
                             QStringLiteral("the upload was %1; what had arrived there was removed")
                                 .arg(sent.failure().description)}
                   : sent.failure();
    const Result<QString> checked = m_store.check(file, stage, name);
    if (!checked)
        return Failure{1, QStringLiteral("the check of the copy there failed: ") +
                              checked.failure().description};
    if (Result<void> moved = m_store.move(stage, name, own, finalName); !moved)
        return moved.failure();
    unstage.dismiss();
    (void)m_store.removeFolder(stage);
    return checked;
}

Result<QString> OffsiteCopy::sendWhole(const QString& file, const QString& own,
                                       const QString& finalName) {
    // An object store shows an upload whole or not at all, and its move is a copy and a delete,
    // which a key that may not delete cannot make: the copy goes straight to its name, which the
    // send never replaces should another file arrive there meanwhile.
    if (Result<void> sent = m_store.send(file, own, finalName, progress()); !sent)
        return sent.failure().number == RemoteStore::kStopped
                   ? Failure{RemoteStore::kStopped,
                             QStringLiteral("the upload was %1; the store keeps nothing of an "
                                            "unfinished upload")
                                 .arg(sent.failure().description)}
                   : sent.failure();
    const Result<QString> checked = m_store.check(file, own, finalName);
    if (!checked) {
        // A copy that is not the archive never keeps a backup's name, where the store lets go.
        (void)m_store.remove(own, finalName);
        return Failure{1, QStringLiteral("the check of the copy there failed: ") +
                              checked.failure().description};
    }
    return checked;
}

std::function<void(int)> OffsiteCopy::progress() {
    return [this](int percent) { m.window.setProgress(float(percent)); };
}

std::optional<OffsiteCopy::Found> OffsiteCopy::alreadyThere(const QString& file, const QString& own,
                                                            const QList<RemoteFile>& there) {
    // Only a copy of the same size can hold the same bytes: the others are never read back.
    const qint64 size = QFileInfo(file).size();
    for (const RemoteFile& copy : there) {
        if (copy.size != size || copy.name.startsWith(u'.'))
            continue;
        if (const Result<QString> same = m_store.check(file, own, copy.name); same)
            return Found{Rclone::remotePath(own, copy.name), *same};
    }
    return std::nullopt;
}

void OffsiteCopy::removeAbandonedUploads(const QString& own) {
    const Result<QStringList> folders = m_store.listFolders(own);
    if (!folders)
        return;
    for (const QString& folder : *folders) {
        if (abandonedStage(folder, own.section(u'/', -1)))
            (void)m_store.removeFolder(Rclone::remotePath(own, folder));
    }
}

void OffsiteCopy::keepNewestThere(const OffsiteSettings& settings, const QString& own,
                                  BackupKind kind, const QString& sentName, Sent sent) {
    // A resent archive counts by the date and number in its name: an old one resent never makes
    // the newest copies there look old.
    removeOldThere(settings, own, kind, {sentName},
                   sent == Sent::Again ? Ranked::ByName : Ranked::JustMadeNewest, Removal::Made);
}

void OffsiteCopy::removeOldThere(const OffsiteSettings& settings, const QString& own,
                                 BackupKind kind, const QStringList& justMade, Ranked ranked,
                                 Removal removal) {
    if (settings.keep.keepsAll())
        return;
    // Only this computer's and host folder's copies count: the others' are theirs to keep, and
    // those that earlier versions left beside the folders stay as they are.
    const Result<QStringList> there = m_store.list(own);
    if (!there) {
        m.user.detail(QStringLiteral("Not removed there: the old copies could not be listed: ") +
                          there.failure().description,
                      LineKind::Remark);
        return;
    }
    for (const QString& name : OldBackups(*there, kind, settings.keep, justMade, ranked)) {
        const QString path = Rclone::remotePath(own, name);
        if (removal == Removal::Told) {
            m.user.detail(
                QStringLiteral("Would be removed there: %1 (%2)").arg(path, settings.keep.text()));
            continue;
        }
        // A store that may write but not delete (a key without that right, an object lock)
        // removes old copies by its own rules: that is no failure of the copy.
        if (Result<void> removed = m_store.remove(own, name); !removed) {
            m.user.detail(QStringLiteral("Not removed there: %1: %2")
                              .arg(path, removed.failure().description),
                          LineKind::Remark);
        } else {
            m.state.Outcome.removed.append(path);
            m.user.detail(QStringLiteral("Removed there: ") + path);
        }
    }
}

std::optional<QString> OffsiteCopy::forgetThere(Removal removal) {
    const Result<OffsiteSettings> reached = ReachOffsite(m.state.Settings, m_store);
    if (!reached)
        return reached.failure().description;
    const QString own = OwnFolderThere(*reached, m.state.Settings);
    for (BackupKind kind : {BackupKind::FileDatabase, BackupKind::SqlServer})
        removeOldThere(*reached, own, kind, {}, Ranked::ByName, removal);
    return std::nullopt;
}

void OffsiteCopy::tellFailure(const QString& archive, const QString& why) {
    m.state.Outcome.offsiteFailed = true;
    m.user.showMessage(
        QStringLiteral("Your backup %1 was made and checked, and it is good. Its off-site copy to "
                       "%2 failed: %3. Send it again with vh6backup --offsite %1.")
            .arg(archive, remote(), why),
        failureTitle(), MessageStyle::Ok | MessageStyle::Exclamation);
}

void OffsiteCommand::run(const QString& archive) {
    EnterCommand(m, QStringLiteral("Offsite"));
    const QString shown = m.drives.toDrivePath(archive);
    if (!m_copy.wanted()) {
        m.user.showMessage(QStringLiteral("No off-site copy is set up: [Offsite] in the settings "
                                          "file names no Remote."),
                           OffsiteCopy::failureTitle(),
                           MessageStyle::Ok | MessageStyle::Exclamation);
        return;
    }
    const BackupKind kind = QFileInfo(archive).fileName().startsWith(QStringLiteral("VH6SQL"))
                                ? BackupKind::SqlServer
                                : BackupKind::FileDatabase;
    BusyPointer busy(m.user);
    // Only a sound archive goes: a damaged one must never take the place of a good copy there.
    const qint32 tested = kind == BackupKind::FileDatabase || archive.endsWith(u".zip")
                              ? TestArchiveOf(m, m.zip, archive)
                              : 0;
    if (tested != 0) {
        busy.restore();
        m.user.showMessage(
            QStringLiteral("%1 was not sent to %2: it does not read back whole (%3). "
                           "The copies there were not changed.")
                .arg(shown, m_copy.remote(), m.zip.DescribeResult(0, tested)),
            OffsiteCopy::failureTitle(), MessageStyle::Ok | MessageStyle::Exclamation);
        return;
    }
    const std::optional<QString> failed = m_copy.send(shown, kind, OffsiteCopy::Sent::Again);
    busy.restore();
    if (failed) {
        m.user.showMessage(QStringLiteral("The off-site copy of %1 to %2 failed: %3.")
                               .arg(shown, m_copy.remote(), *failed),
                           OffsiteCopy::failureTitle(),
                           MessageStyle::Ok | MessageStyle::Exclamation);
        return;
    }
    m.state.Outcome.succeeded = true;
    m.user.showMessage(
        (m_copy.foundThere() ? QStringLiteral("%1 is in %2 already, and was checked there.")
                             : QStringLiteral("%1 was copied to %2 and checked there."))
            .arg(shown, m_copy.remote()),
        QStringLiteral("Off-site copy successful"), MessageStyle::Ok | MessageStyle::Information);
}
