/*
 * Parses the utility's command line into a CommandLine and builds its help text from one set of
 * option definitions. ParseCommandLine checks QCommandLineParser's result against its own rules in
 * a fixed order: no positional arguments, single-valued options given at most once, help and
 * version, at most one action, modifiers only with their action, excluding pairs, the drive
 * letter, and each action's argument. The first broken rule sets usageError and returns at once,
 * leaving the later fields unfilled. CommandLineHelp renders help from the same Options, so help
 * and parsing cannot drift apart.
 */
#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace {

// Every option the utility accepts. The third constructor argument names a value the option takes,
// and help shows that name, such as X or ARCHIVE.
struct Options {
    QCommandLineOption backup{QStringLiteral("backup"),
                              QStringLiteral("Back the database up, as the backup button does.")};
    QCommandLineOption drive{QStringLiteral("drive"),
                             QStringLiteral("The backup drive (default: the one the window "
                                            "shows)."),
                             QStringLiteral("X")};
    QCommandLineOption compact{QStringLiteral("compact"),
                               QStringLiteral("Compact and check the file database first.")};
    QCommandLineOption noCompact{QStringLiteral("no-compact"),
                                 QStringLiteral("Archive the file database as it is.")};
    QCommandLineOption zip{QStringLiteral("zip"),
                           QStringLiteral("Zip the SQL Server backup file as well.")};
    QCommandLineOption noZip{QStringLiteral("no-zip"),
                             QStringLiteral("Leave the SQL Server backup file unzipped.")};
    QCommandLineOption restore{QStringLiteral("restore"),
                               QStringLiteral("Restore the database from ARCHIVE, replacing it "
                                              "(needs --yes)."),
                               QStringLiteral("ARCHIVE")};
    QCommandLineOption yes{QStringLiteral("yes"),
                           QStringLiteral("Answer yes to both questions of a restore.")};
    QCommandLineOption verify{QStringLiteral("verify"),
                              QStringLiteral("Check that ARCHIVE is whole and holds a sound "
                                             "database."),
                              QStringLiteral("ARCHIVE")};
    QCommandLineOption offsite{QStringLiteral("offsite"),
                               QStringLiteral("Send ARCHIVE off-site again, check it there and "
                                              "keep [Offsite] Keep of its kind there."),
                               QStringLiteral("ARCHIVE")};
    QCommandLineOption list{QStringLiteral("list"),
                            QStringLiteral("List the backups on the drives and there, and whether "
                                           "each was verified or matches its copy here.")};
    QCommandLineOption fetch{QStringLiteral("fetch"),
                             QStringLiteral("Bring the backup NAME from there to the drive's root "
                                            "(--drive), checked and verified, for --restore."),
                             QStringLiteral("NAME")};
    QCommandLineOption drill{QStringLiteral("drill"),
                             QStringLiteral("Fetch the newest backup there into a private folder, "
                                            "verify it, and remove it.")};
    QCommandLineOption forget{QStringLiteral("forget"),
                              QStringLiteral("Apply the retention rules on the drive (--drive) "
                                             "and there, without a backup.")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"),
                              QStringLiteral("With --forget: list what would be removed, and "
                                             "remove nothing.")};
    QCommandLineOption status{QStringLiteral("status"),
                              QStringLiteral("Show the last runs and the last good backup; exit 1 "
                                             "when that is older than MaxAgeHours.")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("With --status: one JSON object, for monitoring "
                                           "systems.")};
    QCommandLineOption testAlerts{QStringLiteral("test-alerts"),
                                  QStringLiteral("Send a test through every alert channel that "
                                                 "is configured.")};
    QCommandLineOption reportFailure{QStringLiteral("report-failure"),
                                     QStringLiteral("Alert and record that a run failed without "
                                                    "saying so itself (for systemd's "
                                                    "OnFailure=)."),
                                     QStringLiteral("TEXT")};
    QCommandLineOption unsealed{QStringLiteral("unsealed"),
                                QStringLiteral("With --restore or --fetch where backups are "
                                               "encrypted: take an archive that is not.")};
    QCommandLineOption moveSettings{QStringLiteral("move-settings"),
                                    QStringLiteral("As root: move what only the administrator "
                                                   "decides out of WQUENLO.INI into the "
                                                   "administrator's file, with RunAs= the host's "
                                                   "account.")};
    QCommandLineOption check{QStringLiteral("check"),
                             QStringLiteral("Print the settings in force, where each comes from, "
                                            "the account the runs work as and what the "
                                            "retention rules keep; change nothing.")};
    QCommandLineOption host{QStringLiteral("host"),
                            QStringLiteral("The host folder (default: the folder of the path "
                                           "the program was started by, a link's included)."),
                            QStringLiteral("DIR")};
    // Both -h and --help set this option; messages that name an option use the last of its names.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show these options.")};
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Show the version.")};

    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(
            QStringLiteral("Backs up and restores the Varnholt 6.0 database. Without an action "
                           "it opens the window."));
        // The list order is the order help shows. An option left out of it is unknown to the
        // parser, and parse() fails on it.
        for (const QCommandLineOption* option :
             {&backup,   &drive,  &compact, &noCompact,  &zip,           &noZip,        &restore,
              &yes,      &verify, &offsite, &list,       &fetch,         &drill,        &forget,
              &dryRun,   &status, &json,    &testAlerts, &reportFailure, &moveSettings, &check,
              &unsealed, &host,   &help,    &version})
            parser.addOption(*option);
    }
};

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    const Options o;
    QCommandLineParser parser;
    o.addTo(parser);
    CommandLine line;
    // parse() fails on an unknown option or a missing value, and errorText says which.
    if (!parser.parse(arguments)) {
        line.usageError = parser.errorText();
        return line;
    }
    // Only the first stray argument is named.
    if (!parser.positionalArguments().isEmpty()) {
        line.usageError =
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return line;
    }
    // The parser accepts repeats and values() returns each of them, so "--drive E --drive F" fails
    // here with "--drive is given more than once."
    for (const QCommandLineOption* once :
         {&o.drive, &o.restore, &o.verify, &o.offsite, &o.fetch, &o.reportFailure, &o.host}) {
        if (parser.values(*once).size() > 1) {
            line.usageError =
                QStringLiteral("--%1 is given more than once.").arg(once->names().constLast());
            return line;
        }
    }
    // These come after the repeat check but before any other rule, so "--backup --verify x --help"
    // gives Help.
    if (parser.isSet(o.help)) {
        line.action = CommandLine::Action::Help;
        return line;
    }
    if (parser.isSet(o.version)) {
        line.action = CommandLine::Action::Version;
        return line;
    }

    // Each action set adds one. With none, line.action keeps its default, which the description
    // ties to opening the window.
    const int actions =
        int(parser.isSet(o.backup)) + int(parser.isSet(o.restore)) + int(parser.isSet(o.verify)) +
        int(parser.isSet(o.offsite)) + int(parser.isSet(o.list)) + int(parser.isSet(o.fetch)) +
        int(parser.isSet(o.drill)) + int(parser.isSet(o.forget)) + int(parser.isSet(o.status)) +
        int(parser.isSet(o.testAlerts)) + int(parser.isSet(o.reportFailure)) +
        int(parser.isSet(o.moveSettings)) + int(parser.isSet(o.check));
    if (actions > 1) {
        line.usageError = QStringLiteral(
            "--backup, --restore, --verify, --offsite, --list, --fetch, --drill, --forget, "
            "--status, --test-alerts, --report-failure, --move-settings and --check exclude "
            "each other.");
        return line;
    }
    line.host = parser.value(o.host);
    // "--host=" is set but empty, and is refused.
    if (parser.isSet(o.host) && line.host.isEmpty()) {
        line.usageError = QStringLiteral("--host needs a folder.");
        return line;
    }
    // Since at most one action is set, the order of this chain decides nothing.
    if (parser.isSet(o.backup))
        line.action = CommandLine::Action::Backup;
    else if (parser.isSet(o.restore))
        line.action = CommandLine::Action::Restore;
    else if (parser.isSet(o.verify))
        line.action = CommandLine::Action::Verify;
    else if (parser.isSet(o.offsite))
        line.action = CommandLine::Action::Offsite;
    else if (parser.isSet(o.list))
        line.action = CommandLine::Action::List;
    else if (parser.isSet(o.fetch))
        line.action = CommandLine::Action::Fetch;
    else if (parser.isSet(o.drill))
        line.action = CommandLine::Action::Drill;
    else if (parser.isSet(o.forget))
        line.action = CommandLine::Action::Forget;
    else if (parser.isSet(o.status))
        line.action = CommandLine::Action::Status;
    else if (parser.isSet(o.testAlerts))
        line.action = CommandLine::Action::TestAlerts;
    else if (parser.isSet(o.reportFailure))
        line.action = CommandLine::Action::ReportFailure;
    else if (parser.isSet(o.moveSettings))
        line.action = CommandLine::Action::MoveSettings;
    else if (parser.isSet(o.check))
        line.action = CommandLine::Action::Check;
    // An unset option gives an empty value.
    line.report = parser.value(o.reportFailure);

    const bool backup = line.action == CommandLine::Action::Backup;
    // --drive is allowed only with backup, fetch or forget.
    if (parser.isSet(o.drive) && !backup && line.action != CommandLine::Action::Fetch &&
        line.action != CommandLine::Action::Forget) {
        line.usageError = QStringLiteral("--drive goes with --backup, --fetch or --forget.");
        return line;
    }
    // The four compact and zip switches are allowed only with --backup.
    for (const QCommandLineOption* option : {&o.compact, &o.noCompact, &o.zip, &o.noZip}) {
        if (parser.isSet(*option) && !backup) {
            line.usageError =
                QStringLiteral("--%1 goes with --backup.").arg(option->names().constLast());
            return line;
        }
    }
    if (parser.isSet(o.json) && line.action != CommandLine::Action::Status) {
        line.usageError = QStringLiteral("--json goes with --status.");
        return line;
    }
    line.json = parser.isSet(o.json);
    if (parser.isSet(o.dryRun) && line.action != CommandLine::Action::Forget) {
        line.usageError = QStringLiteral("--dry-run goes with --forget.");
        return line;
    }
    line.dryRun = parser.isSet(o.dryRun);
    if (parser.isSet(o.unsealed) && line.action != CommandLine::Action::Restore &&
        line.action != CommandLine::Action::Fetch) {
        line.usageError = QStringLiteral("--unsealed goes with --restore or --fetch.");
        return line;
    }
    line.unsealed = parser.isSet(o.unsealed);
    if (parser.isSet(o.yes) && line.action != CommandLine::Action::Restore) {
        line.usageError = QStringLiteral("--yes goes with --restore.");
        return line;
    }
    if (parser.isSet(o.compact) && parser.isSet(o.noCompact)) {
        line.usageError = QStringLiteral("--compact and --no-compact exclude each other.");
        return line;
    }
    if (parser.isSet(o.zip) && parser.isSet(o.noZip)) {
        line.usageError = QStringLiteral("--zip and --no-zip exclude each other.");
        return line;
    }
    // line.compact is left untouched unless one of the pair was given; --no-compact sets it to
    // false.
    if (parser.isSet(o.compact) || parser.isSet(o.noCompact))
        line.compact = parser.isSet(o.compact);
    // As with compact, so --zip sets true and --no-zip false.
    if (parser.isSet(o.zip) || parser.isSet(o.noZip))
        line.zip = parser.isSet(o.zip);

    if (parser.isSet(o.drive)) {
        // Upper-casing makes "e" valid as "E"; "EF", "1" and an empty value are refused, and the
        // message shows the value as given.
        const QString drive = parser.value(o.drive).toUpper();
        if (drive.size() != 1 || drive[0] < u'A' || drive[0] > u'Z') {
            line.usageError = QStringLiteral("--drive takes one letter from A to Z, not '%1'.")
                                  .arg(parser.value(o.drive));
            return line;
        }
        line.drive = drive;
    }

    if (line.action == CommandLine::Action::Restore) {
        line.archive = parser.value(o.restore);
        // A restore replaces the database: the command line must say so.
        if (!parser.isSet(o.yes)) {
            line.usageError = QStringLiteral(
                "--restore replaces the database; add --yes "
                "to confirm it.");
            return line;
        }
    } else if (line.action == CommandLine::Action::Verify) {
        line.archive = parser.value(o.verify);
    } else if (line.action == CommandLine::Action::Offsite) {
        line.archive = parser.value(o.offsite);
    } else if (line.action == CommandLine::Action::Fetch) {
        line.fetched = parser.value(o.fetch);
        // A name there, never a path: it is looked up among the copies of this host folder.
        if (line.fetched.isEmpty() || line.fetched.contains(u'/') || line.fetched.contains(u'\\')) {
            line.usageError = QStringLiteral(
                                  "--fetch takes the name of a backup there, as "
                                  "--list shows it, not '%1'.")
                                  .arg(line.fetched);
            return line;
        }
    }
    // A value given empty, as in "--verify=", is refused here.
    if ((line.action == CommandLine::Action::Restore ||
         line.action == CommandLine::Action::Verify ||
         line.action == CommandLine::Action::Offsite) &&
        line.archive.isEmpty()) {
        line.usageError = QStringLiteral("Name the archive.");
        return line;
    }
    return line;
}

