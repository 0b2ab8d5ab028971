#pragma once

#include <QString>

#include <optional>

class UserInterface;

// The host folder a window works on: the one given (--host); else the folder it was started from,
// unless that is where the package installs the program and it holds no settings file; else the
// one this user chose before, while it still holds
// the settings file; else one the user picks now, checked and then remembered (Qt's settings, per
// user). Nothing when the user gives up.
// Whether a folder is one the package installs the program into, which serves no host itself.
bool IsInstalledProgramFolder(const QString& folder);

std::optional<QString> FindHostFolder(const QString& given, const QString& startFolder,
                                      UserInterface& user);
