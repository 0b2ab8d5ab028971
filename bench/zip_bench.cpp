// One create or extract run of the utility's zip component, timed from inside.
// Usage: zip_bench create|extract ARCHIVE FOLDER FILESPEC [LEVEL]
#include "archive/LibZipComponent.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Times one CreateArchive or ExtractArchive call of the zip component and prints its result and
// the seconds it took. Any first argument other than "create" extracts. An optional fifth argument
// is read with atoi as the compression level when creating. The exit status is 0 only when the
// component returns 0.
int main(int argc, char* argv[]) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: zip_bench create|extract ARCHIVE FOLDER FILESPEC [LEVEL]\n");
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
        CreateRequest request{archive, folder, fileName};
        if (argc == 6)
            request.level = std::atoi(argv[5]);
        result = zip.CreateArchive(request);
    } else {
        result = zip.ExtractArchive({archive, fileName, folder});
    }
    std::printf("result %d in %.3f s\n", result, clock.nsecsElapsed() / 1e9);
    return result == 0 ? 0 : 1;
}
