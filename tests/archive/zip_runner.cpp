// Runs one zip run in a process of its own, for tests that kill it or starve it of space.
// Usage: zip_runner create|extract ARCHIVE FOLDER FILESPEC
#include "archive/LibZipComponent.h"

#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    if (argc != 5)
        return 2;
    LibZipComponent zip;
    zip.setArchivePath(QString::fromLocal8Bit(argv[2]));
    zip.setFileSpec(QString::fromLocal8Bit(argv[4]));
    qint32 result = 0;
    if (std::strcmp(argv[1], "create") == 0) {
        zip.setSourceFolder(QString::fromLocal8Bit(argv[3]));
        result = zip.CreateArchive();
    } else {
        zip.setTargetFolder(QString::fromLocal8Bit(argv[3]));
        result = zip.ExtractArchive();
    }
    std::printf("result %d\n", result);
    return 0;
}
