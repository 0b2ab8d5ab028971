/*
 * Prefixes each line with its priority only where the stream's descriptor is the very file systemd
 * named in JOURNAL_STREAM, so that terminals, pipes and files get the line as plain text.
 */
#include "Journal.h"

#include <QByteArray>
#include <QList>

#include <sys/stat.h>
#include <cstdlib>

namespace {

bool isJournal(std::FILE* stream) {
    const char* named = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (!named || ::fstat(fileno(stream), &st) != 0)
        return false;
    const QList<QByteArray> parts = QByteArray(named).split(':');
    bool device = false;
    bool inode = false;
    // Both numbers must parse and both must match; a value with a third part or a non-numeric
    // field means the stream is not the journal.
    return parts.size() == 2 && parts[0].toULongLong(&device) == st.st_dev && device &&
           parts[1].toULongLong(&inode) == st.st_ino && inode;
}

}  // namespace

void PrintLine(std::FILE* stream, Priority priority, const QString& line) {
    if (isJournal(stream))
        std::fprintf(stream, "<%d>", int(priority));
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
