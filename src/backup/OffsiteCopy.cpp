#include "OffsiteCopy.h"

#include "commands/EnterCommand.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/WindowState.h"
#include "platform/DriveMap.h"
#include "platform/FileNames.h"
#include "platform/SettingsFile.h"

#include <QFileInfo>

#include <algorithm>

namespace {

QString setting(const QString& key, const QString& file) {
    return ReadSetting(QStringLiteral("Offsite"), key, file).trimmed();
}

}  // namespace

OffsiteSettings OffsiteSettings::read(const QString& settingsFile) {
    OffsiteSettings s;
    s.remote = setting(QStringLiteral("Remote"), settingsFile);
    s.config = setting(QStringLiteral("Config"), settingsFile);
    s.bandwidthLimit = setting(QStringLiteral("BwLimit"), settingsFile);
    bool number = false;
    const int keep = setting(QStringLiteral("Keep"), settingsFile).toInt(&number);
    s.keep = number ? std::max(keep, 0) : KeptBackups(settingsFile);
    return s;
}

bool OffsiteCopy::wanted() const {
    return !remote().isEmpty();
}

QString OffsiteCopy::remote() const {
    return OffsiteSettings::read(m.state.SettingsFilePath).remote;
}

std::optional<QString> OffsiteCopy::send(const QString& archive, BackupKind kind) {
    const OffsiteSettings settings = OffsiteSettings::read(m.state.SettingsFilePath);
    // A setting is a value, never an option of the transport, nor a place on this computer.
    if (!settings.remote.contains(u':') || settings.remote.startsWith(u'-'))
        return QStringLiteral("Remote=%1 in [Offsite] names no remote (remote:folder)")
            .arg(settings.remote);
    if (settings.bandwidthLimit.startsWith(u'-'))
        return QStringLiteral("BwLimit=%1 in [Offsite] is no bandwidth")
            .arg(settings.bandwidthLimit);
    m_store.setOptions({settings.config, settings.bandwidthLimit});

    const QString file = m.drives.toNative(archive);
    const QString name = QFileInfo(file).fileName();
    m.window.setProgress(0);
    if (Result<void> sent =
            m_store.send(file, settings.remote, name,
                         [this](int percent) { m.window.setProgress(float(percent)); });
        !sent)
        return sent.failure().description;
    if (Result<void> same = m_store.check(file, settings.remote, name); !same)
        return QStringLiteral("the check of the copy there failed: ") + same.failure().description;
    m.window.setProgress(100);
    if (settings.keep > 0) {
        const Result<QStringList> there = m_store.list(settings.remote);
        if (!there)
            return there.failure().description;
        for (const QString& old : OldBackups(*there, kind, settings.keep, {name})) {
            if (Result<void> removed = m_store.remove(settings.remote, old); !removed)
                m.user.remark(QStringLiteral("The old off-site backup %1 could not be removed: %2")
                                  .arg(old, removed.failure().description));
        }
    }
    return std::nullopt;
}

void OffsiteCopy::tellFailure(const QString& archive, const QString& why) {
    m.user.showMessage(
        QStringLiteral("Your backup %1 was made and checked, and it is good. Its off-site copy to "
                       "%2 failed: %3. Send it again with vh6backup --offsite %1.")
            .arg(archive, remote(), why),
        failureTitle(), MessageStyle::Ok | MessageStyle::Exclamation);
}

void OffsiteCommand::run(const QString& archive) {
    EnterCommand(m, QStringLiteral("Offsite"));
    const QString shown = m.drives.toDrivePath(archive);
    if (!m_copy.wanted()) {
        m.user.showMessage(QStringLiteral("No off-site copy is set up: [Offsite] in the settings "
                                          "file names no Remote."),
                           OffsiteCopy::failureTitle(),
                           MessageStyle::Ok | MessageStyle::Exclamation);
        return;
    }
    const BackupKind kind = QFileInfo(archive).fileName().startsWith(QStringLiteral("VH6SQL"))
                                ? BackupKind::SqlServer
                                : BackupKind::FileDatabase;
    BusyPointer busy(m.user);
    const std::optional<QString> failed = m_copy.send(shown, kind);
    busy.restore();
    if (failed) {
        m.user.showMessage(QStringLiteral("The off-site copy of %1 to %2 failed: %3.")
                               .arg(shown, m_copy.remote(), *failed),
                           OffsiteCopy::failureTitle(),
                           MessageStyle::Ok | MessageStyle::Exclamation);
        return;
    }
    m.user.showMessage(
        QStringLiteral("%1 was copied to %2 and checked there.").arg(shown, m_copy.remote()),
        QStringLiteral("Off-site copy successful"), MessageStyle::Ok | MessageStyle::Information);
}
