/*
 * Steps drive-letter captions through the alphabet and describes what a drive letter maps to on
 * this system. It also runs the restore-source file dialog, which remembers the last file chosen
 * and reports the choice to the window as a drive path.
 */
#include "Locations.h"

#include "UserInterface.h"
#include "WindowState.h"
#include "platform/DriveMap.h"
#include "platform/MountPoints.h"
#include "platform/SystemFailure.h"

#include <QFileInfo>
#include <QStorageInfo>

namespace {

// True only for a single character from "from" to "to" inclusive. The callers leave out the end
// letter they cannot step past, so "A" stays "A" going back and "Z" stays "Z" going forward.
bool isCapitalLetter(const QString& caption, char16_t from, char16_t to) {
    return caption.size() == 1 && caption[0].unicode() >= from && caption[0].unicode() <= to;
}

// The dialog hides its read-only check box.
constexpr int kHideReadOnly = 4;
// Past the filter's one entry; the dialog falls back to the entry it has.
constexpr int kFilterIndex = 3;

}  // namespace

QString SpinStepBack(const QString& caption) {
    if (!isCapitalLetter(caption, u'B', u'Z'))
        return caption;
    return QString(QChar(char16_t(caption[0].unicode() - 1)));
}

QString SpinStepForward(const QString& caption) {
    if (!isCapitalLetter(caption, u'A', u'Y'))
        return caption;
    return QString(QChar(char16_t(caption[0].unicode() + 1)));
}

void RestoreSourceBrowse::run(WindowState& window, UserInterface& user, bool isSqlServer,
                              const DriveMap& drives) {
    FileDialogRequest request;
    request.flags = kHideReadOnly;
    request.filter = isSqlServer ? QStringLiteral("BAK Files (*.bak)|*.bak")
                                 : QStringLiteral("Zip Files (*.zip)|*.zip");
    request.filterIndex = kFilterIndex;
    request.fileName = m_fileName;
    // Where the user looked last; the first time, the backup drive the window shows, where the
    // backups are, or else the drives themselves.
    if (!m_fileName.isEmpty()) {
        request.folder = QFileInfo(m_fileName).absolutePath();
    } else {
        // The window's letter, such as "E", becomes "E:\" and is mapped to a native folder; when
        // that folder does not exist, the dialog opens on the map's devices folder.
        const QString root = drives.toNative(window.driveLetter() + QStringLiteral(":\\"));
        request.folder = QFileInfo(root).isDir() ? root : drives.devicesFolder();
    }

    // Cancelling leaves both the remembered name and the window's source as they were.
    const std::optional<QString> chosen = user.openFile(request);
    if (!chosen)
        return;
    m_fileName = *chosen;
    // The native path is kept for the next dialog to open with, while the window receives it
    // converted back to a drive path.
    window.setRestoreSource(drives.toDrivePath(*chosen));
}

QString DriveDescription(const DriveMap& drives, const QString& letter) {
    const QFileInfo root(drives.toNative(letter + QStringLiteral(":\\")));
    // A letter whose mapped root is not a folder is described as no drive at all.
    if (!root.isDir())
        return QStringLiteral("%1: no such drive").arg(letter);
    const QString folder = root.canonicalFilePath();
    // An empty mount point is reported before free space is read, so the space of whatever holds
    // that folder is not shown as the drive's.
    if (const QString unmounted = UnmountedMountPointOf(folder); !unmounted.isEmpty())
        return QStringLiteral("%1: is %2, where no disk is mounted now").arg(letter, folder);
    const QStorageInfo storage(folder);
    // Where the storage is invalid or reports no free byte count, only the folder is named,
    // without a size.
    if (!storage.isValid() || storage.bytesAvailable() < 0)
        return QStringLiteral("%1: is %2").arg(letter, folder);
    return QStringLiteral("%1: is %2, %3 free")
        .arg(letter, folder, ReadableSize(storage.bytesAvailable()));
}
