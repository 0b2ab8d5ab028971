#include "commands/Retention.h"

#include "support/QtPrinters.h"
#include "support/TempHost.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A drive's root with backups of both kinds and files that are none of them.
const QStringList kRoot = {
    u"VH612312019.zip"_s,
    u"VH601012020.zip"_s,
    u"VH601012020-1.zip"_s,
    u"VH601012020-2.zip"_s,
    u"VH612042026.zip"_s,
    u"VH6SQL06302021.bak"_s,
    u"VH6SQL06302021.zip"_s,
    u"VH6SQL07012021.bak"_s,
    u"VH6SQL07012021-1.bak"_s,
    u"VH6SQL07012021-1.zip"_s,
    u"VH6SQL07012021.zip"_s,
    u"VH6SQL12042026.bak"_s,
    u"notes.txt"_s,
    u"VH6-before-restore-01012020.zip"_s,
    u"VH6backup.zip"_s,
    u"vh601012019.zip"_s,
    u"VH601012019.zip.bak"_s,
    u"VH613012020.zip"_s,
};

TEST(Retention, KeepsTheNewestOfEachKindAndTouchesNothingElse) {
    const struct {
        BackupKind kind;
        int keep;
        QStringList removed;
    } cases[] = {
        {BackupKind::FileDatabase, 0, {}},
        {BackupKind::FileDatabase, 10, {}},
        // By the date in the name, then the counter; 13012020 is no date, so no backup's.
        {BackupKind::FileDatabase,
         2,
         {u"VH612312019.zip"_s, u"VH601012020.zip"_s, u"VH601012020-1.zip"_s}},
        {BackupKind::FileDatabase,
         1,
         {u"VH612312019.zip"_s, u"VH601012020.zip"_s, u"VH601012020-1.zip"_s,
          u"VH601012020-2.zip"_s}},
        // A backup file goes with the zip that names it; a day's zip without a counter goes with
        // the last of that day's backup files.
        {BackupKind::SqlServer,
         2,
         {u"VH6SQL06302021.bak"_s, u"VH6SQL06302021.zip"_s, u"VH6SQL07012021.bak"_s}},
        {BackupKind::SqlServer,
         1,
         {u"VH6SQL06302021.bak"_s, u"VH6SQL06302021.zip"_s, u"VH6SQL07012021.bak"_s,
          u"VH6SQL07012021-1.bak"_s, u"VH6SQL07012021-1.zip"_s, u"VH6SQL07012021.zip"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        QTemporaryDir drive;
        for (const QString& name : kRoot)
            TempHost::writeFile(drive.path() + u'/' + name, name.toUtf8());
        EXPECT_EQ(RemoveOldBackups(drive.path(), c.kind, c.keep), QStringList());
        QStringList expected = kRoot;
        for (const QString& name : c.removed)
            expected.removeOne(name);
        expected.sort();
        EXPECT_EQ(QDir(drive.path()).entryList(QDir::Files, QDir::Name), expected);
    }
}

// What the run has just made counts as the newest, whatever the dates around it say.
TEST(Retention, NeverRemovesWhatTheRunHasJustMade) {
    const struct {
        BackupKind kind;
        QStringList before;
        QStringList justMade;
        QStringList after;
    } cases[] = {
        {BackupKind::FileDatabase,
         {u"VH612042026.zip"_s, u"VH612042026-1.zip"_s, u"VH612312099.zip"_s},
         {u"VH612042026-1.zip"_s},
         {u"VH612042026-1.zip"_s}},
        {BackupKind::FileDatabase,
         {u"VH612042026.zip"_s, u"VH612042026-1.zip"_s},
         {u"VH612042026.zip"_s},
         {u"VH612042026.zip"_s}},
        {BackupKind::SqlServer,
         {u"VH6SQL12042026.bak"_s, u"VH6SQL12042026.zip"_s, u"VH6SQL12312099.bak"_s,
          u"VH6SQL12312099.zip"_s},
         {u"VH6SQL12042026.bak"_s, u"VH6SQL12042026.zip"_s},
         {u"VH6SQL12042026.bak"_s, u"VH6SQL12042026.zip"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.justMade.join(u' ').toStdString());
        QTemporaryDir drive;
        for (const QString& name : c.before)
            TempHost::writeFile(drive.path() + u'/' + name, name.toUtf8());
        EXPECT_EQ(RemoveOldBackups(drive.path(), c.kind, 1, c.justMade), QStringList());
        EXPECT_EQ(QDir(drive.path()).entryList(QDir::Files, QDir::Name), c.after);
    }
}

TEST(Retention, TheSettingKeepsEverythingUnlessItIsACount) {
    TempHost host;
    const struct {
        QByteArray value;
        int keep;
    } cases[] = {{"", 0},
                 {"KeepBackups=\r\n", 0},
                 {"KeepBackups=0\r\n", 0},
                 {"KeepBackups=seven\r\n", 0},
                 {"KeepBackups=-3\r\n", 0},
                 {"KeepBackups=7\r\n", 7},
                 {"KeepBackups= 12 \r\n", 12}};
    for (const auto& c : cases) {
        host.writeSettings("[Settings]\r\n" + c.value);
        EXPECT_EQ(KeptBackups(HostSettings::readOrEmpty(host.settingsFile())), c.keep)
            << c.value.toStdString();
    }
}

}  // namespace
