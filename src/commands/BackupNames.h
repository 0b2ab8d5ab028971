#pragma once

#include <QDate>
#include <QString>

#include <functional>
#include <optional>

// Month, day and year without separators: 12042026 for 4 December 2026.
QString DateStamp(const QDate& date);

// The name after the highest one taken among base and base with "-1" to "-250" before its
// extension, so that a new backup never sorts below an older one of the same day and a gap is
// never filled again; base itself when none is taken, nothing when "-250" is.
std::optional<QString> PickFreeName(const QString& baseName,
                                    const std::function<bool(const QString&)>& exists);
