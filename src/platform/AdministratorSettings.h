#pragma once

#include "Failure.h"
#include "HostSettings.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

// The administrator's settings of a host folder: what a run removes, where its copies go, which
// secret seals and who hears of it, and the account a night works as. They live in
// /etc/vh6backup/<the host folder as systemd-escape --path writes it>.ini, the packaged units'
// instance name, where only root writes; or, for a single user's installation, in WQUENLO.INI
// itself where nobody but the run's account and root may change it.
QString AdministratorFilePathFor(const QString& host);

// The folder's path as systemd-escape --path writes it: /srv/office books gives
// srv-office\x20books.
QString EscapedPath(const QString& path);

// The administrator's file of the host, read once: nothing where there is none.
Result<std::optional<HostSettings>> ReadAdministratorFile(const QString& host);

// Where a run working as account takes the administrator's keys from, set on settings: the
// administrator's file where there is one and nobody but that account and root may change it;
// else WQUENLO.INI where the same holds of it; else nowhere. What refuses the run is kept in
// settings.refusal(); what the run should say beside it is returned.
QStringList ObeyAdministrator(HostSettings& settings,
                              const std::optional<HostSettings>& administrator, uid_t account,
                              const QString& host);

// The administrator's keys among a file's lines, and those that stand in WQUENLO.INI itself.
QList<SettingsDocument::Entry> AdministratorEntries(QList<SettingsDocument::Entry> entries);
QList<SettingsDocument::Entry> AdministratorKeysIn(const HostSettings& settings);

// The account the nightly runs work as: RunAs= of the administrator's file, else the owner of
// WQUENLO.INI (which a clerk's editor may have become: only where no administrator's file names
// the account does that count).
uid_t NightlyAccount(const HostSettings& settings);

// The command that moves them into the administrator's file.
QString MoveSettingsCommand(const QString& host);

// The same for a run of this process's user, the administrator's file read now (the window, a
// command run in process): a file that cannot be read refuses.
void ObeyAdministratorAsThisUser(HostSettings& settings, const QString& host);
