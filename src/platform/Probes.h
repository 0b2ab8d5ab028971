#pragma once

#include <QString>

#include <cstdint>

// The class of an operating-system version: 1-3 the Windows 9x family, 4-9 the NT family up to
// the releases that report 6; 0 for everything else.
int OsVersionClass(std::uint32_t platformId, std::uint32_t major, std::uint32_t minor);

// This system's class. Linux has no Windows version record, so it is never classified: 0.
int GetOSVersionClass();

// The short host name, everything before the first dot: what a server running on this computer
// reports as its own (db1.corp.example reports DB1\SQLEXPRESS).
QString ThisComputerName();
QString ComputerNameOf(const QString& hostName);

// True only for a file: a folder, an empty path or one that cannot be examined give false.
bool FileExists(const QString& nativePath);

// The three probes as the commands reach them.
class Probes {
public:
    virtual ~Probes() = default;
    virtual int osVersionClass() const { return GetOSVersionClass(); }
    virtual QString computerName() const { return ThisComputerName(); }
    virtual bool fileExists(const QString& nativePath) const { return FileExists(nativePath); }
};
