#pragma once

#include <QString>

// File names as the host's platform compares them: without regard to case.
namespace FileNames {

// The name of the entry in folder that matches name without regard to case: the exact one when
// it exists, else the first such entry, else name itself.
QString resolveInFolder(const QString& folder, const QString& name);

// The last component of a path written with '/' or '\'.
QString bareName(const QString& path);

bool same(const QString& a, const QString& b);

}  // namespace FileNames
