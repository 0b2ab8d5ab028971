#pragma once

#include <QString>

#include <cstdio>

// The priority a line is filed at where a stream is systemd's journal: the failure and its cause,
// a remark on something left undone, the rest.
enum class Priority { Error = 3, Warning = 4, Info = 6 };

// Writes one line, and flushes it. Where the stream is the journal (systemd names it in
// JOURNAL_STREAM by device and inode), the line begins with its priority as the journal reads
// it ("<3>"); at a terminal, in a pipe or in a file it is written as it stands.
void PrintLine(std::FILE* stream, Priority priority, const QString& line);
