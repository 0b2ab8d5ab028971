#pragma once

#include <QString>

// The folder of the path the program was started by, not of the file that path leads to: a link
// to an installed program, placed in a host folder, makes that folder the program's. A bare name
// is looked up on the PATH as the shell did.
QString ProgramFolder(const QString& startedAs);
