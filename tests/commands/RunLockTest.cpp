#include "commands/RunLock.h"

#include "platform/OwnFiles.h"
#include "platform/SingleInstance.h"
#include "support/QtPrinters.h"
#include "support/ScriptedUser.h"
#include "support/TempHost.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A button pressed in the window while a run without the window works on the host folder: the
// run's questions are asked, then, as it would start working, the user is told who runs it and
// since when, and nothing starts. Once that run has ended, the button works, and the lock is the
// host folder's again when the command is done.
TEST(RunLock, ABusyHostFolderIsToldAndNothingStarts) {
    TempHost host;
    const QString path = SingleInstance::lockPathFor(host.folder());
    // The lock file as the runs make it, then held by another program.
    {
        SingleInstance made(path);
        ASSERT_EQ(made.acquire(), SingleInstance::Outcome::Taken);
    }
    QProcess working;
    working.start(u"flock"_s, {u"-n"_s, u"-o"_s, path, u"-c"_s, u"echo held; exec sleep 30"_s});
    ASSERT_TRUE(working.waitForReadyRead(5000));

    SingleInstance lock(path);
    ScriptedUser screen;
    LockWhileWorking user(lock, screen);
    int ran = 0;
    const auto command = [&] {
        user.showMessage(u"Backup database?"_s, u"Backup"_s, MessageStyle::YesNo);
        BusyPointer busy(user);
        ++ran;
    };
    screen.setNextAnswer(Answer::Yes);
    screen.setNextAnswer(Answer::Ok);
    EXPECT_FALSE(RunWhileHolding(lock, user, command));
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(screen.busy());
    const QString pid = QString::number(working.processId());
    const QString since = QFileInfo(u"/proc/"_s + pid).lastModified().toString(u"HH:mm"_s);
    const QList<ShownMessage> told = {
        {u"Backup database?"_s, u"Backup"_s, MessageStyle::YesNo},
        {u"Another backup or restore is working on this host folder: flock (process "_s + pid +
             u", user "_s + UserName(::geteuid()) + u", since "_s + since +
             u"). Please try again once it has ended."_s,
         u"Application error"_s, 48}};
    EXPECT_EQ(screen.shown(), told);

    working.kill();
    working.waitForFinished();
    screen.setNextAnswer(Answer::Yes);
    EXPECT_TRUE(RunWhileHolding(lock, user, command));
    EXPECT_EQ(ran, 1);
    // Released again: a scheduled run can take it.
    SingleInstance scheduled(path);
    EXPECT_EQ(scheduled.acquire(), SingleInstance::Outcome::Taken);
}

}  // namespace
