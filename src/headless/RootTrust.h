#pragma once

#include "platform/HostSettings.h"
#include "platform/OthersAccess.h"
#include "platform/RunAsOwner.h"

#include <QString>

#include <optional>

// The account a run started as root works as. Root itself only where root alone may change
// everything it obeys: the settings file, the host folder, the data folder the settings name,
// the administrator's file, the passphrase file and rclone's configuration, each with every
// folder above it and every link on the way. Else the account the administrator's file names
// (RunAs=), else the owner of a settings file nobody else may change; else the run is refused
// with every place to mend and the line that names the account.
struct RootAccount {
    std::optional<Account> account;  // nothing: the run stays root
    QString why;                     // why this account, as the run says it
    std::optional<QString> refusal;
};
RootAccount DecideRootAccount(const HostSettings& settings,
                              const std::optional<HostSettings>& administrator,
                              const QString& host);

// The host's account, as its files show it: the owner of the host folder, else of WQUENLO.INI,
// where that is not root; empty where both are root's.
QString HostAccount(const HostSettings& settings, const QString& host);

// What a run working as account may not rely on: a passphrase file or rclone's configuration
// that others may read or change. Nothing where both are its own and root's alone.
std::optional<QString> SecretsOthersMayReach(const HostSettings& settings, uid_t account,
                                             const QString& host);
