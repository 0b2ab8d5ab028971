#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Every key the utility itself reads, beside the host's own: what a run removes, where its copies
// go and with which configuration, which secret seals, who hears of it and the account a night
// works as. These are the administrator's word, obeyed only from a file that nobody but the run's
// account and root may change; the host's keys stay the host's.
struct SettingsKey {
    const char* section;
    const char* key;
    // Whether the value, trimmed and not empty, is one the utility reads.
    std::function<bool(const QString&)> readable;
    const char* expected;
};

const QList<SettingsKey>& AdministratorKeys();

// Whether the key is one of the administrator's.
bool IsAdministratorKey(const QString& section, const QString& key);

// Whether the whole section is the utility's own, where no key of the host's may stand.
bool IsAdministratorSection(const QString& section);

// The known key nearest to a misspelt one in the section, if one is near enough to be meant.
std::optional<QString> NearestKey(const QString& section, const QString& key);
