/*
 * Checks that verifying a sound backup archive does not fail just because the temporary folder is
 * too small, and that Error 506 is reported when no folder has room. The fixture builds a sample
 * database, zips it onto E:, then runs the verify command with a scripted user who answers Ok. It
 * returns the last message shown, followed by a listing of the data folder. Each case runs through
 * InChild::run with small file systems mounted over folders, and the test is skipped without root.
 */
#include "verify/VerifyCommand.h"

#include "db/OdbcClient.h"
#include "support/CommandHost.h"
#include "support/InChild.h"
#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TempHost.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class VerifyCommandTest : public CommandHost {
public:
    // A backup of a database of some megabytes on E:.
    QString archiveOnE() {
        const QString folder = m_host.folder() + u"/backup-source"_s;
        QDir().mkpath(folder);
        // The row count makes the archive larger than the 256 KiB limit, which the test asserts
        // before relying on it.
        SampleDatabase::create(folder + u"/WQUENLO.MDB"_s, 20000);
        LibZipComponent zip;
        EXPECT_EQ(zip.CreateArchive({driveE() + u"/VH612042026.zip"_s, folder, u"WQUENLO.MDB"_s}),
                  0);
        return driveE() + u"/VH612042026.zip"_s;
    }

    // The verification's message, and what the data folder holds afterwards.
    QByteArray verify(const QString& archive) {
        // A fresh scripted user means the last shown message comes from this run only.
        m_user = ScriptedUser();
        m_user.setNextAnswer(Answer::Ok);
        OdbcClient client;
        VerifyCommand command(m_context, client);
        run([&] { command.run(archive); });
        if (m_user.shown().isEmpty())
            return "no message";
        const ShownMessage& box = m_user.shown().last();
        return (box.title + u": "_s + box.text + u"\n"_s + entries(dataFolder()).join(u' '))
            .toUtf8();
    }
};

// A temporary folder too small for the database is no reason to call a sound archive damaged: the
// copy goes where it fits; where it fits nowhere, the message says so.
TEST_F(VerifyCommandTest, TheCopyGoesWhereTheDatabaseFits) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for file systems of its own";
    const QString archive = archiveOnE();
    const QByteArray bytes = TempHost::readFile(archive);
    const QString tmp = m_host.folder() + u"/tmp"_s;
    QDir().mkpath(tmp);
    // 256 << 10 = 262144 bytes, or 256 KiB.
    constexpr qint64 kSmall = 256 << 10;
    ASSERT_GT(QFileInfo(archive).size(), kSmall);

    const std::optional<QByteArray> roomBeside = InChild::run([&] {
        if (!InChild::mountSmallFileSystem(tmp, kSmall))
            return QByteArray("no mount");
        qputenv("TMPDIR", QFile::encodeName(tmp));
        return verify(archive);
    });
    ASSERT_TRUE(roomBeside);
    // A failed mount is reported as a skip, not as a failure.
    if (*roomBeside == "no mount")
        GTEST_SKIP() << "no mount namespace here";
    // The data folder listing shows WQUENLO.MDB, so the copy went there instead of the small tmp.
    EXPECT_EQ(*roomBeside,
              "Archive verified: E:\\VH612042026.zip is sound: every file in it reads back whole, "
              "and WQUENLO.MDB opens as a database and passes its integrity check.\nWQUENLO.MDB");

    const std::optional<QByteArray> noRoom = InChild::run([&] {
        // E: gets the archive's size plus 64 KiB, so the archive fits but the extracted database
        // does not.
        if (!InChild::mountSmallFileSystem(tmp, kSmall) ||
            !InChild::mountSmallFileSystem(dataFolder(), kSmall) ||
            !InChild::mountSmallFileSystem(driveE(), bytes.size() + (64 << 10)))
            return QByteArray("no mount");
        // Mounting over E: hides the archive written earlier, so it is written again.
        TempHost::writeFile(archive, bytes);
        qputenv("TMPDIR", QFile::encodeName(tmp));
        return verify(archive);
    });
    ASSERT_TRUE(noRoom);
    // The message lists the folders in the order they were tried: tmp, the data folder, then E:.
    EXPECT_EQ(*noRoom,
              "Verification failed: Error 506: There is no room to verify "
              "E:\\VH612042026.zip: its WQUENLO.MDB fits in none of " +
                  QFile::encodeName(tmp) + ", C:\\VH6\\DATA, E:\\.\n");
}

}  // namespace
