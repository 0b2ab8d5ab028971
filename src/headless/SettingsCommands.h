#pragma once

#include "alerts/Alerts.h"
#include "offsite/RemoteStore.h"
#include "platform/DriveMap.h"
#include "platform/HostSettings.h"

#include <QString>

#include <optional>

// --move-settings, as root: the administrator's keys that stand in WQUENLO.INI go into the
// administrator's file (RunAs= the host's account where it names none), and out of WQUENLO.INI
// line by line, every other byte as it was. The exit status.
int MoveSettings(const QString& host, HostSettings& settings,
                 const std::optional<HostSettings>& administrator);

// --check: the settings in force and where each comes from, the account the run works as, and
// for each drive and there which backups the rules keep and which rule keeps each. Changes
// nothing; exit 2 on any error in the settings, 0 otherwise.
int CheckSettings(const HostSettings& settings, const QString& host, const DriveMap& drives,
                  RemoteStore& store);
