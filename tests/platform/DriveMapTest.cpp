/*
 * Checks how DriveMap turns drive-letter paths into host paths under a host folder's dosdevices
 * entries, and turns host paths back into drive paths for messages. Each test builds the map from
 * a TempHost whose SetUp made a real C: drive holding one file, and an E: drive that is a link to
 * a folder outside the host. The cases cover matching against the case of existing names, both
 * separators, dot segments, letters with no entry, input that is not a drive path, and nested
 * drives.
 */
#include "platform/DriveMap.h"

#include "support/QtPrinters.h"
#include "support/TempHost.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class DriveMapTest : public testing::Test {
protected:
    void SetUp() override {
        // m_c is C:'s folder on disk, so the reverse cases can start from real host paths.
        m_c = m_host.addDrive(u'c');
        QDir().mkpath(m_c + u"/VH6/Data"_s);
        TempHost::writeFile(m_c + u"/VH6/Data/WQUENLO.MDB"_s, "db");
        // E: leads into m_elsewhere, so a native path there maps back only by following the link's
        // target, not by the dosdevices name.
        m_e = m_host.addLinkedDrive(u'E', m_elsewhere.path() + u"/usb"_s);
    }

    TempHost m_host;
    // Lies outside the host folder; its paths that are not under usb must come back unmapped.
    QTemporaryDir m_elsewhere;
    QString m_c;
    QString m_e;
};

TEST_F(DriveMapTest, ResolvesDrivePathsThroughTheDeviceFolder) {
    const DriveMap map(m_host.folder());
    const QString devices = m_host.folder() + u"/dosdevices/"_s;
    // At the drive root ".." stays at the root: "C:\..\..\VH6" gives c:/VH6, and three steps up
    // from VH6 stop at c:/, so etc/passwd lands inside the drive.
    const struct {
        QString drivePath;
        QString native;
    } cases[] = {
        {u"C:\\VH6\\Data\\WQUENLO.MDB"_s, devices + u"c:/VH6/Data/WQUENLO.MDB"_s},
        {u"c:\\vh6\\DATA\\wquenlo.mdb"_s, devices + u"c:/VH6/Data/WQUENLO.MDB"_s},
        {u"C:\\VH6\\"_s, devices + u"c:/VH6/"_s},
        {u"C:\\"_s, devices + u"c:"_s},
        {u"C:"_s, devices + u"c:"_s},
        {u"C:\\VH6\\\\Data\\.\\x"_s, devices + u"c:/VH6/Data/x"_s},
        {u"C:\\..\\..\\VH6"_s, devices + u"c:/VH6"_s},
        {u"C:\\VH6\\..\\..\\..\\etc\\passwd"_s, devices + u"c:/etc/passwd"_s},
        {u"E:\\VH612042026.zip"_s, devices + u"e:/VH612042026.zip"_s},
        {u"e:/VH6.zip"_s, devices + u"e:/VH6.zip"_s},
        {u"Q:\\VH6.zip"_s, devices + u"q:/VH6.zip"_s},
        {u"/already/native"_s, u"/already/native"_s},
        // Not a drive path: a place that cannot exist, never one relative to the current folder.
        {QString(), devices + u"?:/"_s},
        {u"1:\\VH6"_s, devices + u"?:/1:_VH6"_s},
        {u":\\VH6\\"_s, devices + u"?:/:_VH6_"_s},
    };
    // Input that is no drive path maps under the unusable "?:" entry with separators turned into
    // underscores, so "1:\VH6" becomes "?:/1:_VH6".
    for (const auto& c : cases)
        EXPECT_EQ(map.toNative(c.drivePath), c.native) << c.drivePath.toStdString();
}

// A letter with no dosdevices entry gives a path through a q: entry that does not exist, so
// opening it to write fails and nothing appears there.
TEST_F(DriveMapTest, MissingLetterBehavesAsAMissingDrive) {
    const DriveMap map(m_host.folder());
    const QString native = map.toNative(u"Q:\\VH6.zip"_s);
    QFile file(native);
    EXPECT_FALSE(file.open(QIODevice::WriteOnly));
    EXPECT_FALSE(QFile::exists(native));
    EXPECT_FALSE(QFile::exists(m_host.folder() + u"/dosdevices/q:"_s));
}

TEST_F(DriveMapTest, LinkedDriveWritesIntoItsTarget) {
    const DriveMap map(m_host.folder());
    TempHost::writeFile(map.toNative(u"E:\\VH6.zip"_s), "zip");
    EXPECT_TRUE(QFile::exists(m_elsewhere.path() + u"/usb/VH6.zip"_s));
}

TEST_F(DriveMapTest, NativePathsTurnBackIntoDrivePathsForMessages) {
    const DriveMap map(m_host.folder());
    const struct {
        QString native;
        QString drivePath;
    } cases[] = {
        {m_c + u"/VH6/Data/WQUENLO.MDB"_s, u"C:\\VH6\\Data\\WQUENLO.MDB"_s},
        {m_elsewhere.path() + u"/usb/VH612042026.zip"_s, u"E:\\VH612042026.zip"_s},
        {m_e + u"/not-yet.zip"_s, u"E:\\not-yet.zip"_s},
        {m_elsewhere.path() + u"/usb"_s, u"E:\\"_s},
        {m_elsewhere.path() + u"/outside.zip"_s, m_elsewhere.path() + u"/outside.zip"_s},
        {u"/no/such/folder/x.zip"_s, u"/no/such/folder/x.zip"_s},
    };
    // The E: target itself maps to the root "E:\", and a file not yet made under m_e still maps;
    // paths under no drive come back unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(map.toDrivePath(c.native), c.drivePath) << c.native.toStdString();
}

// With Z: linked to /, both Z: and C: contain C:'s folder; C:\VH6 shows that the deeper drive
// wins, while /tmp lies under Z: alone.
TEST_F(DriveMapTest, DeepestDriveWinsWhenDrivesNest) {
    // Z: stands for the whole file system, as in a Wine prefix; C: lies inside it.
    QFile::link(u"/"_s, m_host.folder() + u"/dosdevices/z:"_s);
    const DriveMap map(m_host.folder());
    EXPECT_EQ(map.toDrivePath(m_c + u"/VH6"_s), u"C:\\VH6"_s);
    EXPECT_EQ(map.toDrivePath(u"/tmp"_s), u"Z:\\tmp"_s);
}

}  // namespace
