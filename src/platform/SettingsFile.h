#pragma once

#include "HostSettings.h"

#include <QString>

// The host's sectioned settings file, read and written the way the host's own platform does:
// names match without regard to case, anything missing reads as empty, and a write touches
// nothing but the one value. Every read comes from the run's one reading of the file.

// The stored value, or empty when the file, section or key is missing; at most 254 characters.
QString ReadSetting(const QString& section, const QString& key, const HostSettings& settings);

// Stores the value, creating key, section or file as needed, with the file's owner, group and
// mode kept. Returns false, the file untouched, when nothing could be stored, and for a value the
// file cannot hold as it is.
bool WriteSetting(const QString& section, const QString& key, const QString& value,
                  HostSettings& settings);
