/*
 * Checks the settings reader and writer against files built byte for byte in a temporary host
 * folder. Each read case writes raw content, reads it through HostSettings::readOrEmpty and asks
 * ReadSetting for one key. Each write case writes through a fresh reading, then compares the whole
 * file's bytes with the expected ones and reads the value back. The tables set the parsing rules
 * the reader keeps: names matched without regard to case, blanks trimmed, one matching outer quote
 * pair removed, the first match wins, values cut at 254 characters, and the encoding detected.
 * They also set what the writer must keep: it changes one value and keeps the line ends and
 * encoding, or it refuses and leaves the file alone.
 */
#include "platform/SettingsFile.h"

#include "support/QtPrinters.h"
#include "support/TempHost.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One write through a reading of the file as it is now, as each run makes one.
bool WriteSettingAt(const QString& section, const QString& key, const QString& value,
                    const QString& path) {
    // The file is read again on every call. In a loop such as RoundTripsAwkwardValues, each write
    // therefore starts from what the previous write left on disk, not from an earlier snapshot.
    HostSettings settings = HostSettings::readOrEmpty(path);
    // The returned bool is what the tests assert. The rows below expect false where nothing could
    // be written or the value was refused, and in those cases the file's bytes stay as they were.
    return WriteSetting(section, key, value, settings);
}

// One row of the read table: raw file bytes, the section and key asked for, and the string
// ReadSetting must return. An expected value of {} compares equal to an empty result, so it stands
// for "not found" and "found but empty" alike.
struct ReadCase {
    const char* name;
    QByteArray content;
    QString section;
    QString key;
    QString expected;
};

// gtest prints the row's name here instead of dumping the raw QByteArray, so a failing parameter
// is reported readably.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

