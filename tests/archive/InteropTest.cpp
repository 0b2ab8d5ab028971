#include "archive/LibZipComponent.h"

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

QString sevenZip() {
    return TestData::findTool({u"7zz"_s, u"7z"_s, u"7za"_s});
}

class InteropTest : public testing::Test {
public:
    void SetUp() override {
        QDir().mkpath(dataFolder());
        QDir().mkpath(restoreFolder());
    }
    QString dataFolder() const { return m_dir.path() + u"/data"_s; }
    QString restoreFolder() const { return m_dir.path() + u"/restore"_s; }

    qint32 create(const QString& archive) {
        return m_zip.CreateArchive({archive, dataFolder(), u"WQUENLO.MDB"_s});
    }
    qint32 extract(const QString& archive) {
        return m_zip.ExtractArchive({archive, u"WQUENLO.MDB"_s, restoreFolder()});
    }

    QTemporaryDir m_dir;
    LibZipComponent m_zip;
};

TEST_F(InteropTest, OurArchivesPassEveryOtherToolsTest) {
    ASSERT_FALSE(sevenZip().isEmpty()) << "7-Zip is not installed";
    // The first is compressed in pieces joined into one stream, one of them stored, not deflated.
    const QByteArray contents[] = {TestData::records(5 << 20, 21) + TestData::noise(3 << 20, 5) +
                                       TestData::records(1 << 20, 22),
                                   TestData::noise(1 << 20, 2), QByteArray()};
    int n = 0;
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(n);
        TempHost::writeFile(dataFolder() + u"/WQUENLO.MDB"_s, content);
        const QString archive = m_dir.path() + u"/ours"_s + QString::number(n++) + u".zip"_s;
        ASSERT_EQ(create(archive), 0);

        const TestData::ToolRun unzip = TestData::runTool(u"unzip"_s, {u"-t"_s, archive});
        EXPECT_EQ(unzip.exitCode, 0) << unzip.output.toStdString();
        EXPECT_TRUE(unzip.output.contains("No errors detected")) << unzip.output.toStdString();

        const TestData::ToolRun seven = TestData::runTool(sevenZip(), {u"t"_s, archive});
        EXPECT_EQ(seven.exitCode, 0) << seven.output.toStdString();
        EXPECT_TRUE(seven.output.contains("Everything is Ok")) << seven.output.toStdString();

        const TestData::ToolRun python = TestData::runTool(
            u"python3"_s, {u"-c"_s,
                           u"import sys, zipfile\n"
                           u"z = zipfile.ZipFile(sys.argv[1])\n"
                           u"assert z.testzip() is None\n"
                           u"assert z.namelist() == ['WQUENLO.MDB'], z.namelist()\n"
                           u"sys.stdout.buffer.write(z.read('WQUENLO.MDB'))"_s,
                           archive});
        EXPECT_EQ(python.exitCode, 0);
        EXPECT_TRUE(python.output == content) << python.output.left(200).toStdString();
    }
}

TEST_F(InteropTest, ArchivesOfOtherToolsRestoreByteForByte) {
    const QByteArray database = TestData::records(3 << 20, 33);
    TempHost::writeFile(dataFolder() + u"/WQUENLO.MDB"_s, database);
    QDir().mkpath(dataFolder() + u"/VH6/DATA"_s);
    TempHost::writeFile(dataFolder() + u"/VH6/DATA/WQUENLO.MDB"_s, database);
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
    for (const auto& maker : makers) {
        SCOPED_TRACE(maker.name);
        const QString archive = m_dir.path() + u"/other"_s + QString::number(n++) + u".zip"_s;
        QStringList arguments = maker.arguments;
        arguments.replaceInStrings(QRegularExpression(u"^A$"_s), archive);
        arguments.replaceInStrings(u"> A"_s, u"> '"_s + archive + u"'"_s);
        const TestData::ToolRun made = TestData::runTool(maker.program, arguments, maker.folder);
        ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
        QFile::remove(restoreFolder() + u"/WQUENLO.MDB"_s);
        EXPECT_EQ(extract(archive), 0);
        EXPECT_TRUE(TempHost::readFile(restoreFolder() + u"/WQUENLO.MDB"_s) == database);
    }
}

// Past 4 GiB the archive needs ZIP64 records; a sparse file makes that cheap to show.
TEST_F(InteropTest, LargeFileGetsZip64Records) {
    const qint64 size = (qint64(4) << 30) + 12345;
    const QString source = dataFolder() + u"/WQUENLO.MDB"_s;
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
        file.seek(size - 5);
        file.write("tail!");
    }
    const QString archive = m_dir.path() + u"/big.zip"_s;
    ASSERT_EQ(create(archive), 0);
    EXPECT_LT(QFileInfo(archive).size(), 16 << 20);
    const TestData::ToolRun listing = TestData::runTool(
        u"python3"_s, {u"-c"_s,
                       u"import sys, zipfile\n"
                       u"info = zipfile.ZipFile(sys.argv[1]).getinfo('WQUENLO.MDB')\n"
                       u"print(info.file_size, info.extract_version)"_s,
                       archive});
    EXPECT_EQ(listing.exitCode, 0) << listing.output.toStdString();
    EXPECT_EQ(listing.output.trimmed(), QByteArray::number(size) + " 45");
}

}  // namespace
