/*
 * Tests how LibZipComponent extracts from archives that are damaged, truncated, spanned over
 * disks, hostile or encrypted. SetUp compresses a generated database into one good one-entry
 * archive and puts known contents at the restore target. Each test changes copies of the good
 * archive's bytes, using the offsets from layoutOf and the writes of put16 and put32. It then
 * extracts them and checks the code that comes back and the events that ZipRecorder records.
 * expectUntouched is the shared check that a failed run left the restore folder exactly as SetUp
 * made it.
 */
#include "archive/LibZipComponent.h"

#include "support/QtPrinters.h"
#include "support/TempHost.h"
#include "support/TestData.h"
#include "support/ZipRecorder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Offsets of the headers of a one-entry archive, for damaging it on purpose.
struct Layout {
    qsizetype local = 0;
    qsizetype central = 0;
    qsizetype end = 0;
    qsizetype dataStart = 0;
    qsizetype dataSize = 0;
};

// Follows the standard zip headers from the end back to the data, which works only for an archive
// with one entry and no zip64 records. The end-of-central-directory record gives the central
// header's offset at +16. That header gives the local header's offset at +42, and the local header
// gives the name and extra lengths at +26 and +28. The data starts after the local header's fixed
// 30 bytes plus those two lengths. For example, a local header at 0 with an 11-byte name and no
// extra field puts the data at 41.
Layout layoutOf(const QByteArray& zip) {
    Layout l;
    l.end = zip.lastIndexOf("PK\x05\x06");
    l.central = qFromLittleEndian<quint32>(zip.constData() + l.end + 16);
    l.local = qFromLittleEndian<quint32>(zip.constData() + l.central + 42);
    const quint16 nameLength = qFromLittleEndian<quint16>(zip.constData() + l.local + 26);
    const quint16 extraLength = qFromLittleEndian<quint16>(zip.constData() + l.local + 28);
    l.dataStart = l.local + 30 + nameLength + extraLength;
    // The compressed size, read from the central header, bounds the bytes the compressed-data case
    // flips.
    l.dataSize = qFromLittleEndian<quint32>(zip.constData() + l.central + 20);
    return l;
}

void put32(QByteArray& zip, qsizetype at, quint32 value) {
    qToLittleEndian<quint32>(value, zip.data() + at);
}
void put16(QByteArray& zip, qsizetype at, quint16 value) {
    qToLittleEndian<quint16>(value, zip.data() + at);
}

class BrokenArchiveTest : public testing::Test {
public:
    void SetUp() override {
        QDir().mkpath(folder(u"data"_s));
        QDir().mkpath(folder(u"restore"_s));
        m_database = TestData::records(300000, 11);
        TempHost::writeFile(folder(u"data"_s) + u"/WQUENLO.MDB"_s, m_database);
        m_zip.setListener(&m_events);
        ASSERT_EQ(m_zip.CreateArchive({folder(u"good.zip"_s), folder(u"data"_s), u"WQUENLO.MDB"_s}),
                  0);
        m_good = TempHost::readFile(folder(u"good.zip"_s));
        // The later expectUntouched calls compare against these known contents, so any write by a
        // failed extraction shows up.
        TempHost::writeFile(restored(), "the database before the restore");
    }

    QString folder(const QString& name) const { return m_dir.path() + u'/' + name; }
    QString restored() const { return folder(u"restore/WQUENLO.MDB"_s); }

    // Each damaged variant overwrites the same broken.zip, so no case reads an earlier case's
    // bytes.
    qint32 extract(const QByteArray& archive) {
        TempHost::writeFile(folder(u"broken.zip"_s), archive);
        return m_zip.ExtractArchive(
            {folder(u"broken.zip"_s), u"WQUENLO.MDB"_s, folder(u"restore"_s)});
    }

    // The restore folder holds the database as it was, and nothing else.
    void expectUntouched() {
        EXPECT_EQ(TempHost::readFile(restored()), QByteArray("the database before the restore"));
        EXPECT_EQ(QDir(folder(u"restore"_s))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{u"WQUENLO.MDB"_s});
    }

    QTemporaryDir m_dir;
    LibZipComponent m_zip;
    ZipRecorder m_events;
    QByteArray m_database;
    QByteArray m_good;
};

