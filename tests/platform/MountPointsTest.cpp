/*
 * Checks UnmountedMountPointOf, which finds the mount point that fstab or a mount unit names for a
 * folder and reports it when mountinfo shows nothing mounted there now. The test writes all three
 * tables into a temporary folder and passes their paths in a MountTables.
 */
#include "platform/MountPoints.h"

#include "support/QtPrinters.h"
#include "support/TempHost.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The system's tables as a test writes them: what fstab and the administrator's mount units
// name, and what is mounted now.
TEST(MountPoints, AFolderUnderAKnownMountPointWithNothingOnItIsNotThere) {
    QTemporaryDir tables;
    MountTables t{tables.path() + u"/fstab"_s,
                  {tables.path() + u"/units"_s},
                  tables.path() + u"/mountinfo"_s};
    // The \040 escape in a mount point stands for a space, so the office case asks about
    // "/mnt/office disk"; the swap line names no mount point.
    TempHost::writeFile(t.fstab,
                        "# <file system> <mount point> <type> <options> <dump> <pass>\n"
                        "UUID=1234 / ext4 errors=remount-ro 0 1\n"
                        "UUID=ABCD /mnt/usb vfat noauto,nofail 0 0\n"
                        "LABEL=office /mnt/office\\040disk ext4 nofail 0 2\n"
                        "/swapfile none swap sw 0 0\n");
    QDir().mkpath(t.unitFolders.first());
    TempHost::writeFile(t.unitFolders.first() + u"/srv-backup.mount"_s,
                        "[Mount]\nWhat=/dev/sdb1\nWhere=/srv/backup\nType=ext4\n");
    // Only /, /srv/backup and /mnt/usb/inner are mounted, which leaves /mnt/usb and the office
    // disk as the missing ones.
    TempHost::writeFile(t.mounted,
                        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                        "40 22 8:17 / /srv/backup rw,relatime shared:9 - ext4 /dev/sdb1 rw\n"
                        "41 22 0:40 / /mnt/usb/inner rw shared:10 - tmpfs tmpfs rw\n");
    const struct {
        QString folder;
        QString unmounted;
    } cases[] = {
        {u"/mnt/usb"_s, u"/mnt/usb"_s},
        {u"/mnt/usb/backups/"_s, u"/mnt/usb"_s},
        {u"/mnt/office disk/x"_s, u"/mnt/office disk"_s},
        {u"/mnt/usb/inner/x"_s, {}},  // something is mounted deeper down
        {u"/srv/backup"_s, {}},
        {u"/srv/backup/daily"_s, {}},
        {u"/mnt/usbstick"_s, {}},  // not below /mnt/usb
        {u"/home/office"_s, {}},
    };
    // A folder under /mnt/usb/inner yields nothing because a mount deeper than /mnt/usb covers it.
    // /mnt/usbstick shows that matching goes by whole path components, not by string prefix.
    for (const auto& c : cases)
        EXPECT_EQ(UnmountedMountPointOf(c.folder, t), c.unmounted) << c.folder.toStdString();

    // Tables that cannot be read say nothing is missing.
    EXPECT_EQ(UnmountedMountPointOf(u"/mnt/usb"_s, {u"/nonexistent"_s, {}, u"/nonexistent"_s}),
              QString());
}

}  // namespace
