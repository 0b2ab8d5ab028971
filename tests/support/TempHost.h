#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

// What lstat says of a path.
inline struct stat StatOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A host folder of its own for one test: the program's folder, its settings file and a drive
// map with the drives the test asks for.
class TempHost {
public:
    TempHost();

    QString folder() const { return m_dir.path(); }
    QString settingsFile() const { return folder() + QStringLiteral("/WQUENLO.INI"); }

    // dosdevices/<letter>: as a link to a folder of its own, as installations have it; returns
    // its native path through the drive map.
    QString addDrive(QChar letter);
    // dosdevices/<letter>: as a link to a folder elsewhere.
    QString addLinkedDrive(QChar letter, const QString& target);

    void writeSettings(const QByteArray& content) const;
    QByteArray settingsBytes() const;
    bool settingsExist() const;

    static void writeFile(const QString& path, const QByteArray& content);
    // Lets every user pass through the folders above path, to the root, keeping every other bit
    // of theirs: a sticky /tmp stays sticky, and nothing above becomes writable.
    static void letEveryonePassTo(const QString& path);
    static QByteArray readFile(const QString& path);

private:
    QTemporaryDir m_dir;
};
