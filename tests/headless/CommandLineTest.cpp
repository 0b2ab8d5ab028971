/*
 * Checks ParseCommandLine against two tables. Each accepted line in kLines is parsed and compared
 * field by field, and it must give no usage error. Each refused line must give the exact usage
 * error text. The help text is also checked for the parts that scripts and the systemd failure
 * reporter depend on: the exit statuses 3 and 4 and the MONITOR_ variables.
 */
#include "headless/CommandLine.h"

#include "support/QtPrinters.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using Action = CommandLine::Action;

// One accepted command line with the fields the parse must yield. The fields are compared one to
// one in ReadsWhatToDo, so a field added to CommandLine and not here goes unchecked.
struct LineCase {
    const char* name;
    QStringList arguments;  // after the program's name
    Action action;
    QString drive;
    // Empty means the line chose neither --compact nor --no-compact, so the choice is left to
    // something other than the command line; compact and zip work the same way.
    std::optional<bool> compact;
    std::optional<bool> zip;
    QString archive;
    QString host;
    // Defaults to empty, so only the --fetch row has to give it; every other row leaves it out and
    // expects no fetched name.
    QString fetched = {};
};

// Lets gtest print a failing case by its name instead of the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTest, ReadsWhatToDo) {
    const LineCase& c = GetParam();
    // The program's name goes first because the table's arguments leave it out.
    const CommandLine line = ParseCommandLine(QStringList{u"vh6backup"_s} + c.arguments);
    // An accepted line must give an empty usage error; any text here means the parse refused a
    // line the table expects it to take.
    EXPECT_EQ(line.usageError, QString());
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.drive, c.drive);
    EXPECT_EQ(line.compact, c.compact);
    EXPECT_EQ(line.zip, c.zip);
    EXPECT_EQ(line.archive, c.archive);
    EXPECT_EQ(line.host, c.host);
    EXPECT_EQ(line.fetched, c.fetched);
}

