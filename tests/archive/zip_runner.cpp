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
    const QString archive = QString::fromLocal8Bit(argv[2]);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    const QString fileName = QString::fromLocal8Bit(argv[4]);
    qint32 result = 0;
    if (std::strcmp(argv[1], "create") == 0) {
        result = zip.CreateArchive({archive, folder, fileName});
    } else {
        result = zip.ExtractArchive({archive, fileName, folder});
    }
    std::printf("result %d\n", result);
    return 0;
}