TEST_F(BrokenArchiveTest, EveryDamageEndsWithItsCodeAndLeavesTheDatabase) {
    const Layout l = layoutOf(m_good);
    const struct {
        const char* name;
        std::function<QByteArray(QByteArray)> damage;
        qint32 code;
    } cases[] = {
        {"empty file", [](QByteArray) { return QByteArray(); }, 500},
        {"no entries",
         [](QByteArray) { return QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'); }, 500},
        {"not a zip", [](QByteArray) { return TestData::records(5000); }, 519},
        {"central header damaged",
         [&](QByteArray z) {
             // Changes the second byte of the central header's signature, so the directory no
             // longer starts where the end record says.
             z[l.central + 1] = 'X';
             return z;
         },
         519},
        {"end record points nowhere",
         [&](QByteArray z) {
             // Points the central directory's offset 100 bytes past the end of the file.
             put32(z, l.end + 16, quint32(z.size() + 100));
             return z;
         },
         519},
        {"compressed data damaged",
         [&](QByteArray z) {
             // Flips 64 bytes in the middle of the compressed data with XOR 0x5A, away from both
             // headers.
             for (qsizetype i = l.dataStart + l.dataSize / 2; i < l.dataStart + l.dataSize / 2 + 64;
                  ++i)
                 z[i] = char(z[i] ^ 0x5A);
             return z;
         },
         505},
        {"checksum does not match",
         [&](QByteArray z) {
             // Writes the same wrong CRC-32 into both headers, so that they agree with each other
             // and only the check against the inflated data can find the fault.
             put32(z, l.local + 14, 0x12345678);
             put32(z, l.central + 16, 0x12345678);
             return z;
         },
         505},
        {"entry claims less than it holds",
         [&](QByteArray z) {
             // Both headers claim an uncompressed size of 1000, less than the entry inflates to.
             put32(z, l.local + 22, 1000);
             put32(z, l.central + 24, 1000);
             return z;
         },
         505},
        {"entry claims more than it holds",
         [&](QByteArray z) {
             // Both headers claim twice the real uncompressed size, so the data ends before the
             // claimed size is reached.
             put32(z, l.local + 22, quint32(m_database.size() * 2));
             put32(z, l.central + 24, quint32(m_database.size() * 2));
             return z;
         },
         505},
        {"unknown compression method",
         [&](QByteArray z) {
             // Writes the method number 42 into both headers; 42 is not one of the standard zip
             // compression methods.
             put16(z, l.local + 8, 42);
             put16(z, l.central + 10, 42);
             return z;
         },
         505},
        {"local header damaged",
         [&](QByteArray z) {
             // Changes the third byte of the local header's signature, while the central directory
             // still points at it.
             z[l.local + 2] = 'Z';
             return z;
         },
         519},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is reset for each case, so that exactly one completion event belongs to
        // this extraction.
        m_events = ZipRecorder();
        EXPECT_EQ(extract(c.damage(m_good)), c.code);
        ASSERT_EQ(m_events.completed.size(), 1);
        // The completion event carries the same code as the return value at index 3 and zero at
        // index 1.
        EXPECT_EQ(m_events.completed[0][3], c.code);
        EXPECT_EQ(m_events.completed[0][1], 0);
        expectUntouched();
    }
}

TEST_F(BrokenArchiveTest, TruncatedAtEveryTenthIsPrematureEnd) {
    for (int tenth = 1; tenth <= 9; ++tenth) {
        SCOPED_TRACE(tenth);
        // Cuts at 10% through 90% of the archive, then one byte short of the whole; every length
        // must give 502.
        EXPECT_EQ(extract(m_good.left(m_good.size() * tenth / 10)), 502);
        expectUntouched();
    }
    EXPECT_EQ(extract(m_good.left(m_good.size() - 1)), 502);
    expectUntouched();
}

TEST_F(BrokenArchiveTest, RandomBitFlipsNeverCrashNorWrite) {
    // The fixed seed makes the 200 rounds the same on every run, so a failing round can be
    // repeated by its number.
    QRandomGenerator random(2026);
    for (int round = 0; round < 200; ++round) {
        QByteArray damaged = m_good;
        const int flips = 1 + int(random.bounded(4));
        for (int f = 0; f < flips; ++f) {
            const qsizetype at = qsizetype(random.bounded(quint32(damaged.size())));
            // Flips one random bit of a random byte. Up to four flips can land anywhere, headers
            // included.
            damaged[at] = char(damaged[at] ^ (1 << random.bounded(8)));
        }
        const qint32 code = extract(damaged);
        if (code == 0) {
            // A flip in a field nobody checks; the data must still be the database.
            EXPECT_EQ(TempHost::readFile(restored()), m_database) << round;
            // Puts the known contents back after a successful round, so that the next round's
            // expectUntouched still holds.
            TempHost::writeFile(restored(), "the database before the restore");
        } else {
            // Any code that is not one of these five counts as an unexpected outcome of damage, as
            // does a crash.
            EXPECT_TRUE(code == 502 || code == 505 || code == 519 || code == 509 || code == 500)
                << round << " gave " << code;
            expectUntouched();
        }
    }
}

TEST_F(BrokenArchiveTest, MultiDiskArchiveAsksForTheLastDisk) {
    QByteArray spanned = m_good;
    const Layout l = layoutOf(spanned);
    // Sets the end record's number-of-this-disk field at +4, so the archive reads as a later disk
    // of a set.
    put16(spanned, l.end + 4, 1);  // this is disk 2 of a set

    m_events.diskAnswers = {false};
    // Declining the prompt ends the run with 517 after one request for disk 0.
    EXPECT_EQ(extract(spanned), 517);
    EXPECT_EQ(m_events.disks, (QList<qint32>{0}));
    expectUntouched();

    // Asked once: when the archive still cannot be read after OK, the run ends there.
    m_events = ZipRecorder();
    m_events.diskAnswers = {true, true, true};
    // Three yes answers are queued, but the prompt comes only once; the archive is unchanged, so
    // reading it again fails with 505.
    EXPECT_EQ(extract(spanned), 505);
    EXPECT_EQ(m_events.disks, (QList<qint32>{0}));
    expectUntouched();

    // OK reads the archive again: the right disk is in now.
    m_events = ZipRecorder();
    m_events.diskAnswers = {true};
    TempHost::writeFile(folder(u"broken.zip"_s), spanned);
    m_zip.setListener(nullptr);
    // Replaces broken.zip with the good archive while the prompt is open, so the read after OK
    // finds an archive that opens.
    struct SwapOnPrompt : ZipRecorder {
        QString path;
        QByteArray good;
        void InsertDisk(qint32 disk, bool& go) override {
            ZipRecorder::InsertDisk(disk, go);
            TempHost::writeFile(path, good);
        }
    } swap;
    swap.path = folder(u"broken.zip"_s);
    swap.good = m_good;
    swap.diskAnswers = {true};
    m_zip.setListener(&swap);
    EXPECT_EQ(
        m_zip.ExtractArchive({folder(u"broken.zip"_s), u"WQUENLO.MDB"_s, folder(u"restore"_s)}), 0);
    EXPECT_EQ(swap.disks, QList<qint32>{0});
    EXPECT_EQ(TempHost::readFile(restored()), m_database);
}

TEST_F(BrokenArchiveTest, MissingArchiveEntryOrDestination) {
    const QString target = folder(u"restore"_s);
    // An archive path that does not exist and a path that names a folder both give 503.
    EXPECT_EQ(m_zip.ExtractArchive({folder(u"no-such.zip"_s), u"WQUENLO.MDB"_s, target}), 503);
    // A folder in the archive's place.
    EXPECT_EQ(m_zip.ExtractArchive({folder(u"restore"_s), u"WQUENLO.MDB"_s, target}), 503);
    // An entry name the archive lacks and an empty name both give 509.
    EXPECT_EQ(m_zip.ExtractArchive({folder(u"good.zip"_s), u"OTHER.MDB"_s, target}), 509);
    EXPECT_EQ(m_zip.ExtractArchive({folder(u"good.zip"_s), QString(), target}), 509);
    EXPECT_EQ(m_zip.ExtractArchive(
                  {folder(u"good.zip"_s), u"WQUENLO.MDB"_s, folder(u"no-such-folder"_s)}),
              504);  // the file is first written beside its place: that cannot be made
    // Extraction does not create a missing destination folder.
    EXPECT_FALSE(QFile::exists(folder(u"no-such-folder"_s)));
    expectUntouched();
}

TEST_F(BrokenArchiveTest, HostileNamesNeverWriteOutsideTheTarget) {
    // Entries that stand for links or folders, climb out or start at the root, made by Python.
    const QString script =
        uR"(
import sys, zipfile, stat
def archive(path, entries):
    with zipfile.ZipFile(path, 'w') as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = mode << 16
            z.writestr(info, data)
link = stat.S_IFLNK | 0o777
plain = stat.S_IFREG | 0o644
archive(sys.argv[1], [('WQUENLO.MDB', '/etc/passwd', link),
                      ('WQUENLO.MDB/', b'', stat.S_IFDIR | 0o755),
                      ('WQUENLO.MDB.evil', b'near miss', plain),
                      ('../../escaped/WQUENLO.MDB', b'climbed', plain)])
archive(sys.argv[2], [('/absolute/wquenlo.mdb', b'absolute', plain)])
archive(sys.argv[3], [('WQUENLO.MDB', '/etc/passwd', link)])
)"_s;
    const QString climbing = folder(u"climbing.zip"_s);
    const QString absolute = folder(u"absolute.zip"_s);
    const QString linkOnly = folder(u"link.zip"_s);
    const TestData::ToolRun made =
        TestData::runTool(u"python3"_s, {u"-c"_s, script, climbing, absolute, linkOnly});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();

    // Lists every path under the temporary folder, sorted. The check at the end compares it to the
    // earlier list to show that no extraction made a file anywhere else.
    const auto everything = [this] {
        QStringList all;
        for (QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            all.append(it.next());
        all.sort();
        return all;
    };
    const QStringList before = everything();
    const auto extract = [this](const QString& archive, const QString& fileName) {
        return m_zip.ExtractArchive({archive, fileName, folder(u"restore"_s)});
    };

    // The entry counts by its bare name and lands in the target under that name only.
    EXPECT_EQ(extract(climbing, u"WQUENLO.MDB"_s), 0);
    // Of the climbing archive's entries, the '../../escaped' one supplied the data. The link
    // entry, the folder entry and the near-miss name were passed over.
    EXPECT_EQ(TempHost::readFile(restored()), QByteArray("climbed"));
    // The target is a plain file, so the link entry was not written as a symbolic link.
    EXPECT_FALSE(QFileInfo(restored()).isSymLink());

    EXPECT_EQ(extract(absolute, u"WQUENLO.MDB"_s), 0);
    // The absolute entry matched although its name is in lower case, and it was written inside the
    // target only.
    EXPECT_EQ(TempHost::readFile(restored()), QByteArray("absolute"));
    EXPECT_FALSE(QFile::exists(u"/absolute"_s));

    // A link is never a database.
    EXPECT_EQ(extract(linkOnly, u"WQUENLO.MDB"_s), 509);
    // The earlier contents remain after the refused link, so the refusal wrote nothing.
    EXPECT_EQ(TempHost::readFile(restored()), QByteArray("absolute"));

    // A hostile name in the request is reduced to its bare name as well.
    EXPECT_EQ(extract(climbing, u"../../WQUENLO.MDB"_s), 0);
    EXPECT_EQ(TempHost::readFile(restored()), QByteArray("climbed"));
    // Overwrites the existing target only, so the tree matches the list taken before the first
    // extraction.
    EXPECT_EQ(everything(), before);
}

// zip's own (traditional) encryption: without its passphrase nothing comes out; with it, the file.
TEST_F(BrokenArchiveTest, EncryptedEntryIsExtractedOnlyWithItsPassphrase) {
    const QString plain = folder(u"data"_s);
    const QString archive = folder(u"secret.zip"_s);
    // Runs the zip tool inside the data folder, so the entry is stored under its bare name.
    const TestData::ToolRun made = TestData::runTool(
        u"zip"_s, {u"-q"_s, u"-P"_s, u"secret"_s, archive, u"WQUENLO.MDB"_s}, plain);
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    // Both a missing passphrase and a wrong one are refused, and neither touches the target.
    for (const Secret& refused : {Secret(), Secret(std::string("guess"))}) {
        EXPECT_EQ(
            m_zip.ExtractArchive({archive, u"WQUENLO.MDB"_s, folder(u"restore"_s), {}, refused}),
            kPassphraseRefused);
        expectUntouched();
    }
    EXPECT_EQ(
        m_zip.ExtractArchive(
            {archive, u"WQUENLO.MDB"_s, folder(u"restore"_s), {}, Secret(std::string("secret"))}),
        0);
    EXPECT_EQ(TempHost::readFile(folder(u"restore"_s) + u"/WQUENLO.MDB"_s),
              TempHost::readFile(plain + u"/WQUENLO.MDB"_s));
}

}  // namespace
