#include "HostFolder.h"

#include "SharedState.h"
#include "UserInterface.h"

#include <QFileInfo>
#include <QSettings>

namespace {

const QString kKey = QStringLiteral("HostFolder");

}  // namespace

std::optional<QString> FindHostFolder(const QString& given, const QString& startFolder,
                                      UserInterface& user) {
    if (!given.isEmpty())
        return QFileInfo(given).absoluteFilePath();
    if (HoldsSettingsFile(startFolder))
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
