/*
 * Runs the built program through HeadlessHost with AES-256 encryption turned on in its settings,
 * and checks what it prints, lists, reports and restores, and what it refuses. SetUp writes the
 * passphrase file with mode 0600 and rewrites the settings to name it. A test can call seal()
 * again to change the file's contents or mode, or the settings. archiveLine rebuilds the whole
 * line the program prints for an archive, so the tests compare complete output. Refusals must
 * leave the database and the drive as they were, and no output or history record may hold the
 * passphrase.
 */
#include "headless/HeadlessHost.h"
#include "platform/SystemFailure.h"
#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TempHost.h"
#include "support/TestData.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray kPassphrase = "Wv3+0c1Yk4n9tq7DpZbJ2sXh8eLmRuAa";
// It ends with a newline because it is appended to a prefix to match all of standard error.
const QByteArray kRefused = "The passphrase does not open this archive.\n";

// A host whose archives are sealed with the passphrase in a file of the run's own.
class EncryptionTest : public testing::Test, public HeadlessHost {
public:
    // SetUp runs after HeadlessHost's constructor, so these settings replace the plain ones
    // written there. The passphrase sits on the file's first line, followed by a line break.
    void SetUp() override { seal(kPassphrase + "\n", 0600); }

    QString passphraseFile() const { return m_host.folder() + u"/passphrase"_s; }
    // Each settings() call rewrites the whole settings file, so this call also drops any section
    // an earlier call had added.
    void seal(const QByteArray& passphrase, mode_t mode) {
        // The file is written and its mode set before the settings name it, so any run that
        // follows sees both.
        TempHost::writeFile(passphraseFile(), passphrase);
        ::chmod(QFile::encodeName(passphraseFile()).constData(), mode);
        // settings() appends this after the [Settings] lines, so [Backup] is the last section of
        // the file.
        settings("[Backup]\r\nEncrypt=AES-256\r\nPassphraseFile=" +
                 QFile::encodeName(passphraseFile()) + "\r\n");
    }
    QByteArray archiveLine(const QString& label, const QString& drivePath, const QString& path,
                           const QByteArray& after = {}) const {
        // canonicalFilePath is empty for a path that does not exist, so this is only called once
        // the archive has been made.
        const QString real = QFileInfo(path).canonicalFilePath();
        // An example of the result: "Archive: E:\VH6<date>.zip (<real path>), <size>, verified,
        // encrypted". Any text in after is inserted just before the newline.
        return label.toUtf8() + ": " + drivePath.toUtf8() + " (" + QFile::encodeName(real) + "), " +
               ReadableSize(QFileInfo(real).size()).toUtf8() + ", verified, encrypted" + after +
               "\n";
    }
    // Lists files only, sorted by name, so comparing two calls proves nothing was added or
    // removed.
    QStringList dataFolder() const { return QDir(data()).entryList(QDir::Files, QDir::Name); }
};

