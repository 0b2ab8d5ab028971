#pragma once

#include <QString>
#include "platform/HostSettings.h"

#include <optional>

// Why a value in the host's settings file cannot be read as the utility reads it, naming the
// file, section, key and value; nothing when every value it reads says something. A value taken
// silently as something else would change what a run does without a word.
std::optional<QString> UnreadableSetting(const HostSettings& settingsFile);

// The title of the message that refuses a run for it.
inline QString SettingsErrorTitle() {
    return QStringLiteral("Settings error");
}
