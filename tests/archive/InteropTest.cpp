/*
 * Checks that archives made by LibZipComponent are read by unzip, 7-Zip, Python's zipfile and
 * bsdtar, and that archives those tools make are restored by the component. Each test writes a
 * database named WQUENLO.MDB into the data folder of a fresh temporary directory, runs the
 * component or an outside tool on it through TestData::runTool, and compares bytes. The fixture's
 * create and extract always use that one name, with data as the source and restore as the target.
 * So a test must write the file before create, and clear the restore folder before any extract
 * whose result it checks.
 */
#include "archive/LibZipComponent.h"
#include "archive/ZipResult.h"

#include "support/QtPrinters.h"
#include "support/TempHost.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Returns the first of the three 7-Zip program names that TestData::findTool finds; an empty
// string means none was found, which the tests that need 7-Zip assert against before using it.
QString sevenZip() {
    return TestData::findTool({u"7zz"_s, u"7z"_s, u"7za"_s});
}

class InteropTest : public testing::Test {
public:
    // Both folders are made before every test because CreateArchive reads from data and
    // ExtractArchive writes into restore; each test gets its own m_dir, so nothing carries over.
    void SetUp() override {
        QDir().mkpath(dataFolder());
        QDir().mkpath(restoreFolder());
    }
    QString dataFolder() const { return m_dir.path() + u"/data"_s; }
    QString restoreFolder() const { return m_dir.path() + u"/restore"_s; }

    // Archives WQUENLO.MDB from the data folder to the given path; 0 is the success code every
    // test compares against.
    qint32 create(const QString& archive) {
        return m_zip.CreateArchive({archive, dataFolder(), u"WQUENLO.MDB"_s});
    }
    qint32 extract(const QString& archive) {
        return m_zip.ExtractArchive({archive, u"WQUENLO.MDB"_s, restoreFolder()});
    }

    // Declared before m_zip, so it is destroyed after it; every path the tests use lies under this
    // directory and goes away with it.
    QTemporaryDir m_dir;
    LibZipComponent m_zip;
};

TEST_F(InteropTest, OurArchivesPassEveryOtherToolsTest) {
    ASSERT_FALSE(sevenZip().isEmpty()) << "7-Zip is not installed";
    // The first is compressed in pieces joined into one stream, one of them stored, not deflated.
    const QByteArray contents[] = {TestData::records(5 << 20, 21) + TestData::noise(3 << 20, 5) +
                                       TestData::records(1 << 20, 22),
                                   TestData::noise(1 << 20, 2), QByteArray()};
    // The three contents are 9 MiB (5, 3 and 1 MiB pieces), 1 MiB of noise and zero bytes; n
    // numbers both the archive file and the SCOPED_TRACE so a failure names its content.
    int n = 0;
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(n);
        TempHost::writeFile(dataFolder() + u"/WQUENLO.MDB"_s, content);
        const QString archive = m_dir.path() + u"/ours"_s + QString::number(n++) + u".zip"_s;
        ASSERT_EQ(create(archive), 0);

        // Both the exit code and unzip's summary phrase must show success for every entry's
        // checksum test.
        const TestData::ToolRun unzip = TestData::runTool(u"unzip"_s, {u"-t"_s, archive});
        EXPECT_EQ(unzip.exitCode, 0) << unzip.output.toStdString();
        EXPECT_TRUE(unzip.output.contains("No errors detected")) << unzip.output.toStdString();

        const TestData::ToolRun seven = TestData::runTool(sevenZip(), {u"t"_s, archive});
        EXPECT_EQ(seven.exitCode, 0) << seven.output.toStdString();
        EXPECT_TRUE(seven.output.contains("Everything is Ok")) << seven.output.toStdString();

        // The script tests every CRC, requires WQUENLO.MDB to be the only name, and writes the
        // entry's bytes raw to stdout so they can be compared with what was archived.
        const TestData::ToolRun python = TestData::runTool(
            u"python3"_s, {u"-c"_s,
                           u"import sys, zipfile\n"
                           u"z = zipfile.ZipFile(sys.argv[1])\n"
                           u"assert z.testzip() is None\n"
                           u"assert z.namelist() == ['WQUENLO.MDB'], z.namelist()\n"
                           u"sys.stdout.buffer.write(z.read('WQUENLO.MDB'))"_s,
                           archive});
        EXPECT_EQ(python.exitCode, 0);
        // Compared with == inside EXPECT_TRUE so that a failure prints only the first 200 bytes
        // rather than megabytes of data.
        EXPECT_TRUE(python.output == content) << python.output.left(200).toStdString();
    }
}

