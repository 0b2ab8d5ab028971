#include "headless/HeadlessHost.h"
#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TempHost.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Night after night as a scheduler runs them, each at a date of the test's, through libfaketime:
// slow (a run a night), and so kept apart from the other tests.
class YearOfNights : public testing::Test, public HeadlessHost {};

// A year and two weeks of nights, each at its own faked date, end with exactly the copies the age
// rules keep: here by the local rules, there by the rules [Offsite] gives.
TEST_F(YearOfNights, EndWithTheCopiesTheRulesKeep) {
    QString faketime;
    for (const char* place : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                              "/usr/lib/faketime/libfaketime.so.1"})
        if (QFile::exists(QString::fromLatin1(place)))
            faketime = QString::fromLatin1(place);
    ASSERT_FALSE(faketime.isEmpty()) << "libfaketime is one of the test packages";
    QTemporaryDir remotes;
    const QString there = remotes.path() + u"/year"_s;
    const QString config = remotes.path() + u"/year.conf"_s;
    TempHost::writeFile(config, "[year]\ntype = local\n");
    settings(
        "KeepDaily=7\r\nKeepWeekly=4\r\nKeepMonthly=12\r\nKeepYearly=3\r\n[Offsite]\r\n"
        "Remote=year:" +
        QFile::encodeName(there) + "\r\nConfig=" + QFile::encodeName(config) +
        "\r\nKeepDaily=3\r\nKeepWeekly=2\r\nKeepMonthly=2\r\n");
    m_environment.insert(u"LD_PRELOAD"_s, faketime);
    m_environment.insert(u"NO_FAKE_STAT"_s, u"1"_s);
    m_environment.insert(u"DONT_FAKE_MONOTONIC"_s, u"1"_s);
    m_environment.insert(u"TZ"_s, u"UTC"_s);
    m_environment.insert(u"ASAN_OPTIONS"_s,
                         qEnvironmentVariable("ASAN_OPTIONS") + u":verify_asan_link_order=0"_s);
    const QDate first(2025, 12, 1);
    const QDate last(2026, 12, 13);  // a Sunday
    for (QDate night = first; night <= last; night = night.addDays(1)) {
        // Each day's work changes the books: no night's backup is the one before it.
        SampleDatabase::execute(
            database(),
            u"UPDATE Invoices SET Notes = '%1' WHERE rowid = 1"_s.arg(night.toString(Qt::ISODate)));
        m_environment.insert(u"FAKETIME"_s, night.toString(u"'@'yyyy-MM-dd' 02:00:00'"_s));
        const Outcome r = run({u"--backup"_s, u"--no-compact"_s});
        ASSERT_EQ(r.exitCode, 0) << night.toString(Qt::ISODate).toStdString() << "\n"
                                 << r.out.toStdString() << r.err.toStdString();
    }
    const auto names = [](QList<QDate> dates) {
        std::sort(dates.begin(), dates.end());
        QStringList named;
        for (const QDate& date : dates)
            named.append(u"VH6"_s + date.toString(u"MMddyyyy"_s) + u".zip"_s);
        named.sort();
        return named;
    };
    // By hand: the last 7 days; the Sundays that end the 3 ISO weeks before this one; the last
    // day of each of the 11 months before December; and 2025's last night.
    QList<QDate> here;
    for (int day = 7; day <= 13; ++day)
        here.append(QDate(2026, 12, day));
    here << QDate(2026, 12, 6) << QDate(2026, 11, 29) << QDate(2026, 11, 22);
    for (int month = 1; month <= 11; ++month)
        here.append(QDate(2026, month, 1).addMonths(1).addDays(-1));
    here.append(QDate(2025, 12, 31));
    EXPECT_EQ(onE(), names(here));
    // There: the last 3 days, the Sunday before this week, November's last night, and by the
    // local KeepYearly, which [Offsite] does not give, 2025's last night.
    const QList<QDate> kept = {QDate(2026, 12, 11), QDate(2026, 12, 12), QDate(2026, 12, 13),
                               QDate(2026, 12, 6),  QDate(2026, 11, 30), QDate(2025, 12, 31)};
    const QStringList folders = QDir(there).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(QDir(there + u'/' + folders.first()).entryList(QDir::Files, QDir::Name), names(kept));
}

}  // namespace
