#pragma once

#include <QDate>
#include <QString>

#include <functional>

// Month, day and year without separators: 12042026 for 4 December 2026.
QString DateStamp(const QDate& date);

// The first name not taken among base and base with "-1" to "-249" before its extension;
// "-250" when all of those are taken, without asking.
QString PickFreeName(const QString& baseName, const std::function<bool(const QString&)>& exists);
