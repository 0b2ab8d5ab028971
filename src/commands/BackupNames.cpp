#include "BackupNames.h"

namespace {

constexpr int kLastTestedCounter = 249;
constexpr int kLastCounter = 250;

}  // namespace

QString DateStamp(const QDate& date) {
    return QStringLiteral("%1%2%3")
        .arg(date.month(), 2, 10, QChar(u'0'))
        .arg(date.day(), 2, 10, QChar(u'0'))
        .arg(date.year());
}

QString PickFreeName(const QString& baseName, const std::function<bool(const QString&)>& exists) {
    if (!exists(baseName))
        return baseName;
    const qsizetype dot = baseName.lastIndexOf(u'.');
    const QString stem = dot < 0 ? baseName : baseName.left(dot);
    const QString extension = dot < 0 ? QString() : baseName.mid(dot);
    for (int counter = 1; counter <= kLastTestedCounter; ++counter) {
        const QString candidate = stem + u'-' + QString::number(counter) + extension;
        if (!exists(candidate))
            return candidate;
    }
    return stem + u'-' + QString::number(kLastCounter) + extension;
}