// Sealed as it is made, read back with the passphrase, and restored by it; an archive of the days
// before encryption still restores; and no output or record ever holds the passphrase.
TEST_F(EncryptionTest, BackupsAreSealedVerifiedAndRestoredWithThePassphrase) {
    // The plain backup to F is made before encryption is turned on, so F holds the unsealed
    // archive that the later restore needs.
    const QString f = m_host.addDrive(u'f');
    settings();
    ASSERT_EQ(run({u"--backup"_s, u"--drive"_s, u"F"_s}).exitCode, 0);
    const QStringList before = SampleDatabase::contents(database());
    // Mode 0400 is also accepted, and the passphrase here has no trailing line break.
    seal(kPassphrase, 0400);

    // After this change the sealed backup's rows differ from before, so each restore shows which
    // archive it read.
    SampleDatabase::execute(database(), u"UPDATE Invoices SET Notes = 'sealed'"_s);
    const QStringList sealed = SampleDatabase::contents(database());
    const Outcome backup = run({u"--backup"_s});
    EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
    const QString archive = m_e + u'/' + today();
    EXPECT_EQ(backup.out,
              "Success!: Database backed up successfully. You may now start Varnholt.\n" +
                  archiveLine(u"Archive"_s, u"E:\\"_s + today(), archive));
    // Other tools are used on purpose: 7-Zip must open the archive with the passphrase, and unzip
    // must fail with a wrong one.
    const TestData::ToolRun seven =
        TestData::runTool(TestData::findTool({u"7zz"_s, u"7z"_s}),
                          {u"t"_s, u"-p"_s + QString::fromUtf8(kPassphrase), archive});
    EXPECT_EQ(seven.exitCode, 0) << seven.output.toStdString();
    EXPECT_NE(TestData::runTool(u"unzip"_s, {u"-t"_s, u"-P"_s, u"wrong"_s, archive}).exitCode, 0);

    const Outcome verified = run({u"--verify"_s, archive});
    EXPECT_EQ(verified.exitCode, 0) << verified.err.toStdString();
    const Outcome listed = run({u"--list"_s});
    // The listing shows both the sealed archive on E and the plain one on F.
    EXPECT_TRUE(listed.out.contains(" verified, encrypted\n")) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(" verified\n")) << listed.out.toStdString();
    const Outcome status = run({u"--status"_s, u"--json"_s});
    const QJsonObject good =
        QJsonDocument::fromJson(status.out).object().value(u"lastGoodBackup"_s).toObject();
    EXPECT_EQ(good.value(u"encrypted"_s), QJsonValue(true)) << status.out.toStdString();

    SampleDatabase::execute(database(), u"DELETE FROM Invoices;"_s);
    // The restore first keeps the current database in the data folder, and that copy is sealed
    // too.
    const Outcome restored = run({u"--restore"_s, u"E:\\"_s + today(), u"--yes"_s});
    EXPECT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    EXPECT_EQ(SampleDatabase::contents(database()), sealed);
    const QString kept =
        u"VH6-before-restore-"_s + QDate::currentDate().toString(u"MMddyyyy"_s) + u".zip"_s;
    EXPECT_TRUE(restored.out.endsWith(archiveLine(u"Kept"_s, u"C:\\VH6\\DATA\\"_s + kept,
                                                  data() + u'/' + kept,
                                                  ": the database as it was before the restore")))
        << restored.out.toStdString();

    // Not sealed, where every backup made here is: made before encryption was turned on, or
    // put on the drive by someone else, which looks just the same. It is taken only where the
    // command line says so.
    const QByteArray sealedDatabase = TempHost::readFile(database());
    // Without --unsealed, a plain archive is refused even though it is sound.
    const Outcome refused = run({u"--restore"_s, u"F:\\"_s + today(), u"--yes"_s});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, QByteArray());
    EXPECT_EQ(refused.err, "Restore error message: F:\\" + today().toUtf8() +
                               " is not encrypted, although every backup made here is: it was "
                               "not restored. Where you know where it comes from, take it with "
                               "--unsealed.\n");
    // The bytes are compared rather than the rows, so the refusal must not touch the file at all.
    EXPECT_TRUE(TempHost::readFile(database()) == sealedDatabase);
    const Outcome plain = run({u"--restore"_s, u"F:\\"_s + today(), u"--yes"_s, u"--unsealed"_s});
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_EQ(SampleDatabase::contents(database()), before);
    const Outcome verifiedPlain = run({u"--verify"_s, u"F:\\"_s + today()});
    EXPECT_EQ(verifiedPlain.exitCode, 0) << verifiedPlain.err.toStdString();

    // Every output of the test is gathered, together with the history file.
    QByteArray everything = backup.out + backup.err + verified.out + verified.err + listed.out +
                            status.out + restored.out + restored.err + plain.out + plain.err;
    everything += TempHost::readFile(m_host.folder() + u"/vh6backup-history.jsonl"_s);
    EXPECT_FALSE(everything.contains(kPassphrase));
}