TEST_F(InteropTest, ArchivesOfOtherToolsRestoreByteForByte) {
    // The same 3 MiB is written at the top of the data folder and under VH6/DATA, so the archive
    // built from the VH6 folder holds WQUENLO.MDB only under a path, and the restore must still
    // place it as WQUENLO.MDB.
    const QByteArray database = TestData::records(3 << 20, 33);
    TempHost::writeFile(dataFolder() + u"/WQUENLO.MDB"_s, database);
    QDir().mkpath(dataFolder() + u"/VH6/DATA"_s);
    TempHost::writeFile(dataFolder() + u"/VH6/DATA/WQUENLO.MDB"_s, database);
    // Arguments are archive path, source path and mode. README.TXT is written first so the
    // database is never the first entry; 'bzip2' picks bzip2 and anything else deflate; 'zip64'
    // forces ZIP64 records on an entry too small to need them; 'stream' writes to stdout instead
    // of the file.
    const QString pythonWrite =
        u"import sys, zipfile\n"
        u"data = open(sys.argv[2], 'rb').read()\n"
        u"mode = sys.argv[3]\n"
        u"methods = {'bzip2': zipfile.ZIP_BZIP2}\n"
        u"method = methods.get(mode, zipfile.ZIP_DEFLATED)\n"
        u"out = sys.stdout.buffer if mode == 'stream' else open(sys.argv[1], 'wb')\n"
        u"with zipfile.ZipFile(out, 'w', method) as z:\n"
        u"    z.writestr('README.TXT', b'other entries come first')\n"
        u"    with z.open('WQUENLO.MDB', 'w', force_zip64=(mode == 'zip64')) as f:\n"
        u"        f.write(data)\n"_s;
    const QString source = dataFolder() + u"/WQUENLO.MDB"_s;
    const QString seven = sevenZip();

    // Each maker is a program, its arguments and the folder it runs in; any argument that is
    // exactly A is replaced by the archive path before the run.
    const struct {
        const char* name;
        QString program;
        QStringList arguments;
        QString folder;
    } makers[] = {
        {"zip stored", u"zip"_s, {u"-q0"_s, u"A"_s, u"WQUENLO.MDB"_s}, dataFolder()},
        {"zip deflated", u"zip"_s, {u"-q6"_s, u"A"_s, u"WQUENLO.MDB"_s}, dataFolder()},
        {"zip with folders", u"zip"_s, {u"-qr"_s, u"A"_s, u"VH6"_s}, dataFolder()},
        {"python data descriptors",
         u"sh"_s,
         {u"-c"_s, u"python3 -c \"$0\" A \"$1\" stream | cat > A"_s, pythonWrite, source},
         dataFolder()},
        {"python forced zip64",
         u"python3"_s,
         {u"-c"_s, pythonWrite, u"A"_s, source, u"zip64"_s},
         dataFolder()},
        {"python bzip2",
         u"python3"_s,
         {u"-c"_s, pythonWrite, u"A"_s, source, u"bzip2"_s},
         dataFolder()},
        {"7-Zip", seven, {u"a"_s, u"-tzip"_s, u"-bso0"_s, u"A"_s, u"WQUENLO.MDB"_s}, dataFolder()},
    };
    int n = 0;
    // For the data-descriptor maker, Python writes into a pipe to cat that it cannot seek, so
    // zipfile puts sizes and CRC after the data instead of in the local header.
    for (const auto& maker : makers) {
        SCOPED_TRACE(maker.name);
        const QString archive = m_dir.path() + u"/other"_s + QString::number(n++) + u".zip"_s;
        QStringList arguments = maker.arguments;
        // Only arguments that are A as a whole match, so the A inside the shell script stays; that
        // script writes to stdout, and the next replacement points its redirection at the quoted
        // archive path.
        arguments.replaceInStrings(QRegularExpression(u"^A$"_s), archive);
        arguments.replaceInStrings(u"> A"_s, u"> '"_s + archive + u"'"_s);
        // Tools run in the data folder so relative names such as WQUENLO.MDB and VH6 resolve
        // there.
        const TestData::ToolRun made = TestData::runTool(maker.program, arguments, maker.folder);
        ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
        // The previous maker's restore is removed first, so a run that restores nothing cannot
        // pass on the earlier file.
        QFile::remove(restoreFolder() + u"/WQUENLO.MDB"_s);
        EXPECT_EQ(extract(archive), 0);
        EXPECT_TRUE(TempHost::readFile(restoreFolder() + u"/WQUENLO.MDB"_s) == database);
    }
}

