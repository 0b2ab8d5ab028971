#pragma once

#include "platform/HostSettings.h"

#include <QString>

#include <optional>

// A run that stays root obeys only what root alone may change: the settings file, the host
// folder, the data folder the settings name and rclone's configuration, each with every folder
// above it and every link on the way. Where another user or group may change one of them, the
// line that refuses the run: what it obeys, who may change it, and the commands that fix it.
std::optional<QString> WhatRootCannotTrust(const HostSettings& settings, const QString& host);
