#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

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

    // The stored value, or empty; at most 254 characters.
    QString value(const QString& section, const QString& key) const;

    // Stores the value in the file that was read, keeping its owner, group and mode whoever
    // writes: as one replacement where this user may give a new file that owner and group, else
    // in place. Creates a file that did not exist. Refuses, changing nothing, where the name
    // leads to another file than the one read, and for a value the file cannot hold as it is.
    bool write(const QString& section, const QString& key, const QString& value);

private:
    QString m_path;
    QByteArray m_raw;
    bool m_exists = false;
    struct stat m_status {};
};
