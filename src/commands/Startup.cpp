/*
 * Start-up and closing for the window: RunStartup takes the single-instance lock and ends the
 * program where another run holds it or the lock cannot be trusted; then it centres the window,
 * makes the program folder current, reads the settings, switches to the SQL Server layout when
 * [SQLServer] Server is set, and shows the revision and remembered drive. RunClosingStep writes
 * the drive letter back. CannotRunAloneText turns the lock's exposure into a message that gives
 * the command to run, and DriveCaptionFromSetting turns the stored drive into its caption.
 */
#include "Startup.h"

#include "ProgramControl.h"
#include "SharedState.h"
#include "UserInterface.h"
#include "WindowState.h"
#include "platform/OpenFiles.h"
#include "platform/OwnFiles.h"
#include "platform/SettingsFile.h"
#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

QString RevisionCaption(const VersionNumbers& version) {
    return QStringLiteral("Rev. %1.%2.%3")
        .arg(version.major)
        .arg(version.minor)
        .arg(version.revision);
}

QString CannotRunAloneText(const SingleInstance& lock) {
    // Each known exposure returns its own text; None, and any value not listed, falls through to
    // the general text after the switch.
    switch (lock.exposure()) {
        case SingleInstance::Exposure::OpenToOthers:
            return QStringLiteral(
                       "The backup/restore utility cannot make sure that it runs alone: every "
                       "user may open %1, and so hold it. Run chmod o-rw %1 and start the utility "
                       "again.")
                .arg(lock.path());
        case SingleInstance::Exposure::HeldWhileOpen:
            return QStringLiteral(
                       "The backup/restore utility cannot make sure that it runs alone: every "
                       "user could open %1, and a process holds it. It is closed to others now: "
                       "remove it (rm %1) and start the utility again.")
                .arg(lock.path());
        case SingleInstance::Exposure::OpenThroughAcl:
            return QStringLiteral(
                       "The backup/restore utility cannot make sure that it runs alone: an ACL "
                       "lets others open %1, and so hold it: %2. Run setfacl -b %1 and start the "
                       "utility again.")
                .arg(lock.path(), DescribeOthers(lock.others()));
        // The command names the owner and group of the lock's folder, read with stat; where stat
        // fails the words ACCOUNT and GROUP stand in their place.
        case SingleInstance::Exposure::CannotOpen: {
            // The host folder's lock file, made once for the account and group that share it.
            const QFileInfo folder(QFileInfo(lock.path()).absolutePath());
            const QString made = folder.absoluteFilePath() + QStringLiteral("/.vh6backup.lock");
            struct stat st {};
            const bool known = ::stat(QFile::encodeName(folder.absoluteFilePath()).constData(),
                                      &st) == 0;
            return QStringLiteral(
                       "The backup/restore utility cannot make sure that it runs alone: it may "
                       "not open %1, and it has no folder of its own to hold a lock in. Run "
                       "install -m 0660 -o %2 -g %3 /dev/null %4 as root and start the utility "
                       "again.")
                .arg(lock.path(), known ? UserName(st.st_uid) : QStringLiteral("ACCOUNT"),
                     known ? GroupName(st.st_gid) : QStringLiteral("GROUP"), made);
        }
        case SingleInstance::Exposure::None:
            break;
    }
    return QStringLiteral(
               "The backup/restore utility cannot make sure that it runs alone: %1 is "
               "not a file of its own. Remove it, or make its folder yours alone, and "
               "start the utility again.")
        .arg(lock.path());
}

QString DriveCaptionFromSetting(const QString& stored) {
    if (stored.isEmpty())
        return {};
    // One character as the user sees it: a surrogate pair stays whole.
    const qsizetype length =
        stored.size() >= 2 && stored[0].isHighSurrogate() && stored[1].isLowSurrogate() ? 2 : 1;
    return stored.left(length).toUpper();
}

void RunStartup(WindowState& window, UserInterface& user, const ProgramControl& program,
                SharedState& state, SingleInstance& instance, const VersionNumbers& version) {
    // Only Taken carries on to set up the window; the other outcomes show a message and end the
    // program.
    switch (instance.acquire()) {
        case SingleInstance::Outcome::Taken:
            break;
        case SingleInstance::Outcome::HeldByAnother:
            // Who holds it, where there is room to say so: a scheduled run's log.
            for (const QString& holder : HoldersOf(instance.path()))
                user.detail(QStringLiteral("Cause: %1 holds %2.").arg(holder, instance.path()),
                            LineKind::Cause);
            user.showMessage(QStringLiteral("The backup/restore utility is already running."),
                             QStringLiteral("Application error"), MessageStyle::Information);
            program.EndProgram();
        case SingleInstance::Outcome::Unsafe:
            user.showMessage(CannotRunAloneText(instance), QStringLiteral("Application error"),
                             MessageStyle::Exclamation);
            program.EndProgram();
    }

    window.setEmailTabEnabled(false);
    window.centreOnScreen();
    // The working folder becomes the program's folder before the settings are entered, so relative
    // paths resolve there.
    QDir::setCurrent(program.applicationFolder());
    EnterSettingsFile(state, program.applicationFolder());

    const QString server =
        ReadSetting(QStringLiteral("SQLServer"), QStringLiteral("Server"), state.Settings);
    state.IsSqlServer = !server.isEmpty();
    if (state.IsSqlServer)
        window.useSqlServerCompressOption();

    window.setRevisionCaption(RevisionCaption(version));

    // With nothing stored, the window keeps the drive letter it already shows.
    const QString drive = DriveCaptionFromSetting(
        ReadSetting(QStringLiteral("Settings"), QStringLiteral("DARiduDrive"), state.Settings));
    if (!drive.isEmpty())
        window.setDriveLetter(drive);
}

// A run that read the settings once writes into that reading; otherwise the file is read anew, so
// the drive letter goes into the file as it stands at closing.
void RunClosingStep(const WindowState& window, SharedState& state) {
    // The window may have stood open for hours: the value goes into the file as it is now.
    if (!state.SettingsReadOnce)
        state.Settings = HostSettings::readOrEmpty(state.SettingsFilePath);
    WriteSetting(QStringLiteral("Settings"), QStringLiteral("DARiduDrive"), window.driveLetter(),
                 state.Settings);
}
