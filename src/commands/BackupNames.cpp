/*
 * Builds the date part of backup names and picks the next free counter-suffixed name after the
 * highest one taken.
 */
#include "BackupNames.h"

namespace {

constexpr int kLastCounter = 250;

}  // namespace

// Month and day are padded to two digits and the year is written as it is, so 5 March 2026 gives
// 03052026.
QString DateStamp(const QDate& date) {
    return QStringLiteral("%1%2%3")
        .arg(date.month(), 2, 10, QChar(u'0'))
        .arg(date.day(), 2, 10, QChar(u'0'))
        .arg(date.year());
}

std::optional<QString> PickFreeName(const QString& baseName,
                                    const std::function<bool(const QString&)>& exists) {
    // The extension starts at the last dot; a name without a dot gets the counter at its end.
    const qsizetype dot = baseName.lastIndexOf(u'.');
    const QString stem = dot < 0 ? baseName : baseName.left(dot);
    const QString extension = dot < 0 ? QString() : baseName.mid(dot);
    const auto named = [&](int counter) {
        return counter == 0 ? baseName : stem + u'-' + QString::number(counter) + extension;
    };
    int highest = -1;
    // Scanning down from 250 stops at the first taken name, which is the highest. With base.zip
    // and base-3.zip taken, this returns base-4.zip and leaves -1 and -2 free. With none taken,
    // highest stays -1 and counter 0 yields the base itself.
    for (int counter = kLastCounter; counter >= 0 && highest < 0; --counter) {
        if (exists(named(counter)))
            highest = counter;
    }
    if (highest >= kLastCounter)
        return std::nullopt;
    return named(highest + 1);
}
