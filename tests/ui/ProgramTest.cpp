#include "commands/ProgramControl.h"
#include "commands/SharedState.h"
#include "commands/Startup.h"
#include "platform/OpenFiles.h"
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

// The program's window, offscreen, with a runtime folder (and a configuration folder, where
// given) of the test's own.
void startWindow(QProcess& window, const QString& program, const QTemporaryDir& runtime,
                 const QString& config = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    if (!config.isEmpty())
        env.insert(u"XDG_CONFIG_HOME"_s, config);
    window.setProcessEnvironment(env);
    window.start(program, {});
}

// Whether the window takes the host folder's lock, as it does once it is up on that folder.
// Whether the window came to hold its lock: the file is made a moment before it is locked.
bool takesTheLock(const QProcess& window, const QString& lock) {
    QDeadlineTimer deadline(20000);
    while (!(QFile::exists(lock) && IsLockedByAnotherProcess(lock)) && !deadline.hasExpired() &&
           window.state() == QProcess::Running)
        QTest::qWait(50);
    return QFile::exists(lock) && IsLockedByAnotherProcess(lock);
}

// The real program, installed into a host folder of its own, as the first instance.
TEST(Program, SecondStartIsRefusedUntilTheFirstIsGoneEvenByACrash) {
    TempHost host;
    QTemporaryDir runtime;
    const QString program = host.folder() + u"/vh6backup"_s;
    ASSERT_TRUE(QFile::copy(QStringLiteral(VH6BACKUP_PATH), program));
    host.writeSettings("[Settings]\r\nDARiduDrive=E\r\n");

    QProcess first;
    startWindow(first, program, runtime);
    ASSERT_TRUE(first.waitForStarted());
    const QString lock = SingleInstance::windowLockPathFor(host.folder());
    ASSERT_TRUE(takesTheLock(first, lock));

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
    startWindow(window, program, runtime, config.path());
    ASSERT_TRUE(window.waitForStarted());
    EXPECT_TRUE(takesTheLock(window, SingleInstance::windowLockPathFor(host.folder())));
    EXPECT_EQ(window.state(), QProcess::Running);
    window.kill();
    window.waitForFinished();
}

}  // namespace