// An encrypted archive opens with its passphrase in every tool, and with no other; its names and
// sizes stay readable, as in every zip.
TEST_F(InteropTest, EncryptedArchivesOpenWithTheirPassphraseAlone) {
    ASSERT_FALSE(sevenZip().isEmpty()) << "7-Zip is not installed";
    const Secret passphrase(std::string("c0rrect horse; battery staple"));
    // Contents are 6 MiB, four bytes and zero bytes.
    const QByteArray contents[] = {TestData::records(5 << 20, 41) + TestData::noise(1 << 20, 6),
                                   QByteArray("tiny"), QByteArray()};
    int n = 0;
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(n);
        TempHost::writeFile(dataFolder() + u"/WQUENLO.MDB"_s, content);
        const QString archive = m_dir.path() + u"/sealed"_s + QString::number(n++) + u".zip"_s;
        CreateRequest request{archive, dataFolder(), u"WQUENLO.MDB"_s};
        request.passphrase = passphrase;
        ASSERT_EQ(m_zip.CreateArchive(request), 0);
        // With no size guard, the empty content (whose left(64) is empty and so always contained)
        // and the four-byte one would fail this; for them the expression is false whatever the
        // archive holds.
        EXPECT_FALSE(TempHost::readFile(archive).contains(content.left(64)) && content.size() > 8);

        const QString right = u"c0rrect horse; battery staple"_s;
        // -so sends the extracted entry to stdout, and -p takes the passphrase joined to the
        // switch with no space.
        const TestData::ToolRun seven =
            TestData::runTool(sevenZip(), {u"x"_s, u"-so"_s, u"-p"_s + right, archive});
        EXPECT_EQ(seven.exitCode, 0);
        EXPECT_TRUE(seven.output == content) << seven.output.left(200).toStdString();
        const TestData::ToolRun tar =
            TestData::runTool(u"bsdtar"_s, {u"-xOf"_s, archive, u"--passphrase"_s, right});
        EXPECT_EQ(tar.exitCode, 0);
        EXPECT_TRUE(tar.output == content) << tar.output.left(200).toStdString();
        // The wrong-passphrase checks are skipped for the empty content, which has no encrypted
        // data to refuse.
        if (!content.isEmpty()) {
            const TestData::ToolRun sevenWrong =
                TestData::runTool(sevenZip(), {u"t"_s, u"-pwrong"_s, archive});
            EXPECT_NE(sevenWrong.exitCode, 0) << sevenWrong.output.toStdString();
            const TestData::ToolRun tarWrong = TestData::runTool(
                u"sh"_s,
                {u"-c"_s, u"bsdtar -xOf \"$0\" --passphrase wrong 2>/dev/null"_s, archive});
            EXPECT_NE(tarWrong.exitCode, 0);
            // Besides failing, it must not have written out even the first four bytes of the
            // plaintext.
            EXPECT_FALSE(tarWrong.output.contains(content.left(4)));
        }
        // The script walks the first entry's extra fields as pairs of little-endian 16-bit tag and
        // size, keeps the version from the 0x9901 record, and prints name, size, the encrypted
        // flag bit, CRC and that version.
        const TestData::ToolRun listing =
            TestData::runTool(u"python3"_s, {u"-c"_s,
                                             u"import sys, zipfile\n"
                                             u"i = zipfile.ZipFile(sys.argv[1]).infolist()[0]\n"
                                             u"e, v = i.extra, None\n"
                                             u"while len(e) >= 4:\n"
                                             u"    t, n = int.from_bytes(e[0:2], 'little'), "
                                             u"int.from_bytes(e[2:4], 'little')\n"
                                             u"    if t == 0x9901: v = int.from_bytes(e[4:6], "
                                             u"'little')\n"
                                             u"    e = e[4 + n:]\n"
                                             u"print(i.filename, i.file_size, i.flag_bits & 1, "
                                             u"i.CRC, 'AE-%s' % v)"_s,
                                             archive});
        // AE-2: no checksum of the plaintext is kept beside it; the authentication code is.
        EXPECT_EQ(listing.output.trimmed(),
                  "WQUENLO.MDB " + QByteArray::number(content.size()) + " 1 0 AE-2");

        // Without a passphrase or with a wrong one SealingOf gives Refuses, and only the right one
        // gives Opens; this is checked for the empty content too.
        EXPECT_EQ(m_zip.SealingOf(archive, {}), Sealing::Refuses);
        EXPECT_EQ(m_zip.SealingOf(archive, Secret(std::string("wrong"))), Sealing::Refuses);
        EXPECT_EQ(m_zip.SealingOf(archive, passphrase), Sealing::Opens);
        EXPECT_EQ(m_zip.TestArchive(archive, passphrase), 0);
        // Secret() is the empty passphrase; each refused one must give kPassphraseRefused from
        // both TestArchive and ExtractArchive, leave no cause text, and put nothing in the restore
        // folder.
        for (const Secret& refused : {Secret(), Secret(std::string("wrong"))}) {
            if (content.isEmpty())
                break;  // nothing was encrypted to refuse it
            EXPECT_EQ(m_zip.TestArchive(archive, refused), kPassphraseRefused);
            EXPECT_EQ(
                m_zip.ExtractArchive({archive, u"WQUENLO.MDB"_s, restoreFolder(), {}, refused}),
                kPassphraseRefused);
            EXPECT_EQ(m_zip.LastCause(), QString());
            EXPECT_TRUE(QDir(restoreFolder()).isEmpty());
        }
        // The right passphrase then restores the content, and the file is removed afterwards so
        // the next content's refusal checks see an empty folder.
        ASSERT_EQ(
            m_zip.ExtractArchive({archive, u"WQUENLO.MDB"_s, restoreFolder(), {}, passphrase}), 0);
        EXPECT_TRUE(TempHost::readFile(restoreFolder() + u"/WQUENLO.MDB"_s) == content);
        QFile::remove(restoreFolder() + u"/WQUENLO.MDB"_s);
    }
    // A plain archive given a passphrase is reported as Plain and still tests as 0.
    const QString plain = m_dir.path() + u"/plain.zip"_s;
    ASSERT_EQ(create(plain), 0);
    EXPECT_EQ(m_zip.SealingOf(plain, passphrase), Sealing::Plain);
    EXPECT_EQ(m_zip.TestArchive(plain, passphrase), 0);
}

