#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A host folder of its own for one test: the program's folder, its settings file and a drive
// map with the drives the test asks for.
class TempHost {
public:
    TempHost();

    QString folder() const { return m_dir.path(); }
    QString settingsFile() const { return folder() + QStringLiteral("/WQUENLO.INI"); }

    // dosdevices/<letter>: as a folder of its own; returns its native path.
    QString addDrive(QChar letter);
    // dosdevices/<letter>: as a link to a folder elsewhere.
    QString addLinkedDrive(QChar letter, const QString& target);

    void writeSettings(const QByteArray& content) const;
    QByteArray settingsBytes() const;
    bool settingsExist() const;

    static void writeFile(const QString& path, const QByteArray& content);
    static QByteArray readFile(const QString& path);

private:
    QTemporaryDir m_dir;
};
