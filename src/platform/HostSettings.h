#pragma once

#include "Failure.h"

#include "SettingsDocument.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>

// The host's settings file as one run reads it: opened once (a link leads to the file it names),
// its owner taken from the file opened and every value from that one reading, so that nobody can
// change what a run obeys by putting another file at the name while it works. A run's own
// writes change the file and the reading alike.
class HostSettings {
public:
    // Reads as empty: a missing file.
    HostSettings() = default;
    explicit HostSettings(QString path) : m_path(std::move(path)) {}

    // The file at path, read whole. A missing file reads as empty; one that exists and cannot
    // be read (or is no regular file) fails, errno as the number.
    static Result<HostSettings> read(const QString& path);
    // The same, where what cannot be read reads as empty, as the host's own reader has it.
    static HostSettings readOrEmpty(const QString& path);

    const QString& path() const { return m_path; }
    bool exists() const { return m_exists; }
    // What fstat said of the file that was read.
    const struct stat& status() const { return m_status; }

    // The stored value, or empty; at most 254 characters. The administrator's keys come from
    // where the run decided to take them.
    QString value(const QString& section, const QString& key) const;

    // Where the administrator's keys are read from: this file itself (until a run decides, and
    // for a single user's installation), the administrator's own file, or nowhere (they read as
    // empty: nothing the office may change decides them).
    void takeAdministratorKeysFrom(std::shared_ptr<const HostSettings> administrator);
    void takeNoAdministratorKeys();
    void takeAdministratorKeysHere();
    const HostSettings* administrator() const { return m_administrator.get(); }
    // The file whose line gives the key, for the messages that name it.
    QString sourceOf(const QString& section, const QString& key) const;
    // Every key line of this file itself.
    QList<SettingsDocument::Entry> entries() const;
    const QByteArray& bytes() const { return m_raw; }

    // Why a run may not obey these settings at all, once the run decided.
    const std::optional<QString>& refusal() const { return m_refusal; }
    void refuse(QString why) { m_refusal = std::move(why); }

    // Stores the value in the file that was read, keeping its owner, group and mode whoever
    // writes: as one replacement where this user may give a new file that owner and group, else
    // in place. Creates a file that did not exist. Refuses, changing nothing, where the name
    // leads to another file than the one read, and for a value the file cannot hold as it is.
    bool write(const QString& section, const QString& key, const QString& value);
    // The same for a change of the whole file: change gives the new bytes for the current ones,
    // or nothing to refuse.
    bool rewrite(const std::function<std::optional<QByteArray>(const QByteArray&)>& change);

private:
    QString ownValue(const QString& section, const QString& key) const;
    enum class AdministratorKeys { Here, There, Nowhere };

    QString m_path;
    AdministratorKeys m_administratorKeys = AdministratorKeys::Here;
    std::shared_ptr<const HostSettings> m_administrator;
    std::optional<QString> m_refusal;
    QByteArray m_raw;
    bool m_exists = false;
    struct stat m_status {};
};
