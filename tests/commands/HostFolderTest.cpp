#include "commands/HostFolder.h"

#include "support/QtPrinters.h"
#include "support/ScriptedUser.h"
#include "support/TempHost.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Started from the menu, the window asks once for the host folder, refuses one without the
// settings file, and remembers the choice for this user; a remembered folder that is gone is
// asked for again. A folder given, or the one it was started from, needs no question.
TEST(HostFolder, FromTheMenuItIsAskedForOnceAndRemembered) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    TempHost host;
    host.writeSettings("[Settings]\r\nDARiduDrive=E\r\n");
    QTemporaryDir elsewhere;
    const QString menu = u"/usr/bin"_s;

    ScriptedUser user;
    EXPECT_EQ(FindHostFolder(u"/srv/given"_s, menu, user), u"/srv/given"_s);
    EXPECT_EQ(FindHostFolder({}, host.folder(), user), host.folder());
    EXPECT_TRUE(user.folderDialogs().isEmpty());

    // The first start from the menu: a wrong folder, refused with a clear message, then the host.
    user.setNextFolder(elsewhere.path());
    user.setNextAnswer(Answer::Ok);
    user.setNextFolder(host.folder());
    EXPECT_EQ(FindHostFolder({}, menu, user), host.folder());
    const QList<ShownMessage> refused = {
        {u"There is no settings file WQUENLO.INI in "_s + elsewhere.path() +
             u". Please choose the folder in which Varnholt is installed."_s,
         u"Not a Varnholt folder"_s, 48}};
    EXPECT_EQ(user.shown(), refused);
    EXPECT_EQ(user.folderDialogs(), (QStringList{QString(), elsewhere.path()}));
    EXPECT_TRUE(user.allAnswersUsed());

    // Later starts open it directly.
    ScriptedUser later;
    EXPECT_EQ(FindHostFolder({}, menu, later), host.folder());
    EXPECT_TRUE(later.folderDialogs().isEmpty());

    // Gone: asked again; cancelled: no window.
    QFile::remove(host.settingsFile());
    ScriptedUser again;
    again.setNextFolder(std::nullopt);
    EXPECT_EQ(FindHostFolder({}, menu, again), std::nullopt);
    EXPECT_EQ(again.folderDialogs(), QStringList{host.folder()});
    EXPECT_EQ(QSettings(u"vh6backup"_s, u"vh6backup"_s).value(u"HostFolder"_s).toString(),
              host.folder());
}

// A copy of the program in a folder without a settings file serves that folder, never one
// remembered from a menu start: its window starts on drive A and writes the file as it closes.
TEST(HostFolder, ACopyServesItsOwnFolderWithOrWithoutSettings) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    TempHost remembered;
    remembered.writeSettings("[Settings]\r\nDARiduDrive=E\r\n");
    QSettings(u"vh6backup"_s, u"vh6backup"_s).setValue(u"HostFolder"_s, remembered.folder());
    QTemporaryDir bare;
    ScriptedUser user;
    EXPECT_EQ(FindHostFolder({}, bare.path(), user), bare.path());
    EXPECT_TRUE(user.folderDialogs().isEmpty());
    EXPECT_TRUE(IsInstalledProgramFolder(u"/usr/lib/vh6backup"_s));
    EXPECT_FALSE(IsInstalledProgramFolder(bare.path()));
}

}  // namespace
