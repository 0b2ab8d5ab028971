#include "commands/ProgramControl.h"
#include "commands/SharedState.h"
#include "commands/Startup.h"
#include "platform/SingleInstance.h"
#include "support/ScriptedUser.h"
#include "support/TempHost.h"
#include "support/WindowStub.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The real program, installed into a host folder of its own, as the first instance.
TEST(Program, SecondStartIsRefusedUntilTheFirstIsGoneEvenByACrash) {
    TempHost host;
    QTemporaryDir runtime;
    const QString program = host.folder() + u"/vh6backup"_s;
    ASSERT_TRUE(QFile::copy(QStringLiteral(VH6BACKUP_PATH), program));
    host.writeSettings("[Settings]\r\nDARiduDrive=E\r\n");

    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    first.setProcessEnvironment(env);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());

    const QString lock = SingleInstance::windowLockPathFor(host.folder());
    QDeadlineTimer deadline(20000);
    while (!QFile::exists(lock) && !deadline.hasExpired())
        QTest::qWait(50);
    ASSERT_TRUE(QFile::exists(lock));

    ScriptedUser user;
    WindowStub window;
    SharedState state;
    int ended = 0;
    const ProgramControl control(host.folder(), [&] { ++ended; });
    SingleInstance second(lock);
    user.setNextAnswer(Answer::Ok);
    EXPECT_THROW(RunStartup(window, user, control, state, second, kProgramVersion), ProgramEnded);
    EXPECT_EQ(ended, 1);
    ASSERT_EQ(user.shown().size(), 1);
    EXPECT_EQ(user.shown()[0].text, u"The backup/restore utility is already running."_s);
    EXPECT_EQ(first.state(), QProcess::Running);

    // A first instance that dies without cleaning up leaves a lock that no longer counts.
    first.kill();
    ASSERT_TRUE(first.waitForFinished());
    EXPECT_TRUE(QFile::exists(lock));
    WindowStub freshWindow;
    RunStartup(freshWindow, user, control, state, second, kProgramVersion);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(freshWindow.drive, u"E"_s);
    EXPECT_EQ(host.settingsBytes(), QByteArray("[Settings]\r\nDARiduDrive=E\r\n"));
}

// A copy of the program in a folder that has no settings file yet opens its window on that
// folder, never a folder dialog, whatever an earlier menu start remembered.
TEST(Program, ACopyWithoutSettingsOpensOnItsOwnFolder) {
    TempHost host;
    QTemporaryDir runtime;
    QTemporaryDir config;
    const QString program = host.folder() + u"/vh6backup"_s;
    ASSERT_TRUE(QFile::copy(QStringLiteral(VH6BACKUP_PATH), program));
    ASSERT_FALSE(host.settingsExist());

    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    env.insert(u"XDG_CONFIG_HOME"_s, config.path());
    window.setProcessEnvironment(env);
    window.start(program, {});
    ASSERT_TRUE(window.waitForStarted());
    // The window takes the host folder's lock once it is up on that folder.
    const QString lock = SingleInstance::windowLockPathFor(host.folder());
    QDeadlineTimer deadline(20000);
    while (!QFile::exists(lock) && !deadline.hasExpired() && window.state() == QProcess::Running)
        QTest::qWait(50);
    EXPECT_TRUE(QFile::exists(lock));
    EXPECT_EQ(window.state(), QProcess::Running);
    window.kill();
    window.waitForFinished();
}

}  // namespace
