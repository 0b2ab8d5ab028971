/*
 * Maps a platform id with major and minor version numbers to a class number, cuts a host name to
 * its first label, and tests a path for a regular file.
 */
#include "Probes.h"

#include <QFileInfo>
#include <QSysInfo>

namespace {

// What the platform's version service fills in. On Linux nothing fills it.
struct VersionRecord {
    std::uint32_t platformId = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
};

constexpr qsizetype kComputerNameBuffer = 256;

}  // namespace

int OsVersionClass(std::uint32_t platformId, std::uint32_t major, std::uint32_t minor) {
    if (platformId == 1) {
        switch (minor) {
            case 0:
                return 1;
            case 10:
                return 2;
            case 90:
                return 3;
            default:
                return 0;
        }
    }
    if (platformId == 2) {
        switch (major) {
            case 3:
                return 4;
            case 4:
                return 5;
            case 5:
                // Under major 5 the minor decides: (2, 5, 1) gives 7, while (2, 5, 3) gives 0.
                switch (minor) {
                    case 0:
                        return 6;
                    case 1:
                        return 7;
                    case 2:
                        return 8;
                    default:
                        return 0;
                }
            case 6:
                return 9;
            default:
                return 0;
        }
    }
    return 0;
}

int GetOSVersionClass() {
    // The record keeps its zeros, so platformId 0 matches neither branch and the class is always
    // 0.
    const VersionRecord record;
    return OsVersionClass(record.platformId, record.major, record.minor);
}

QString ComputerNameOf(const QString& hostName) {
    // Keeps what precedes the first dot, at most 255 characters: "db1.corp.example" gives "db1",
    // and a name without a dot is kept whole.
    return hostName.section(u'.', 0, 0).left(kComputerNameBuffer - 1);
}

QString ThisComputerName() {
    return ComputerNameOf(QSysInfo::machineHostName());
}

bool FileExists(const QString& nativePath) {
    if (nativePath.isEmpty())
        return false;
    return QFileInfo(nativePath).isFile();
}