QByteArray utf16le(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// Has 300 characters, more than the 254 the reader returns, so the "cut to 254" row can check the
// truncation point.
const QString kLong300 = QString(300, u'x');

// Worked examples of the trimming rules. "  Server  =   a b  " yields key Server and value "a b".
// " \"  a  \" " is trimmed to "\"  a  \"", then one matching outer pair goes, leaving "  a  ".
// "\"\"x\"\"" loses only its outer pair, giving "\"x\"". A key line with no '=' still matches and
// yields empty, which hides a later K=v. Once the first [S] section ends, a later [S] is never
// searched.
const ReadCase kReadCases[] = {
    {"plain", "[SQLServer]\r\nServer=MYPC\\SQLEXPRESS\r\n", u"SQLServer"_s, u"Server"_s,
     u"MYPC\\SQLEXPRESS"_s},
    {"names in other case", "[sqlserver]\nserver=abc\n", u"SQLServer"_s, u"Server"_s, u"abc"_s},
    {"value keeps its case", "[S]\nK=MiXeD\n", u"s"_s, u"k"_s, u"MiXeD"_s},
    {"blanks around", "  [ SQLServer ]  \n  Server  =   a b  \n", u"SQLServer"_s, u"Server"_s,
     u"a b"_s},
    {"tabs and vertical tabs", "\t[S]\n\tK\t=\tx\t\v\n", u"S"_s, u"K"_s, u"x"_s},
    {"blank lines before section", "\n\r\n   \n[S]\nK=v", u"S"_s, u"K"_s, u"v"_s},
    {"comment key is never found", "[S]\n;K=hidden\n", u"S"_s, u";K"_s, {}},
    {"comment skipped", "[S]\n  ;K=hidden\nK=shown\n", u"S"_s, u"K"_s, u"shown"_s},
    {"semicolon in value", "[S]\nK=;x;y\n", u"S"_s, u"K"_s, u";x;y"_s},
    {"equals in value", "[S]\nK=a=b\n", u"S"_s, u"K"_s, u"a=b"_s},
    {"double quotes", "[S]\nK= \"  a  \" \n", u"S"_s, u"K"_s, u"  a  "_s},
    {"single quotes", "[S]\nK='b'\n", u"S"_s, u"K"_s, u"b"_s},
    {"quotes that differ stay", "[S]\nK=\"abc'\n", u"S"_s, u"K"_s, u"\"abc'"_s},
    {"quote not at the end stays", "[S]\nK=\"a\"b\n", u"S"_s, u"K"_s, u"\"a\"b"_s},
    {"only the outer pair goes", "[S]\nK=\"\"x\"\"\n", u"S"_s, u"K"_s, u"\"x\""_s},
    {"empty quotes", "[S]\nK=\"\"\n", u"S"_s, u"K"_s, {}},
    {"a lone quote", "[S]\nK=\"\n", u"S"_s, u"K"_s, u"\""_s},
    {"first key wins", "[S]\nK=1\nK=2\n", u"S"_s, u"K"_s, u"1"_s},
    {"key without equals shadows", "[S]\nK\nK=v\n", u"S"_s, u"K"_s, {}},
    {"only first section searched", "[S]\nA=1\n[T]\n[S]\nB=2\n", u"S"_s, u"B"_s, {}},
    {"first section found", "[S]\nA=1\n[T]\n[S]\nB=2\n", u"S"_s, u"A"_s, u"1"_s},
    {"next section ends the search", "[S]\n[T]\nK=v\n", u"S"_s, u"K"_s, {}},
    {"section without bracket", "[S\nK=v\n", u"S"_s, u"K"_s, u"v"_s},
    {"bracket inside name", "[a[b]\nK=v\n", u"a[b"_s, u"K"_s, u"v"_s},
    {"text after bracket ignored", "[S] trailing\nK=v\n", u"S"_s, u"K"_s, u"v"_s},
    {"empty section name", "[]\nK=v\n", QString(), u"K"_s, u"v"_s},
    {"keys before any section", "K=v\n[S]\n", u"S"_s, u"K"_s, {}},
    {"missing section", "[S]\nK=v\n", u"T"_s, u"K"_s, {}},
    {"missing key", "[S]\nK=v\n", u"S"_s, u"L"_s, {}},
    {"empty file", "", u"S"_s, u"K"_s, {}},
    {"lone CR line ends", "[S]\rA=1\rK=v\r", u"S"_s, u"K"_s, u"v"_s},
    {"no final line break", "[S]\r\nK=v", u"S"_s, u"K"_s, u"v"_s},
    {"UTF-8 mark skipped", "\xEF\xBB\xBF[S]\nK=v\n", u"S"_s, u"K"_s, u"v"_s},
    {"UTF-16 file", utf16le(u"[S]\r\nK=caf\u00e9\r\n"_s), u"S"_s, u"K"_s, u"caf\u00e9"_s},
    {"UTF-8 value", "[S]\nK=caf\xC3\xA9\n", u"S"_s, u"K"_s, u"caf\u00e9"_s},
    {"Windows-1252 value", "[S]\nK=caf\xE9 \x80\n", u"S"_s, u"K"_s, u"caf\u00e9 \u20ac"_s},
    {"cut to 254", "[S]\nK=" + kLong300.toLatin1() + "\n", u"S"_s, u"K"_s, kLong300.left(254)},
    {"254 kept whole", "[S]\nK=" + QByteArray(254, 'y') + "\n", u"S"_s, u"K"_s, QString(254, u'y')},
};

// The fixture adds nothing. It exists so that TEST_P can take a ReadCase as its parameter.
class ReadSettingTest : public testing::TestWithParam<ReadCase> {};

// Each row gets its own TempHost, so no file from an earlier row can affect the next one.
TEST_P(ReadSettingTest, ReadsAsThePlatformDid) {
    TempHost host;
    host.writeSettings(GetParam().content);
    EXPECT_EQ(ReadSetting(GetParam().section, GetParam().key,
                          HostSettings::readOrEmpty(host.settingsFile())),
              GetParam().expected);
}

// Rows run under numeric suffixes. The PrintTo above is what names the failing row in the output.
INSTANTIATE_TEST_SUITE_P(Cases, ReadSettingTest, testing::ValuesIn(kReadCases));

// Three paths must each read as empty rather than fail: a file that does not exist, a folder at
// the file's path, and an empty path.
TEST(ReadSetting, MissingOrUnreadableFileReadsEmpty) {
    TempHost host;
    EXPECT_EQ(ReadSetting(u"S"_s, u"K"_s, HostSettings::readOrEmpty(host.settingsFile())),
              QString());
    QDir().mkpath(host.settingsFile());  // a folder where the file should be
    EXPECT_EQ(ReadSetting(u"S"_s, u"K"_s, HostSettings::readOrEmpty(host.settingsFile())),
              QString());
    // A null path reaches readOrEmpty directly, with no TempHost file involved.
    EXPECT_EQ(ReadSetting(u"S"_s, u"K"_s, HostSettings::readOrEmpty(QString())), QString());
}

// One row of the write table. The before and after bytes are compared whole, so every untouched
// byte, line end and encoding mark is checked too.
struct WriteCase {
    const char* name;
    QByteArray before;
    QString section;
    QString key;
    QString value;
    QByteArray after;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds a comment line, a value whose inline ';' is data, blank lines between sections, a quoted
// value, and keys that differ from the asked names only in letter case. Each expected result is
// therefore one replace() on these bytes.
const QByteArray kHostFile =
    "; Varnholt settings\r\n"
    "[Parameters]\r\n"
    "DataDrive=C\r\n"
    "DataDir = VH6\\DATA ; not a comment\r\n"
    "\r\n"
    "[Settings]\r\n"
    "dariduDRIVE = \"e\"\r\n"
    "DARidu=1\r\n"
    "\r\n"
    "[SQLServer]\r\n"
    "Server=\r\n";

// "DARiduDrive" matches "dariduDRIVE" regardless of case, and the whole quoted "\"e\"" becomes F
// while the spaces around '=' stay. A new key goes after the section's last key line (DARidu=1),
// before the blank line. A file that lacks a final break gets one before a new section, using its
// own line end. An appended key at the very end gets no trailing break. An empty file is written
// with CRLF.
const WriteCase kWriteCases[] = {
    {"replaces only the value", kHostFile, u"Settings"_s, u"DARiduDrive"_s, u"F"_s,
     QByteArray(kHostFile).replace("\"e\"", "F")},
    {"adds a key after the section's last line", kHostFile, u"SETTINGS"_s, u"Other"_s, u"x"_s,
     QByteArray(kHostFile).replace("DARidu=1\r\n", "DARidu=1\r\nOther=x\r\n")},
    {"adds a section at the end", "[Parameters]\r\nDataDrive=C\r\n", u"Settings"_s,
     u"DARiduDrive"_s, u"A"_s, "[Parameters]\r\nDataDrive=C\r\n[Settings]\r\nDARiduDrive=A\r\n"},
    {"section at the end of a file without final break", "[P]\nX=1", u"Settings"_s, u"K"_s, u"A"_s,
     "[P]\nX=1\n[Settings]\nK=A\n"},
    {"key at the end of a file without final break", "[Settings]\r\nX=1", u"Settings"_s, u"K"_s,
     u"A"_s, "[Settings]\r\nX=1\r\nK=A"},
    {"line feeds stay line feeds", "[Settings]\nX=1\n\n[T]\n", u"Settings"_s, u"K"_s, u"A"_s,
     "[Settings]\nX=1\nK=A\n\n[T]\n"},
    {"empty file", "", u"Settings"_s, u"DARiduDrive"_s, u"A"_s, "[Settings]\r\nDARiduDrive=A\r\n"},
    {"first of two sections", "[S]\nK=1\n[S]\nK=2\n", u"S"_s, u"K"_s, u"3"_s,
     "[S]\nK=3\n[S]\nK=2\n"},
    {"empty value filled", "[S]\r\nK=\r\n", u"S"_s, u"K"_s, u"A"_s, "[S]\r\nK=A\r\n"},
    {"key without equals", "[S]\nK\n", u"S"_s, u"K"_s, u"A"_s, "[S]\nK=A\n"},
    {"value the reader would trim is quoted", "[S]\nK=x\n", u"S"_s, u"K"_s, u" a "_s,
     "[S]\nK=\" a \"\n"},
    {"Windows-1252 file stays Windows-1252", "[S]\nName=caf\xE9\nK=x\n", u"S"_s, u"K"_s,
     u"\u00e9"_s, "[S]\nName=caf\xE9\nK=\xE9\n"},
    {"UTF-8 file stays UTF-8", "[S]\nName=caf\xC3\xA9\nK=x\n", u"S"_s, u"K"_s, u"\u00e9"_s,
     "[S]\nName=caf\xC3\xA9\nK=\xC3\xA9\n"},
    {"UTF-16 file stays UTF-16", utf16le(u"[S]\r\nK=x\r\n"_s), u"S"_s, u"K"_s, u"AB"_s,
     utf16le(u"[S]\r\nK=AB\r\n"_s)},
};

// Parameterised by WriteCase. TEST_P reads the row through GetParam.
class WriteSettingTest : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteSettingTest, ChangesOnlyWhatItMust) {
    TempHost host;
    host.writeSettings(GetParam().before);
    // ASSERT rather than EXPECT: comparing bytes after a refused write would only repeat the same
    // failure.
    ASSERT_TRUE(
        WriteSettingAt(GetParam().section, GetParam().key, GetParam().value, host.settingsFile()));
    // Compares every byte, so a change outside the one value fails here even when the value itself
    // reads back correctly.
    EXPECT_EQ(host.settingsBytes(), GetParam().after);
    // Reading back through the reader proves that the writer's quoting matches the reader's
    // unquoting. For example, " a " is stored as "\" a \"" and returns as " a ".
    EXPECT_EQ(ReadSetting(GetParam().section, GetParam().key,
                          HostSettings::readOrEmpty(host.settingsFile())),
              GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteSettingTest, testing::ValuesIn(kWriteCases));

// A write to a path where no file exists creates the file with CRLF line ends.
TEST(WriteSetting, CreatesTheFileAndLeavesNoTemporaryFileBehind) {
    TempHost host;
    ASSERT_FALSE(host.settingsExist());
    ASSERT_TRUE(WriteSettingAt(u"Settings"_s, u"DARiduDrive"_s, u"A"_s, host.settingsFile()));
    EXPECT_EQ(host.settingsBytes(), QByteArray("[Settings]\r\nDARiduDrive=A\r\n"));
    // The folder must hold only the settings file afterwards, so no scratch file made during the
    // write may remain under another name.
    EXPECT_EQ(QDir(host.folder()).entryList(QDir::Files), QStringList{u"WQUENLO.INI"_s});
}

// Rewrites a file made owner-only, then checks that the owner bits survive and that no group or
// other read bit was added.
TEST(WriteSetting, ReplacesTheFileAsAWholeAndKeepsItsPermissions) {
    TempHost host;
    host.writeSettings("[Settings]\nDARiduDrive=A\n");
    // Owner read and write only, so a rewrite that fell back to default permissions would show up
    // as extra bits.
    QFile(host.settingsFile()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(WriteSettingAt(u"Settings"_s, u"DARiduDrive"_s, u"C"_s, host.settingsFile()));
    EXPECT_EQ(host.settingsBytes(), QByteArray("[Settings]\nDARiduDrive=C\n"));
    // Masks the result to four bits. ReadOwner|WriteOwner must remain, and ReadGroup and ReadOther
    // must stay clear.
    EXPECT_EQ(QFile(host.settingsFile()).permissions() &
                  (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                   QFileDevice::ReadOther),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(QDir(host.folder()).entryList(QDir::Files), QStringList{u"WQUENLO.INI"_s});
}

// Each write here must return false and leave the file system as it found it.
TEST(WriteSetting, FailsWithoutHarmWhereNothingCanBeWritten) {
    TempHost host;
    // A folder that does not exist.
    EXPECT_FALSE(WriteSettingAt(u"S"_s, u"K"_s, u"v"_s, host.folder() + u"/missing/WQUENLO.INI"_s));
    // The missing parent folder must not be created as a side effect of the failed write.
    EXPECT_FALSE(QFileInfo::exists(host.folder() + u"/missing"_s));
    // Something that is not a readable file stands at the path: it is never replaced.
    QDir().mkpath(host.settingsFile());
    // The folder at the file's path is given content, so replacing it would have to remove
    // something. The write must fail and the content must survive.
    QDir().mkpath(host.settingsFile() + u"/inside"_s);
    EXPECT_FALSE(WriteSettingAt(u"S"_s, u"K"_s, u"v"_s, host.settingsFile()));
    EXPECT_TRUE(QFileInfo(host.settingsFile() + u"/inside"_s).isDir());
}

// Each value is written over the previous one in the same file. Each round trip therefore also
// covers replacing a value that was quoted or that held ';', '=' or non-ASCII text.
TEST(WriteSetting, RoundTripsAwkwardValues) {
    TempHost host;
    const QString values[] = {u"A"_s,  u"0"_s,     u"\"quoted\""_s, u"'single'"_s,
                              u"  "_s, u"a ; b"_s, u"x=y"_s,        u"\u00c9"_s};
    for (const QString& value : values) {
        ASSERT_TRUE(WriteSettingAt(u"Settings"_s, u"K"_s, value, host.settingsFile()));
        EXPECT_EQ(
            ReadSetting(u"Settings"_s, u"K"_s, HostSettings::readOrEmpty(host.settingsFile())),
            value);
    }
}

// Found by fuzzing: a value with a line break was stored and read back as something else.
// What the file cannot hold as it is, is refused, and the file stays as it was.
TEST(WriteSetting, RefusesWhatTheFileCannotHold) {
    TempHost host;
    // The lone byte 0xC9 is not valid UTF-8, so this file is read as Windows-1252. A value the
    // write must then encode in Windows-1252 can fail on characters outside it.
    const QByteArray windows1252 = "[Parameters]\r\nDBName=CAF\xC9.MDB\r\n[Settings]\r\nK=v\r\n";
    const struct {
        const char* name;
        QByteArray file;
        QString value;
    } cases[] = {
        {"a line feed", "[Settings]\r\nK=v\r\n", u"\n"_s},
        {"a line break inside", "[Settings]\r\nK=v\r\n", u"a\r\nb"_s},
        {"a carriage return", "[Settings]\r\nK=v\r\n", u"a\rb"_s},
        {"longer than the reader gives back", "[Settings]\r\nK=v\r\n", QString(255, u'x')},
        {"a character the file's encoding lacks", windows1252, u"\u4e2d"_s},
    };
    // SCOPED_TRACE names the case in any failure. The file is rewritten before each case so every
    // refusal starts from known bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.writeSettings(c.file);
        // The refusal must be reported as false and must also leave the bytes untouched, as the
        // next check requires.
        EXPECT_FALSE(WriteSettingAt(u"Settings"_s, u"K"_s, c.value, host.settingsFile()));
        EXPECT_EQ(host.settingsBytes(), c.file);
    }
    host.writeSettings(windows1252);
    // 254 characters of é are accepted. That is the longest value the reader returns, and in this
    // Windows-1252 file each é is one byte, so the encoding can hold it.
    ASSERT_TRUE(
        WriteSettingAt(u"Settings"_s, u"K"_s, QString(254, u'\u00e9'), host.settingsFile()));
    EXPECT_EQ(ReadSetting(u"Settings"_s, u"K"_s, HostSettings::readOrEmpty(host.settingsFile())),
              QString(254, u'\u00e9'));
}

}  // namespace
