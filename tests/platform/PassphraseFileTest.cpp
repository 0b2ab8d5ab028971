/*
 * Checks ReadPassphraseFile, which gives either the first line of a file as the passphrase or a
 * refusal that carries why and a fix. The fixture writes each file with a given mode in a
 * temporary folder, and said() flattens a result into one string so each case compares at once.
 * Tests that change the dumpable flag or the process's account do it inside InChild::run, which
 * keeps the test process itself unchanged.
 */
#include "platform/PassphraseFile.h"

#include "support/InChild.h"
#include "support/TempHost.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class PassphraseFile : public testing::Test {
public:
    // chmod after the write sets the exact mode, whatever the umask made it.
    QString write(const QString& name, const QByteArray& bytes, mode_t mode) {
        const QString path = m_dir.path() + u'/' + name;
        TempHost::writeFile(path, bytes);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }
    // What a read says: the passphrase, or why not and the fix.
    static std::string said(const PassphraseFileRead& read) {
        if (!read.refused)
            return std::string("read: ") + read.passphrase.data();
        // An empty fix leaves nothing after the bar, which is how the cases show refusals with no
        // command to run.
        return "refused: " + read.refused->why.toStdString() + " | " +
               read.refused->fix.toStdString();
    }

    QTemporaryDir m_dir;
};

TEST_F(PassphraseFile, TheFirstLineOfAFileOfOneAccountAlone) {
    const QString fifo = m_dir.path() + u"/fifo"_s;
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A CR LF ends the line without its CR, trailing blanks with no line end are kept, a NUL after
    // the first line does no harm, and 99 bytes is the longest line accepted.
    const struct {
        const char* name;
        QString path;
        std::string said;
    } cases[] = {
        {"a line ended CR LF", write(u"crlf"_s, "open sesame\r\nmore\r\n", 0600),
         "read: open sesame"},
        {"no line end", write(u"bare"_s, "k3y with blanks ", 0400), "read: k3y with blanks "},
        {"readable by others", write(u"open"_s, "x", 0644),
         "refused: its mode is 0644, where only root may read it (0600 or 0400) | chmod 600 " +
             (m_dir.path() + u"/open"_s).toStdString()},
        {"executable", write(u"exec"_s, "x", 0700),
         "refused: its mode is 0700, where only root may read it (0600 or 0400) | chmod 600 " +
             (m_dir.path() + u"/exec"_s).toStdString()},
        {"an empty first line", write(u"empty"_s, "\nsecond\n", 0600),
         "refused: its first line is empty | "},
        {"a FIFO", fifo, "refused: it is not a regular file | "},
        {"a NUL in the first line", write(u"nul"_s, QByteArray("open\0sesame\n", 12), 0600),
         "refused: its first line holds a NUL byte, which ends a passphrase early for the "
         "programs that read archives | "},
        {"a NUL after it", write(u"nulafter"_s, QByteArray("open\n\0\n", 7), 0600), "read: open"},
        {"as long as 7-Zip reads", write(u"99"_s, QByteArray(99, 'k') + "\n", 0600),
         "read: " + std::string(99, 'k')},
        {"longer than 7-Zip reads", write(u"100"_s, QByteArray(100, 'k'), 0600),
         "refused: its first line is longer than 99 bytes, the most that 7-Zip reads of a "
         "passphrase | "},
    };
    if (::geteuid() != 0)
        GTEST_SKIP() << "the texts name root as the run's account";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(said(ReadPassphraseFile(c.path)), c.said);
    }
}

// A process that holds a passphrase keeps its memory out of core files and from its own user's
// debugger until it ends.
TEST_F(PassphraseFile, HoldingOneMakesTheProcessUndumpable) {
    const QString file = write(u"p"_s, "open sesame\n", 0600);
    // The child first sets itself dumpable so the check starts from a known state; ASSERT_TRUE
    // below requires the child to hand back a result.
    const std::optional<QByteArray> seen = InChild::run([&] {
        // As a process that has held none: earlier tests in this one held some.
        ::prctl(PR_SET_DUMPABLE, 1);
        const int before = ::prctl(PR_GET_DUMPABLE);
        const PassphraseFileRead read = ReadPassphraseFile(file);
        return QByteArray::number(before) + ' ' + QByteArray::number(::prctl(PR_GET_DUMPABLE)) +
               ' ' + QByteArray(read.refused ? "refused" : "read");
    });
    ASSERT_TRUE(seen);
    // "1 0 read" means the child was dumpable before the read, was not dumpable after it, and the
    // read succeeded.
    EXPECT_EQ(*seen, "1 0 read");
}

// Another account's file is refused whatever its mode, and one this account cannot open says why.
TEST_F(PassphraseFile, AnotherAccountsFileIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    // Mode 0644 lets nobody read this one, yet it must be refused because of its owner; the 0600
    // file cannot be opened by nobody at all.
    const QString roots = write(u"roots"_s, "secret", 0644);
    const QString closed = write(u"closed"_s, "secret", 0600);
    const std::optional<QByteArray> seen = InChild::run([&] {
        if (!InChild::becomeNobody())
            return QByteArray("cannot become nobody");
        return QByteArray::fromStdString(said(ReadPassphraseFile(roots)) + "\n" +
                                         said(ReadPassphraseFile(closed)));
    });
    ASSERT_TRUE(seen);
    const QList<QByteArray> lines = seen->split('\n');
    ASSERT_EQ(lines.size(), 2) << seen->toStdString();
    EXPECT_EQ(lines[0].toStdString(),
              "refused: it belongs to root, not to nobody, whom this run works as | chown nobody " +
                  roots.toStdString());
    // Only part of the second text is checked: it must start as a refusal and name both the mode
    // and the account.
    EXPECT_TRUE(lines[1].startsWith("refused: ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("mode 0600; this run works as nobody")) << lines[1].toStdString();
}

}  // namespace
