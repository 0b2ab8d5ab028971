#include "Startup.h"

#include "ProgramControl.h"
#include "SharedState.h"
#include "UserInterface.h"
#include "WindowState.h"
#include "platform/SettingsFile.h"
#include "platform/SingleInstance.h"

#include <QDir>

QString RevisionCaption(const VersionNumbers& version) {
    return QStringLiteral("Rev. %1.%2.%3")
        .arg(version.major)
        .arg(version.minor)
        .arg(version.revision);
}

QString CannotRunAloneText(const QString& path) {
    return QStringLiteral(
               "The backup/restore utility cannot make sure that it runs alone: %1 is "
               "not a file of its own. Remove it, or make its folder yours alone, and "
               "start the utility again.")
        .arg(path);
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
    switch (instance.acquire()) {
        case SingleInstance::Outcome::Taken:
            break;
        case SingleInstance::Outcome::HeldByAnother:
            user.showMessage(QStringLiteral("The backup/restore utility is already running."),
                             QStringLiteral("Application error"), MessageStyle::Information);
            program.EndProgram();
        case SingleInstance::Outcome::Unsafe:
            user.showMessage(CannotRunAloneText(instance.path()),
                             QStringLiteral("Application error"), MessageStyle::Exclamation);
            program.EndProgram();
    }

    window.setEmailTabEnabled(false);
    window.centreOnScreen();
    QDir::setCurrent(program.applicationFolder());
    state.SettingsFilePath = SettingsFilePathFor(program.applicationFolder());

    const QString server =
        ReadSetting(QStringLiteral("SQLServer"), QStringLiteral("Server"), state.SettingsFilePath);
    state.IsSqlServer = !server.isEmpty();
    if (state.IsSqlServer)
        window.useSqlServerCompressOption();

    window.setRevisionCaption(RevisionCaption(version));

    const QString drive = DriveCaptionFromSetting(ReadSetting(
        QStringLiteral("Settings"), QStringLiteral("DARiduDrive"), state.SettingsFilePath));
    if (!drive.isEmpty())
        window.setDriveLetter(drive);
}

void RunClosingStep(const WindowState& window, const SharedState& state) {
    WriteSetting(QStringLiteral("Settings"), QStringLiteral("DARiduDrive"), window.driveLetter(),
                 state.SettingsFilePath);
}
