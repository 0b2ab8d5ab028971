/*
 * Applies retention without a backup. run checks that the window's drive exists. forgetHere then
 * handles both backup kinds there, and the off-site copies follow where wanted. The result is
 * reported as a count. Removal::Told makes it a dry run in which each removal is only listed.
 */
#include "ForgetCommand.h"

#include "commands/EnterCommand.h"
#include "commands/SettingsCheck.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/WindowState.h"
#include "platform/DriveMap.h"

#include <QDir>

void ForgetCommand::run(OffsiteCopy::Removal removal) {
    EnterCommand(m, QStringLiteral("Forget"));
    const KeepRules rules = RetentionRules(m.state.Settings);
    const QString title = QStringLiteral("Retention applied");
    const QString root = m.window.driveLetter() + QStringLiteral(":\\");
    // A missing drive ends the command before anything is touched, and the outcome is not marked
    // succeeded.
    if (!QDir(m.drives.toNative(root)).exists()) {
        m.user.showMessage(QStringLiteral("%1 is no drive here: nothing was removed.").arg(root),
                           QStringLiteral("Retention failed"),
                           MessageStyle::Ok | MessageStyle::Exclamation);
        return;
    }
    const int here = forgetHere(rules, removal);
    std::optional<QString> unreachable;
    // Off-site copies are handled only when a remote is set. If they cannot be reached, the local
    // removals already made stand and the run does not succeed.
    if (m_copy.wanted())
        unreachable = m_copy.forgetThere(removal);
    if (unreachable) {
        m.user.showMessage(
            QStringLiteral("The copies in %1 could not be reached: %2. On %3 nothing more was "
                           "changed than the lines above say.")
                .arg(m_copy.remote(), *unreachable, root),
            QStringLiteral("Retention failed"), MessageStyle::Ok | MessageStyle::Exclamation);
        return;
    }
    m.state.Outcome.succeeded = true;
    const QString rulesSaid =
        rules.keepsAll() ? QStringLiteral("no rule is set, all are kept") : rules.text();
    const QString counted = BackupsCounted(here);
    // The verb follows the count, so here == 1 reads "was" and any other count reads "were".
    m.user.showMessage(
        removal == OffsiteCopy::Removal::Told
            ? QStringLiteral("%1 on %2 would be removed (%3): a dry run, nothing "
                             "was removed.")
                  .arg(counted, root, rulesSaid)
            : QStringLiteral("%1 on %2 %3 removed (%4).")
                  .arg(counted, root, here == 1 ? QStringLiteral("was") : QStringLiteral("were"),
                       rulesSaid),
        title, MessageStyle::Ok | MessageStyle::Information);
}

int ForgetCommand::forgetHere(const KeepRules& rules, OffsiteCopy::Removal removal) {
    const QString root = m.window.driveLetter() + QStringLiteral(":\\");
    const QString folder = m.drives.toNative(root);
    int count = 0;
    for (BackupKind kind : {BackupKind::FileDatabase, BackupKind::SqlServer}) {
        // In a dry run, each name OldBackups picks is told and counted, with no just-made files
        // and ranked by name.
        if (removal == OffsiteCopy::Removal::Told) {
            const QStringList names =
                QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
            for (const QString& name : OldBackups(names, kind, rules, {}, Ranked::ByName)) {
                m.user.detail(
                    QStringLiteral("Would be removed: %1 (%2)").arg(root + name, rules.text()));
                ++count;
            }
            continue;
        }
        // The real count is how much Outcome.removed grew across the call: 3 before and 5 after
        // adds 2.
        const qsizetype before = m.state.Outcome.removed.size();
        KeepNewestBackups(m, m.window.driveLetter(), kind, {});
        count += int(m.state.Outcome.removed.size() - before);
    }
    return count;
}
