#include "alerts/RunHistory.h"
#include "alerts/RunRecorder.h"
#include "backup/BackupCommand.h"
#include "restore/RestoreCommand.h"

#include "support/CommandHost.h"
#include "support/QtPrinters.h"
#include "support/TempHost.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

RunRecord record(int number) {
    RunRecord r;
    r.start = QDateTime(QDate(2026, 12, 13), QTime(2, 30), Qt::UTC).addSecs(number);
    r.end = r.start.addSecs(5);
    r.frontEnd = u"headless"_s;
    r.command = u"backup"_s;
    r.drive = u"E"_s;
    r.archive = u"E:\\VH612132026.zip"_s;
    r.size = 1000 + number;
    r.success = number % 2 == 0;
    r.title = u"Success!"_s;
    r.text = u"Run %1, with a line break\r\nand \"quotes\""_s.arg(number);
    return r;
}

// Two users' runs that end at once each keep their whole line; what is not a record is passed
// over, never fatal.
TEST(RunHistory, AppendsFromSeveralProcessesAndSkipsWhatIsNotARecord) {
    QTemporaryDir folder;
    RunHistory history(RunHistory::pathFor(folder.path()));
    ASSERT_TRUE(history.append(record(0)));
    // Two processes of their own, as two users' runs are, writing at the same time.
    pid_t writers[2];
    for (int process = 0; process < 2; ++process) {
        writers[process] = ::fork();
        ASSERT_GE(writers[process], 0);
        if (writers[process] == 0) {
            for (int i = 1; i <= 150; ++i)
                (void)history.append(record(process * 1000 + i));
            ::_exit(0);
        }
    }
    for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    QFile file(history.path());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("not a record\n{\"v\":1,\"start\":\"garbage\"}\n\xff\xfe\n{\"v\":99}\n");
    file.close();
    ASSERT_TRUE(history.append(record(2)));

    const QList<RunRecord> read = history.read();
    ASSERT_EQ(read.size(), 302);
    EXPECT_EQ(read.first().text, record(0).text);
    EXPECT_EQ(read.first().size, 1000);
    EXPECT_EQ(read.first().start, record(0).start);
    EXPECT_EQ(read.last().archive, u"E:\\VH612132026.zip"_s);
    EXPECT_TRUE(read.last().success);
    EXPECT_DOUBLE_EQ(read.last().seconds(), 5.0);
}

// The file stays bounded: past its bound it keeps the newest records.
TEST(RunHistory, KeepsTheNewestOnceFull) {
    QTemporaryDir folder;
    RunHistory history(RunHistory::pathFor(folder.path()), 64 << 10, 100);
    // Several times the bound, so that it is cut back more than once.
    constexpr int kAppended = 600;
    for (int i = 0; i < kAppended; ++i)
        ASSERT_TRUE(history.append(record(i)));
    const QList<RunRecord> read = history.read();
    EXPECT_GE(read.size(), 100);
    EXPECT_LE(QFileInfo(history.path()).size(), (64 << 10) + 1024);
    // The newest, in order, none missing.
    for (qsizetype i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i].start, record(kAppended - int(read.size()) + int(i)).start);
    // Never writable by all: anyone could write a good backup into it.
    EXPECT_EQ(QFile::permissions(history.path()) & QFile::WriteOther, 0);
}

// A run in the window goes into the history as it ended; one the user turned down does not.
class WindowRuns : public CommandHost {};

TEST_F(WindowRuns, EveryRunThatEndsWithAMessageIsKept) {
    RunHistory history(RunHistory::pathFor(m_host.folder()));
    RunRecorder recorder(m_user, history, u"window"_s, m_state.Outcome);
    CommandContext context{m_state, m_window, recorder, m_program, m_drives,
                           m_zip,   m_engine, m_clock,  m_probes,  m_besideZip};
    ZipEvents events(m_window, recorder, m_zip);
    m_zip.setListener(&events);

    m_user.setNextAnswer(Answer::No);
    BackupCommand declined(context, m_mail, nullptr);
    recorder.begin(u"backup"_s, u"E"_s);
    run([&] { declined.run(); });
    EXPECT_FALSE(recorder.end());

    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    BackupCommand backup(context, m_mail, nullptr);
    recorder.begin(u"backup"_s, u"E"_s);
    run([&] { backup.run(); });
    ASSERT_TRUE(recorder.end());

    m_window.source = driveE() + u"/missing.zip"_s;
    for (Answer a : {Answer::Yes, Answer::Yes, Answer::Ok})
        m_user.setNextAnswer(a);
    RestoreCommand restore(context, nullptr);
    recorder.begin(u"restore"_s, {}, u"E:\\missing.zip"_s);
    run([&] { restore.run(); });
    ASSERT_TRUE(recorder.end());
    m_zip.setListener(&m_events);

    const QList<RunRecord> read = history.read();
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].frontEnd, u"window"_s);
    EXPECT_TRUE(read[0].success);
    EXPECT_EQ(read[0].title, u"Success!"_s);
    EXPECT_EQ(read[0].archive, u"E:\\VH612042026.zip"_s);
    EXPECT_EQ(read[0].size, QFileInfo(driveE() + u"/VH612042026.zip"_s).size());
    EXPECT_EQ(read[1].command, u"restore"_s);
    EXPECT_FALSE(read[1].success);
    EXPECT_EQ(read[1].archive, u"E:\\missing.zip"_s);
    EXPECT_TRUE(read[1].text.startsWith(u"Error 503: "_s)) << read[1].text.toStdString();
}

}  // namespace