// The fields are given by position: action, drive, compact, zip, archive, host, then fetched.
// Drive letters come back upper case, as in "--drive=e" giving "E" and "f" giving "F". An option's
// value can be given after "=" or as the next argument, as --verify= and --host show. The
// --report-failure value is not among the compared fields, so that row expects them all empty.
const LineCase kLines[] = {
    {"nothing opens the window", {}, Action::Window, {}, {}, {}, {}, {}},
    {"the window of another host",
     {u"--host"_s, u"/srv/vh6"_s},
     Action::Window,
     {},
     {},
     {},
     {},
     u"/srv/vh6"_s},
    {"a plain backup", {u"--backup"_s}, Action::Backup, {}, {}, {}, {}, {}},
    {"a backup with every choice",
     {u"--backup"_s, u"--drive=e"_s, u"--no-compact"_s, u"--zip"_s, u"--host=/srv/vh6"_s},
     Action::Backup,
     u"E"_s,
     false,
     true,
     {},
     u"/srv/vh6"_s},
    {"compaction asked for",
     {u"--backup"_s, u"--compact"_s, u"--no-zip"_s},
     Action::Backup,
     {},
     true,
     false,
     {},
     {}},
    {"a confirmed restore",
     {u"--restore"_s, u"E:\\VH6.zip"_s, u"--yes"_s},
     Action::Restore,
     {},
     {},
     {},
     u"E:\\VH6.zip"_s,
     {}},
    {"a verification",
     {u"--verify=/backups/VH6.zip"_s},
     Action::Verify,
     {},
     {},
     {},
     u"/backups/VH6.zip"_s,
     {}},
    {"help", {u"--help"_s}, Action::Help, {}, {}, {}, {}, {}},
    {"help, short", {u"-h"_s}, Action::Help, {}, {}, {}, {}, {}},
    {"version", {u"--version"_s}, Action::Version, {}, {}, {}, {}, {}},
    {"status",
     {u"--status"_s, u"--host"_s, u"/srv/vh6"_s},
     Action::Status,
     {},
     {},
     {},
     {},
     u"/srv/vh6"_s},
    {"test alerts", {u"--test-alerts"_s}, Action::TestAlerts, {}, {}, {}, {}, {}},
    {"offsite",
     {u"--offsite"_s, u"E:\\VH6.zip"_s},
     Action::Offsite,
     {},
     {},
     {},
     u"E:\\VH6.zip"_s,
     {}},
    {"fetch a copy to a drive",
     {u"--fetch"_s, u"VH612132026-2.zip"_s, u"--drive"_s, u"f"_s},
     Action::Fetch,
     u"F"_s,
     {},
     {},
     {},
     {},
     u"VH612132026-2.zip"_s},
    {"list", {u"--list"_s}, Action::List, {}, {}, {}, {}, {}},
    {"test a restore of the copy there", {u"--drill"_s}, Action::Drill, {}, {}, {}, {}, {}},
    {"report a failure",
     {u"--report-failure"_s, u"killed"_s},
     Action::ReportFailure,
     {},
     {},
     {},
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTest, testing::ValuesIn(kLines),
                         [](const testing::TestParamInfo<LineCase>& info) {
                             // Each instance is named from its case's name, so a failure reads as
                             // the case it came from.
                             return TestData::testName(info.param.name);
                         });

// Every refused line must give exactly this text. The eleven actions exclude one another with one
// shared message. A modifier given with the wrong action names the actions it belongs to, for
// example "--drive goes with --backup, --fetch or --forget." for --status.
TEST(CommandLine, UsageErrorsAreToldNotRun) {
    const struct {
        QStringList arguments;
        QString error;
    } cases[] = {
        {{u"--frobnicate"_s}, u"Unknown option 'frobnicate'."_s},
        {{u"--restore"_s, u"E:\\VH6.zip"_s},
         u"--restore replaces the database; add --yes to confirm it."_s},
        {{u"--backup"_s, u"--verify"_s, u"x.zip"_s},
         u"--backup, --restore, --verify, --offsite, --list, --fetch, --drill, --forget, "
         u"--status, --test-alerts, --report-failure, --move-settings and --check exclude "
         u"each other."_s},
        {{u"--status"_s, u"--test-alerts"_s},
         u"--backup, --restore, --verify, --offsite, --list, --fetch, --drill, --forget, "
         u"--status, --test-alerts, --report-failure, --move-settings and --check exclude "
         u"each other."_s},
        {{u"--status"_s, u"--drive"_s, u"E"_s},
         u"--drive goes with --backup, --fetch or --forget."_s},
        {{u"--report-failure"_s}, u"Missing value after '--report-failure'."_s},
        {{u"--backup"_s, u"--compact"_s, u"--no-compact"_s},
         u"--compact and --no-compact exclude each other."_s},
        {{u"--backup"_s, u"--zip"_s, u"--no-zip"_s}, u"--zip and --no-zip exclude each other."_s},
        {{u"--backup"_s, u"--drive"_s, u"EE"_s},
         u"--drive takes one letter from A to Z, not 'EE'."_s},
        {{u"--backup"_s, u"--drive"_s, u"1"_s},
         u"--drive takes one letter from A to Z, not '1'."_s},
        {{u"--drive"_s, u"E"_s}, u"--drive goes with --backup, --fetch or --forget."_s},
        {{u"--verify"_s, u"x.zip"_s, u"--no-compact"_s}, u"--no-compact goes with --backup."_s},
        {{u"--backup"_s, u"--yes"_s}, u"--yes goes with --restore."_s},
        {{u"--backup"_s, u"now"_s}, u"Unexpected argument 'now'."_s},
        {{u"--backup"_s, u"--drive"_s, u"E"_s, u"--drive"_s, u"F"_s},
         u"--drive is given more than once."_s},
        {{u"--verify"_s}, u"Missing value after '--verify'."_s},
        {{u"--backup"_s, u"--host="_s}, u"--host needs a folder."_s},
        {{u"--check"_s, u"--move-settings"_s},
         u"--backup, --restore, --verify, --offsite, --list, --fetch, --drill, --forget, "
         u"--status, --test-alerts, --report-failure, --move-settings and --check exclude "
         u"each other."_s},
        {{u"--list"_s, u"--drill"_s},
         u"--backup, --restore, --verify, --offsite, --list, --fetch, --drill, --forget, "
         u"--status, --test-alerts, --report-failure, --move-settings and --check exclude "
         u"each other."_s},
        {{u"--fetch"_s, u"../VH612132026.zip"_s},
         u"--fetch takes the name of a backup there, as --list shows it, not "
         u"'../VH612132026.zip'."_s},
        {{u"--drill"_s, u"--drive"_s, u"E"_s},
         u"--drive goes with --backup, --fetch or --forget."_s},
        {{u"--backup"_s, u"--json"_s}, u"--json goes with --status."_s},
        {{u"--backup"_s, u"--dry-run"_s}, u"--dry-run goes with --forget."_s},
    };
    for (const auto& c : cases) {
        // On a failure, the trace shows which argument line gave the wrong error.
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const CommandLine line = ParseCommandLine(QStringList{u"vh6backup"_s} + c.arguments);
        EXPECT_EQ(line.usageError, c.error);
    }
    // Checks that the help names --restore's value as <ARCHIVE>.
    EXPECT_TRUE(CommandLineHelp().contains(u"--restore <ARCHIVE>"_s));
    // Scripts and monitors read the exit statuses, and the failure reporter its environment.
    for (const QString& said :
         {u"\n  3  another run of the utility works on this host folder\n"_s,
          u"\n  4  the backup is made and good, and its off-site copy failed\n"_s,
          u"MONITOR_EXIT_CODE and MONITOR_EXIT_STATUS"_s})
        EXPECT_TRUE(CommandLineHelp().contains(said)) << said.toStdString();
}

}  // namespace
