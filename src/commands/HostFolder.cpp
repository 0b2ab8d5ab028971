#include "HostFolder.h"

#include "SharedState.h"
#include "UserInterface.h"

#include <QFileInfo>
#include <QSettings>

namespace {

const QString kKey = QStringLiteral("HostFolder");

}  // namespace

bool IsInstalledProgramFolder(const QString& folder) {
    static const QStringList installed = {
        QStringLiteral("/usr/bin"), QStringLiteral("/usr/lib/vh6backup"),
        QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/local/lib/vh6backup")};
    return installed.contains(QFileInfo(folder).absoluteFilePath());
}

std::optional<QString> FindHostFolder(const QString& given, const QString& startFolder,
                                      UserInterface& user) {
    if (!given.isEmpty())
        return QFileInfo(given).absoluteFilePath();
    // A copy of the program, or a link to it, serves the folder it lies in, settings file or
    // not: a missing one reads as empty, and the window writes it when it closes.
    if (!IsInstalledProgramFolder(startFolder) || HoldsSettingsFile(startFolder))
        return startFolder;
    QSettings remembered(QStringLiteral("vh6backup"), QStringLiteral("vh6backup"));
    const QString before = remembered.value(kKey).toString();
    if (HoldsSettingsFile(before))
        return before;
    // Started from the menu: which Varnholt installation, asked once.
    QString start = QFileInfo(before).isDir() ? before : QString();
    for (;;) {
        const std::optional<QString> chosen = user.chooseFolder(
            QStringLiteral("Choose the folder of the Varnholt installation"), start);
        if (!chosen)
            return std::nullopt;
        if (HoldsSettingsFile(*chosen)) {
            remembered.setValue(kKey, *chosen);
            remembered.sync();
            return *chosen;
        }
        user.showMessage(QStringLiteral("There is no settings file WQUENLO.INI in %1. Please "
                                        "choose the folder in which Varnholt is installed.")
                             .arg(*chosen),
                         QStringLiteral("Not a Varnholt folder"),
                         MessageStyle::Ok | MessageStyle::Exclamation);
        start = *chosen;
    }
}
