#pragma once

#include <QString>

// The host's sectioned settings file, read and written the way the host's own platform does:
// names match without regard to case, anything missing reads as empty, and a write touches
// nothing but the one value.

// The stored value, or empty when the file, section or key is missing; at most 254 characters.
QString ReadSetting(const QString& section, const QString& key, const QString& file);

// Stores the value, creating key, section or file as needed. The file is replaced atomically,
// so a crash never leaves it half written. Returns false, the file untouched, when nothing could
// be stored, and for a value the file cannot hold as it is.
bool WriteSetting(const QString& section, const QString& key, const QString& value,
                  const QString& file);
