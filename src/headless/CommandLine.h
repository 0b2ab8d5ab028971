#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the program was asked to do on its command line.
struct CommandLine {
    enum class Action {
        Window,
        Backup,
        Restore,
        Verify,
        Offsite,
        List,
        Fetch,
        Drill,
        Forget,
        Status,
        TestAlerts,
        ReportFailure,
        MoveSettings,
        Check,
        Help,
        Version
    };

    Action action = Action::Window;
    QString host;                 // the host folder; empty: the folder the program lies in
    QString drive;                // --drive: the backup drive's letter, upper case
    std::optional<bool> compact;  // --compact, --no-compact
    std::optional<bool> zip;      // --zip, --no-zip
    QString archive;              // of --restore, --verify and --offsite
    QString fetched;              // of --fetch: a name there
    bool json = false;            // --status --json: for machines
    bool dryRun = false;          // --forget --dry-run: tell, remove nothing
    bool unsealed = false;        // --unsealed: restore or fetch an archive that is not sealed
    QString report;               // of --report-failure
    QString usageError;           // not empty: the line cannot be run
};

// Reads the arguments (the program's name first) in the GNU manner.
CommandLine ParseCommandLine(const QStringList& arguments);

// The options, as --help lists them.
QString CommandLineHelp();

// Exit statuses of a run without the window.
namespace ExitStatus {
constexpr int Success = 0;
constexpr int Failed = 1;
constexpr int Usage = 2;
constexpr int AlreadyRunning = 3;
constexpr int OffsiteFailed = 4;  // the local backup is good, its off-site copy failed
}  // namespace ExitStatus
