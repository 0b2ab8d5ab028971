#pragma once

#include "Failure.h"

#include <QString>

#include <optional>

// Whoever may change a file decides what a run guided by it opens, replaces and sends: a run as
// root works as that file's owner instead, from before it opens anything that file names. Takes
// the owner's user, primary group and supplementary groups (in that order, each checked), and
// the environment that names them. Returns the line that says so; nothing where the run is not
// root or the file belongs to root; a failure, with nothing changed that matters, where the
// switch could not be made whole.
Result<std::optional<QString>> WorkAsOwnerOf(const QString& file);
