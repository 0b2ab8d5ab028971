/*
 * Both functions forward unchanged to the HostSettings object passed in, where the reading and
 * writing happen.
 */
#include "SettingsFile.h"

QString ReadSetting(const QString& section, const QString& key, const HostSettings& settings) {
    return settings.value(section, key);
}

bool WriteSetting(const QString& section, const QString& key, const QString& value,
                  HostSettings& settings) {
    return settings.write(section, key, value);
}
