// One create or extract run of the utility's zip component, timed from inside.
// Usage: zip_bench create|extract ARCHIVE FOLDER FILESPEC
#include "archive/LibZipComponent.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: zip_bench create|extract ARCHIVE FOLDER FILESPEC\n");
        return 2;
    }
    LibZipComponent zip;
    const QString archive = QString::fromLocal8Bit(argv[2]);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    const QString fileName = QString::fromLocal8Bit(argv[4]);
    const bool create = std::strcmp(argv[1], "create") == 0;
    QElapsedTimer clock;
    clock.start();
    qint32 result = 0;
    if (create) {
        result = zip.CreateArchive({archive, folder, fileName});
    } else {
        result = zip.ExtractArchive({archive, fileName, folder});
    }
    std::printf("result %d in %.3f s\n", result, clock.nsecsElapsed() / 1e9);
    return result == 0 ? 0 : 1;
}
