#include "commands/Retention.h"

#include "support/QtPrinters.h"
#include "support/TempHost.h"

#include <QDate>
#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <tuple>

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

// The age rules read a second time, straight from their definition: the backups newest first
// (by the date in the name, then its number); for each rule the periods that hold backups,
// newest first, the first n of them, and the newest backup of each; the newest backups for
// KeepBackups; the newest always. The ISO week is worked out here from its Thursday, not asked
// of Qt.
QStringList keptByDefinition(const QStringList& names, const KeepRules& rules) {
    struct Named {
        QDate day;
        int number;
        QString name;
    };
    static const QRegularExpression form(u"^VH6(\\d\\d)(\\d\\d)(\\d{4})(?:-(\\d+))?\\.zip$"_s);
    QList<Named> backups;
    for (const QString& name : names) {
        const QRegularExpressionMatch m = form.match(name);
        backups.append({QDate(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt()),
                        m.captured(4).toInt(), name});
    }
    std::sort(backups.begin(), backups.end(), [](const Named& a, const Named& b) {
        return std::tie(a.day, a.number) > std::tie(b.day, b.number);
    });
    const auto isoWeek = [](const QDate& day) {
        const QDate thursday = day.addDays(4 - day.dayOfWeek());
        return thursday.year() * 100 + (thursday.dayOfYear() - 1) / 7 + 1;
    };
    const std::function<qint64(const QDate&)> periods[] = {
        [](const QDate& d) { return d.toJulianDay(); }, isoWeek,
        [](const QDate& d) { return qint64(d.year() * 12 + d.month()); },
        [](const QDate& d) { return qint64(d.year()); }};
    const int counts[] = {rules.daily, rules.weekly, rules.monthly, rules.yearly};
    QStringList kept;
    for (qsizetype i = 0; i < backups.size() && i < rules.last; ++i)
        kept.append(backups[i].name);
    for (int rule = 0; rule < 4; ++rule) {
        QList<qint64> held;  // the periods that hold backups, newest first
        for (const Named& backup : backups) {
            if (!held.contains(periods[rule](backup.day)))
                held.append(periods[rule](backup.day));
        }
        for (const qint64 period : held.mid(0, counts[rule])) {
            for (const Named& backup : backups) {
                if (periods[rule](backup.day) == period) {
                    kept.append(backup.name);
                    break;
                }
            }
        }
    }
    if (!backups.isEmpty())
        kept.append(backups.first().name);
    kept.removeDuplicates();
    kept.sort();
    return kept;
}

QString nameOn(const QDate& day, int number = 0) {
    return u"VH6"_s + day.toString(u"MMddyyyy"_s) +
           (number > 0 ? u"-%1"_s.arg(number) : QString()) + u".zip"_s;
}

QStringList keptOf(const QStringList& names, const KeepRules& rules) {
    QStringList kept = names;
    for (const QString& gone : OldBackups(names, BackupKind::FileDatabase, rules))
        kept.removeOne(gone);
    kept.sort();
    return kept;
}

KeepRules rules(int last, int daily, int weekly, int monthly, int yearly) {
    KeepRules r(last);
    r.daily = daily;
    r.weekly = weekly;
    r.monthly = monthly;
    r.yearly = yearly;
    return r;
}