// A wrong passphrase, or none, opens nothing and changes nothing: one line, exit 1.
TEST_F(EncryptionTest, AWrongOrMissingPassphraseChangesNothing) {
    ASSERT_EQ(run({u"--backup"_s}).exitCode, 0);
    const QString archive = u"E:\\"_s + today();
    const QByteArray database = TempHost::readFile(this->database());
    const QStringList files = dataFolder();
    // This keeps the first 31 bytes of the real passphrase and appends "b".
    const QByteArray wrong = kPassphrase.left(31) + "b";
    // The first section names the file but has no Encrypt, and the second drops [Backup] entirely.
    // In both cases the sealed archive gives the same refusal.
    for (const QByteArray& section :
         {"[Backup]\r\nPassphraseFile=" + QFile::encodeName(passphraseFile()) + "\r\n",
          QByteArray()}) {
        SCOPED_TRACE(section.toStdString());
        TempHost::writeFile(passphraseFile(), wrong);
        settings(section);
        const Outcome restore = run({u"--restore"_s, archive, u"--yes"_s});
        EXPECT_EQ(restore.exitCode, 1);
        EXPECT_EQ(restore.out, QByteArray());
        EXPECT_EQ(restore.err, "Restore error message: " + kRefused);
        // Neither the database nor the files in the data folder may change: no safety copy is
        // made.
        EXPECT_TRUE(TempHost::readFile(this->database()) == database);
        EXPECT_EQ(dataFolder(), files);

        const Outcome verify = run({u"--verify"_s, archive});
        EXPECT_EQ(verify.exitCode, 1);
        EXPECT_EQ(verify.err, "Verification failed: " + kRefused);
    }
}

// A passphrase that others may read, or that is not the run's own, seals nothing: exit 2 and the
// command that fixes it.
TEST_F(EncryptionTest, APassphraseFileOthersMayReadIsRefused) {
    // Messages that do not begin with "vh6backup: " are framed by start and usage.
    const QByteArray file = QFile::encodeName(passphraseFile());
    const QByteArray start = "vh6backup: PassphraseFile=" + file + " in [Backup] of " +
                             QFile::encodeName(m_host.settingsFile()) + " cannot be used: ";
    const QByteArray usage = "\nTry 'vh6backup --help' for the options.\n";
    const QString elsewhere = m_host.folder() + u"/elsewhere"_s;
    // This target is a valid 0600 file, so in the link case the only thing refused is the link
    // itself.
    TempHost::writeFile(elsewhere, kPassphrase);
    ::chmod(QFile::encodeName(elsewhere).constData(), 0600);
    const struct {
        const char* name;
        std::function<void()> make;
        QByteArray said;
    } cases[] = {
        {"readable by the group", [&] { seal(kPassphrase, 0640); },
         "its mode is 0640, where only root may read it (0600 or 0400). Run: chmod 600 " + file},
        {"readable by everyone", [&] { seal(kPassphrase, 0604); },
         "its mode is 0604, where only root may read it (0600 or 0400). Run: chmod 600 " + file},
        // Root obeys nothing another user may change: that refusal comes first.
        {"another user's",
         [&] {
             // The result of chown is not checked, and the case expects the root refusal to come
             // first.
             seal(kPassphrase, 0600);
             (void)::chown(file.constData(), 65534, 65534);
         },
         "vh6backup: As root this run obeys only what root alone may change, and others may "
         "change what it obeys: the user nobody may change " +
             file},
        {"a link",
         [&] {
             QFile::remove(passphraseFile());
             QFile::link(elsewhere, passphraseFile());
         },
         "it is a symbolic link."},
        {"empty", [&] { seal("\n", 0600); }, "its first line is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first means no case inherits the previous case's file or link.
        QFile::remove(passphraseFile());
        c.make();
        const Outcome r = run({u"--backup"_s});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, QByteArray());
        // Refusals of the whole run are matched only by their beginning, and the rest are compared
        // whole.
        if (c.said.startsWith("vh6backup: ")) {
            EXPECT_TRUE(r.err.startsWith(c.said)) << r.err.toStdString();
        } else {
            EXPECT_EQ(r.err, start + c.said + usage);
        }
        // Each refusal comes before anything is written to E.
        EXPECT_EQ(onE(), QStringList());
    }
    // Encrypt is set with no PassphraseFile, which is a usage error of its own.
    settings("[Backup]\r\nEncrypt=AES-256\r\n");
    const Outcome none = run({u"--backup"_s});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err, "vh6backup: PassphraseFile in [Backup] of " +
                            QFile::encodeName(m_host.settingsFile()) +
                            " is empty or missing: Encrypt=AES-256 needs the file that holds the "
                            "passphrase." +
                            usage);
    EXPECT_EQ(onE(), QStringList());
}

}  // namespace
