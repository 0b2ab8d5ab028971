/*
 * Builds a throwaway host folder for each test inside a temporary directory. It holds a dosdevices
 * drive map whose entries are symbolic links to real folders, plus helpers to write and read the
 * settings file or any other file. The drive helpers return the link path, so callers reach each
 * drive folder through the map.
 */
#include "TempHost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

TempHost::TempHost() {
    EXPECT_TRUE(m_dir.isValid());
    QDir(folder()).mkpath(QStringLiteral("dosdevices"));
}

QString TempHost::addDrive(QChar letter) {
    // As every installation has it: the entry is a link to the disk's folder.
    return addLinkedDrive(letter, folder() + QStringLiteral("/disks/") + letter.toLower());
}

QString TempHost::addLinkedDrive(QChar letter, const QString& target) {
    const QString path = folder() + QStringLiteral("/dosdevices/") + letter.toLower() + u':';
    EXPECT_TRUE(QDir().mkpath(target));
    EXPECT_TRUE(QFile::link(target, path));
    return path;
}

void TempHost::writeSettings(const QByteArray& content) const {
    writeFile(settingsFile(), content);
}

QByteArray TempHost::settingsBytes() const {
    return readFile(settingsFile());
}

bool TempHost::settingsExist() const {
    return QFile::exists(settingsFile());
}

// Walks from the parent of path upward and stops before the root itself: for /tmp/a/f it touches
// /tmp/a, then /tmp. Only a missing others-execute bit is added; the 07777 mask keeps the setuid,
// setgid, sticky and permission bits as they were.
void TempHost::letEveryonePassTo(const QString& path) {
    for (QString folder = QFileInfo(path).absolutePath(); folder != u'/';
         folder = QFileInfo(folder).path()) {
        struct stat st {};
        const QByteArray name = QFile::encodeName(folder);
        if (::stat(name.constData(), &st) == 0 && !(st.st_mode & S_IXOTH))
            ::chmod(name.constData(), (st.st_mode & 07777) | S_IXOTH);
    }
}

void TempHost::writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    // A failed assertion returns from writeFile alone; the calling test goes on, marked failed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

QByteArray TempHost::readFile(const QString& path) {
    QFile file(path);
    // A missing or unreadable file gives the same empty bytes as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