// Retention by age over the dates that trip calendars: a year's end inside ISO week 53, a leap
// day, a month without backups, days with numbered backups; checked by hand where it matters
// most, and against the definition above everywhere.
TEST(Retention, KeepsTheNewestOfEachDayWeekMonthAndYear) {
    const QStringList weekOf53 = {nameOn({2020, 12, 21}), nameOn({2020, 12, 28}),
                                  nameOn({2020, 12, 31}), nameOn({2021, 1, 1}),
                                  nameOn({2021, 1, 3}),   nameOn({2021, 1, 4}),
                                  nameOn({2021, 1, 10})};
    const QStringList leapDay = {nameOn({2024, 2, 27}), nameOn({2024, 2, 28}),
                                 nameOn({2024, 2, 29}), nameOn({2024, 2, 29}, 1),
                                 nameOn({2024, 3, 1})};
    const QStringList noFebruary = {nameOn({2026, 1, 5}), nameOn({2026, 1, 30}),
                                    nameOn({2026, 3, 2}), nameOn({2026, 3, 31})};
    const struct {
        const char* name;
        QStringList names;
        KeepRules keep;
        QStringList kept;  // by hand; empty: by the definition alone
    } cases[] = {
        // 01-01 and 01-03 of 2021 lie in week 53 of 2020; 01-10 ends week 1 of 2021.
        {"weekly across week 53",
         weekOf53,
         rules(0, 0, 2, 0, 0),
         {nameOn({2021, 1, 3}), nameOn({2021, 1, 10})}},
        {"yearly across a year's end",
         weekOf53,
         rules(0, 0, 0, 0, 2),
         {nameOn({2020, 12, 31}), nameOn({2021, 1, 10})}},
        {"daily over a leap day",
         leapDay,
         rules(0, 2, 0, 0, 0),
         {nameOn({2024, 2, 29}, 1), nameOn({2024, 3, 1})}},
        {"monthly over a leap day",
         leapDay,
         rules(0, 0, 0, 2, 0),
         {nameOn({2024, 2, 29}, 1), nameOn({2024, 3, 1})}},
        // February has none: the two months kept are March and January.
        {"monthly over a month without backups",
         noFebruary,
         rules(0, 0, 0, 2, 0),
         {nameOn({2026, 1, 30}), nameOn({2026, 3, 31})}},
        {"KeepBackups beside the rules", weekOf53, rules(2, 1, 0, 0, 1), {}},
        {"nothing asked: all stay", noFebruary, rules(0, 0, 0, 0, 0), noFebruary},
        {"more than there is", leapDay, rules(9, 9, 9, 9, 9), leapDay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList expected = c.kept.isEmpty() ? keptByDefinition(c.names, c.keep) : c.kept;
        expected.sort();
        EXPECT_EQ(keptOf(c.names, c.keep), expected);
        if (!c.keep.keepsAll()) {
            EXPECT_EQ(keptOf(c.names, c.keep), keptByDefinition(c.names, c.keep));
        }
    }

    // Thirteen months of nights, March without any, some days with a second backup, the rules
    // of the README: the same copies as the definition keeps.
    QStringList year;
    for (QDate day(2026, 1, 1); day <= QDate(2027, 1, 31); day = day.addDays(1)) {
        if (day.month() == 3 && day.year() == 2026)
            continue;
        year.append(nameOn(day));
        if (day.day() % 9 == 0)
            year.append(nameOn(day, 1));
    }
    const KeepRules readme = rules(0, 7, 4, 12, 3);
    const QStringList kept = keptOf(year, readme);
    EXPECT_EQ(kept, keptByDefinition(year, readme));
    EXPECT_TRUE(kept.contains(nameOn({2027, 1, 31})));
    EXPECT_TRUE(kept.contains(nameOn({2026, 2, 28})));  // February's newest; March had none
    EXPECT_FALSE(kept.contains(nameOn({2026, 2, 27})));
    EXPECT_TRUE(kept.contains(nameOn({2026, 12, 31})));  // 2026's newest, in week 53 of 2026
}

TEST(Retention, TheAgeRulesAreReadFromTheSettings) {
    TempHost host;
    host.writeSettings(
        "[Settings]\r\nKeepBackups=4\r\nKeepDaily=7\r\nKeepWeekly=4\r\nKeepMonthly=12\r\n"
        "KeepYearly=3\r\n");
    const KeepRules read = RetentionRules(HostSettings::readOrEmpty(host.settingsFile()));
    EXPECT_EQ(read.text(),
              u"KeepBackups=4, KeepDaily=7, KeepWeekly=4, KeepMonthly=12, KeepYearly=3"_s);
    host.writeSettings("[Settings]\r\nKeepBackups=2\r\n");
    EXPECT_EQ(RetentionRules(HostSettings::readOrEmpty(host.settingsFile())).text(),
              u"KeepBackups=2"_s);
}

}  // namespace
