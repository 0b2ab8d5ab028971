#pragma once

#include "Failure.h"
#include "HostSettings.h"

#include <QString>

#include <optional>

// Whoever may change a file decides what a run guided by it opens, replaces and sends: a run as
// root works as the owner of the settings file it read (a link counts as the file it leads to)
// instead, from before it opens anything that file names. Takes the owner's user, primary group
// and supplementary groups (in that order, each checked), and an environment of that account's
// alone. Returns the line that says so; nothing where the run is not root or the file belongs to
// root; a failure, with nothing changed that matters, where the switch could not be made whole.
Result<std::optional<QString>> WorkAsOwnerOf(const HostSettings& settings);

// The search path a run uses once it works as another account: the system's, none of root's.
inline constexpr const char* kSystemPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
