#pragma once

#include <QString>

class DriveMap;
class UserInterface;
class WindowState;

// One letter towards A; anything but a capital B to Z stays as it is.
QString SpinStepBack(const QString& caption);
// One letter towards Z; anything but a capital A to Y stays as it is.
QString SpinStepForward(const QString& caption);

// What a backup drive letter stands for, as a tooltip says it: "E: is /mnt/usb, 12.3 GB free",
// or that there is no such drive, or no disk mounted on its folder.
QString DriveDescription(const DriveMap& drives, const QString& letter);

// The restore-source browse. Like the window's one file dialog, it remembers the name chosen
// last and opens with it. A file on a mapped drive is shown by its drive path, as every message
// names it.
class RestoreSourceBrowse {
public:
    void run(WindowState& window, UserInterface& user, bool isSqlServer, const DriveMap& drives);

    const QString& fileName() const { return m_fileName; }

private:
    QString m_fileName;
};
