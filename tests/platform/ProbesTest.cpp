/*
 * Checks the Probes functions against fixed tables, then checks the live calls that rest on them:
 * OsVersionClass for platform and version triples, the computer name taken from the host name, and
 * FileExists on files, links, folders and missing paths.
 */
#include "platform/Probes.h"

#include "support/TempHost.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Triples outside the table, such as an unknown platform id or an unlisted minor, give 0, the same
// value GetOSVersionClass must return on Linux.
TEST(OsVersionClass, FollowsTheClassTable) {
    const struct {
        std::uint32_t platformId, major, minor;
        int osClass;
    } cases[] = {
        {1, 4, 0, 1},  {1, 0, 0, 1}, {1, 4, 10, 2}, {1, 99, 10, 2}, {1, 4, 90, 3}, {1, 4, 1, 0},
        {2, 3, 51, 4}, {2, 3, 0, 4}, {2, 4, 0, 5},  {2, 4, 7, 5},   {2, 5, 0, 6},  {2, 5, 1, 7},
        {2, 5, 2, 8},  {2, 5, 3, 0}, {2, 6, 0, 9},  {2, 6, 3, 9},   {2, 10, 0, 0}, {2, 2, 0, 0},
        {0, 6, 0, 0},  {3, 6, 1, 0}, {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OsVersionClass(c.platformId, c.major, c.minor), c.osClass)
            << c.platformId << " " << c.major << "." << c.minor;
    }
}

TEST(Probes, LinuxIsNotClassified) {
    EXPECT_EQ(GetOSVersionClass(), 0);
}

TEST(Probes, ComputerNameIsTheShortHostName) {
    const struct {
        QString host;
        QString name;
    } cases[] = {{u"db1"_s, u"db1"_s},
                 {u"db1.corp.example"_s, u"db1"_s},
                 {u"MYPC.local"_s, u"MYPC"_s},
                 {QString(300, u'x'), QString(255, u'x')}};
    // The name is the host name up to its first dot, cut to 255 characters, so 300 x's come back
    // as 255.
    for (const auto& c : cases)
        EXPECT_EQ(ComputerNameOf(c.host), c.name) << c.host.toStdString();
    // The live name must equal the pure function applied to this machine's host name, with no NUL
    // and no blanks at either end.
    const QString name = ThisComputerName();
    EXPECT_EQ(name, ComputerNameOf(QSysInfo::machineHostName()));
    EXPECT_FALSE(name.contains(QChar(u'\0')));
    EXPECT_EQ(name, name.trimmed());
}

TEST(Probes, FileExistsOnlyForFiles) {
    TempHost host;
    const QString file = host.folder() + u"/file.zip"_s;
    TempHost::writeFile(file, "x");
    const QString link = host.folder() + u"/link.zip"_s;
    QFile::link(file, link);
    const QString dangling = host.folder() + u"/dangling.zip"_s;
    QFile::link(host.folder() + u"/gone"_s, dangling);

    EXPECT_TRUE(FileExists(file));
    // A link counts when it leads to a file, but a dangling link does not, and neither do folders,
    // empty paths, or a path through a drive entry that does not exist.
    EXPECT_TRUE(FileExists(link));
    EXPECT_FALSE(FileExists(dangling));
    EXPECT_FALSE(FileExists(host.folder()));
    EXPECT_FALSE(FileExists(host.folder() + u"/missing.zip"_s));
    EXPECT_FALSE(FileExists(QString()));
    EXPECT_FALSE(FileExists(host.folder() + u"/dosdevices/q:/VH6.zip"_s));
}

}  // namespace