// A byte changed in encrypted data fails its authentication code: nothing is taken out.
TEST_F(InteropTest, AChangedByteInAnEncryptedArchiveIsFound) {
    const Secret passphrase(std::string("p"));
    TempHost::writeFile(dataFolder() + u"/WQUENLO.MDB"_s, TestData::records(2 << 20, 43));
    const QString archive = m_dir.path() + u"/sealed.zip"_s;
    CreateRequest request{archive, dataFolder(), u"WQUENLO.MDB"_s};
    request.passphrase = passphrase;
    ASSERT_EQ(m_zip.CreateArchive(request), 0);
    QByteArray bytes = TempHost::readFile(archive);
    // XOR with 0x10 flips one bit of the middle byte, which for a 2 MiB entry is taken to lie
    // inside its encrypted data.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
    TempHost::writeFile(archive, bytes);
    EXPECT_EQ(m_zip.TestArchive(archive, passphrase), 505);
    EXPECT_NE(m_zip.ExtractArchive({archive, u"WQUENLO.MDB"_s, restoreFolder(), {}, passphrase}),
              0);
    // The failed extract leaves the restore folder empty: no leftover file and nothing under the
    // final name.
    EXPECT_TRUE(QDir(restoreFolder()).isEmpty());
}

// Past 4 GiB the archive needs ZIP64 records; a sparse file makes that cheap to show.
TEST_F(InteropTest, LargeFileGetsZip64Records) {
    // 4 GiB plus 12345 bytes, 4294979641 in all, just past the 4294967295 that 32-bit size fields
    // can hold.
    const qint64 size = (qint64(4) << 30) + 12345;
    const QString source = dataFolder() + u"/WQUENLO.MDB"_s;
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // resize grows the file with zeros without writing them here, and only the last five bytes
        // hold data.
        ASSERT_TRUE(file.resize(size));
        file.seek(size - 5);
        file.write("tail!");
    }
    const QString archive = m_dir.path() + u"/big.zip"_s;
    ASSERT_EQ(create(archive), 0);
    // Under 16 MiB: the zeros deflate to almost nothing, which would not hold if the 4 GiB were
    // stored.
    EXPECT_LT(QFileInfo(archive).size(), 16 << 20);
    const TestData::ToolRun listing = TestData::runTool(
        u"python3"_s, {u"-c"_s,
                       u"import sys, zipfile\n"
                       u"info = zipfile.ZipFile(sys.argv[1]).getinfo('WQUENLO.MDB')\n"
                       u"print(info.file_size, info.extract_version)"_s,
                       archive});
    EXPECT_EQ(listing.exitCode, 0) << listing.output.toStdString();
    // The full size must come back, and the version needed to extract must be 45, the value the
    // ZIP format uses for ZIP64.
    EXPECT_EQ(listing.output.trimmed(), QByteArray::number(size) + " 45");
}

}  // namespace
