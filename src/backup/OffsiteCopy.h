#pragma once

#include "commands/CommandContext.h"
#include "commands/Retention.h"
#include "commands/SharedState.h"
#include "offsite/RemoteStore.h"

#include <QString>

#include <optional>

// The [Offsite] section of the host's settings file.
struct OffsiteSettings {
    QString remote;  // "office-b2:varnholt"; empty: no off-site copy
    QString config;
    QString bandwidthLimit;
    KeepRules keep;     // which dated backups are kept there; none: all
    int drillDays = 0;  // a good restore test of the copies there is due this often; 0: never

    static OffsiteSettings read(const HostSettings& settingsFile);
};

// A backup there, in the folder of this computer and host folder, or at the top where earlier
// versions sent it.
struct CopyThere {
    QString folder;
    RemoteFile file;

    QString path() const;
};

// The [Offsite] settings, checked and handed to the store; why they cannot be used where they
// cannot.
Result<OffsiteSettings> ReachOffsite(const HostSettings& settingsFile, RemoteStore& store);
// The folder there of this computer and the host folder of settingsFile, where its copies go.
QString OwnFolderThere(const OffsiteSettings& settings, const HostSettings& settingsFile);
// The backups there of this computer and host folder, with those that earlier versions left at
// the top, newest first by the date and number in their names; with the hashes the remote keeps
// of them where asked.
enum class Hashes { Without, With };
Result<QList<CopyThere>> BackupsThere(const HostSettings& settingsFile, RemoteStore& store,
                                      Hashes hashes);

// A second copy of every backup, somewhere off the premises: sent under the archive's own name,
// checked there, and the oldest of its kind there removed so that Keep remain.
class OffsiteCopy {
public:
    OffsiteCopy(CommandContext& context, RemoteStore& store) : m(context), m_store(store) {}

    // Whether the settings ask for off-site copies.
    bool wanted() const;
    // How the archive sent relates to the copies there: the backup the run just made, or one
    // sent again, which is ranked by its name among them.
    enum class Sent { JustMade, Again };
    // Sends a backup the run made or names (a drive path) to the folder there that is this
    // computer's and host folder's alone: uploaded into a folder of the run's own in it, checked,
    // and only then given a name that no copy there has; then the oldest in it are removed so
    // that Keep remain. A copy already there is not sent again. Why it failed, or nothing; what
    // was stored and removed is told as details.
    std::optional<QString> send(const QString& archive, BackupKind kind,
                                Sent sent = Sent::JustMade);
    // Whether old copies are removed, or only told of (a dry run).
    enum class Removal { Made, Told };
    // Applies the rules of [Offsite] to the copies there of this computer and host folder,
    // without sending anything; why they could not be reached, or nothing.
    std::optional<QString> forgetThere(Removal removal);
    // Whether the last send found the archive there already, and sent nothing.
    bool foundThere() const { return m_foundThere; }
    // The message for a backup that is good here and failed there.
    void tellFailure(const QString& archive, const QString& why);
    // Where the copies go, as the settings name it.
    QString remote() const;
    Result<QList<CopyThere>> backupsThere(Hashes hashes) {
        return BackupsThere(m.state.Settings, m_store, hashes);
    }
    QString ownFolder() const;

    static QString failureTitle() { return QStringLiteral("Off-site copy failed"); }

private:
    // A copy there that holds the archive's bytes, with how it was checked; nothing when none.
    struct Found {
        QString path;
        QString checked;
    };
    std::optional<Found> alreadyThere(const QString& file, const QString& own,
                                      const QList<RemoteFile>& there);
    // The upload into a folder of the run's own, checked there, then moved to its name: for
    // remotes that write in place and rename on the server. How it was checked.
    Result<QString> sendStaged(const QString& file, const QString& own, const QString& finalName);
    // The upload straight to its name, then checked there: for stores that show an upload whole.
    Result<QString> sendWhole(const QString& file, const QString& own, const QString& finalName);
    std::function<void(int percent)> progress();
    void removeAbandonedUploads(const QString& own);
    void removeOldThere(const OffsiteSettings& settings, const QString& own, BackupKind kind,
                        const QStringList& justMade, Ranked ranked, Removal removal);
    void keepNewestThere(const OffsiteSettings& settings, const QString& own, BackupKind kind,
                         const QString& sentName, Sent sent);

    CommandContext& m;
    RemoteStore& m_store;
    bool m_foundThere = false;
};

// vh6backup --offsite ARCHIVE: an existing backup sent again, checked, and retention applied.
class OffsiteCommand {
public:
    OffsiteCommand(CommandContext& context, OffsiteCopy& copy) : m(context), m_copy(copy) {}
    // The archive is a native path that exists.
    void run(const QString& archive);

private:
    CommandContext& m;
    OffsiteCopy& m_copy;
};
