#include "SystemFailure.h"

#include <QString>

#include <cerrno>
#include <cstring>

Failure SystemFailure(int error) {
    return {error, QString::fromLocal8Bit(std::strerror(error))};
}

Failure FileOperationFailure(int error) {
    switch (error) {
        case ENOENT:
            return {53, QStringLiteral("File not found")};
        case EACCES:
        case EPERM:
            return {70, QStringLiteral("Permission denied")};
        case ENOSPC:
        case EDQUOT:
            return {61, QStringLiteral("Disk full")};
        case ENOTDIR:
            return {76, QStringLiteral("Path not found")};
        default:
            return {75, QStringLiteral("Path/File access error")};
    }
}