// A fresh Options is built so that help lists exactly the options ParseCommandLine accepts; the
// exit statuses and the --report-failure environment are appended as fixed text.
QString CommandLineHelp() {
    const Options o;
    QCommandLineParser parser;
    o.addTo(parser);
    return parser.helpText() +
           QStringLiteral(
               "\nExit status:\n"
               "  0  success\n"
               "  1  the operation failed (or --status: the last good backup, or its off-site\n"
               "     copy, is older than MaxAgeHours, or no good restore test is younger than\n"
               "     [Offsite] DrillDays; or --list: the copies there cannot be listed)\n"
               "  2  a usage error: an unknown option, a host folder without WQUENLO.INI, a\n"
               "     setting that cannot be read, no desktop session for the window\n"
               "  3  another run of the utility works on this host folder\n"
               "  4  the backup is made and good, and its off-site copy failed\n"
               "\n--report-failure TEXT reads what systemd's OnFailure= passes in its\n"
               "environment: MONITOR_EXIT_CODE and MONITOR_EXIT_STATUS (a run that exited with\n"
               "status 1, 3 or 4 has told of itself, and nothing more is sent; one refused\n"
               "with 2 before it began may have had no channel, and is told),\n"
               "MONITOR_SERVICE_RESULT and MONITOR_UNIT.\n");
}
