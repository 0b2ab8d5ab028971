/*
 * Turns errno values into failures and short explanations a user can read, and byte counts into
 * decimal sizes; each function stands alone and keeps no state.
 */
#include "SystemFailure.h"

#include <QString>

#include <cerrno>
#include <cstring>

// The number is errno itself, and the text is the C library's message converted from the local
// encoding.
Failure SystemFailure(int error) {
    return {error, QString::fromLocal8Bit(std::strerror(error))};
}

// The numbers are the host platform's codes, not errno, so EACCES and EPERM both give 70, and any
// error not listed gives 75.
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

// Errors without a plain wording of their own fall back to the C library's message.
QString SystemReason(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("the disk is full");
        case ENOENT:
            return QStringLiteral("there is no such file or folder");
        case ENOTDIR:
            return QStringLiteral("a part of the path is not a folder");
        case EACCES:
        case EPERM:
            return QStringLiteral("permission denied");
        case EROFS:
            return QStringLiteral("the disk is read-only");
        case EIO:
            return QStringLiteral("the disk could not be read or written (input/output error)");
        default:
            return QString::fromLocal8Bit(std::strerror(error));
    }
}

// Units are decimal, with one digit after the point, and even tiny sizes read as kB: 450 bytes
// gives "0.5 kB".
QString ReadableSize(qint64 bytes) {
    if (bytes < 1000000)
        return QString::number(double(bytes) / 1e3, 'f', 1) + QStringLiteral(" kB");
    if (bytes < 1000000000)
        return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1e9, 'f', 1) + QStringLiteral(" GB");
}
