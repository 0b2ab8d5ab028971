/*
 * Checks that UnreadableSetting passes a host settings file whose values it can read, and
 * otherwise returns one sentence naming the key, its section and the file. Each parameter case
 * writes a four-line [Parameters] block that names the database, appends its own lines, reads the
 * file back through HostSettings::readOrEmpty and compares the result. Any refusal must therefore
 * come from the appended lines or the drive. A lone test covers a misspelt section header.
 */
#include "commands/SettingsCheck.h"

#include "support/TempHost.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One row of the table: name becomes the test name, and drive fills DataDrive, defaulting to C so
// that only the colon case has to set it.
struct SettingCase {
    const char* name;
    QByteArray more;  // added to a settings file that names its database
    QString refusal;  // the refusal with %1 for the file, or nothing where it is read
    QByteArray drive = "C";
};

const SettingCase kSettings[] = {
    {"nothing more", "", {}},
    {"every value readable",
     "[Settings]\r\nKeepBackups=3\r\n[Alerts]\r\nMaxAgeHours=36\r\nMailOn=Always\r\n"
     "PingUrl=https://hc-ping.com/abc\r\nDesktop=0\r\n[Offsite]\r\nKeep=0\r\n"
     "BwLimit=10M:512k\r\n",
     {}},
    {"a bandwidth timetable", "[Offsite]\r\nBwLimit=08:00,512k 19:00,10M Sun-00:00,off\r\n", {}},
    {"keep a word", "[Settings]\r\nKeepBackups=three\r\n",
     u"KeepBackups=three in [Settings] of %1 cannot be read: it must be a whole number of "
     u"backups, 0 or more."_s},
    {"keep below nothing", "[Settings]\r\nKeepBackups=-1\r\n",
     u"KeepBackups=-1 in [Settings] of %1 cannot be read: it must be a whole number of backups, "
     u"0 or more."_s},
    {"hours with a unit", "[Alerts]\r\nMaxAgeHours=36h\r\n",
     u"MaxAgeHours=36h in [Alerts] of %1 cannot be read: it must be a whole number of hours, 1 or "
     u"more."_s},
    {"mail on a made-up word", "[Alerts]\r\nMailOn=on-failure\r\n",
     u"MailOn=on-failure in [Alerts] of %1 cannot be read: it must be failure, always or "
     u"never."_s},
    {"ping not http", "[Alerts]\r\nPingUrl=ftp://example.com/x\r\n",
     u"PingUrl=ftp://example.com/x in [Alerts] of %1 cannot be read: it must be an http or https "
     u"URL."_s},
    {"bandwidth rclone refuses", "[Offsite]\r\nBwLimit=fast\r\n",
     u"BwLimit=fast in [Offsite] of %1 cannot be read: it must be a bandwidth rclone reads, such "
     u"as 2M or 512k."_s},
    {"encryption by name", "[Backup]\r\nEncrypt=aes-256\r\nPassphraseFile=/nowhere\r\n", {}},
    {"no encryption", "[Backup]\r\nEncrypt=none\r\n", {}},
    {"an encryption not made", "[Backup]\r\nEncrypt=AES-128\r\nPassphraseFile=/p\r\n",
     u"Encrypt=AES-128 in [Backup] of %1 cannot be read: it must be AES-256 or none."_s},
    {"encryption without a passphrase", "[Backup]\r\nEncrypt=AES-256\r\n",
     u"PassphraseFile in [Backup] of %1 is empty or missing: Encrypt=AES-256 needs the file that "
     u"holds the passphrase."_s},
    {"a rule misspelt", "[Settings]\r\nKeepDaily=7\r\nKeepDayly=7\r\n",
     u"KeepDayly in [Settings] of %1, line 7: no such key; did you mean KeepDaily?"_s},
    {"a key of ours that is none", "[Offsite]\r\nRemote=r:\r\nKepp=3\r\n",
     u"Kepp in [Offsite] of %1, line 7: no such key; did you mean Keep?"_s},
    {"a key far from any", "[Alerts]\r\nPager=5\r\n",
     u"Pager in [Alerts] of %1, line 6: no such key."_s},
    {"the host's own keys",
     "[Settings]\r\nDARidu=1\r\nColour=blue\r\n[SQLServer]\r\nSQLType=X\r\n",
     {}},
    {"drill days a word", "[Offsite]\r\nDrillDays=x\r\n",
     u"DrillDays=x in [Offsite] of %1 cannot be read: it must be a whole number of days, 0 or "
     u"more."_s},
    {"drive with a colon", "",
     u"DataDrive=C: in [Parameters] of %1 cannot be read: it must be a drive letter alone, such "
     u"as C."_s,
     "C:"},
};

class SettingsCheck : public testing::TestWithParam<SettingCase> {};

TEST_P(SettingsCheck, RefusesWhatItCannotRead) {
    const SettingCase& c = GetParam();
    TempHost host;
    host.writeSettings("[Parameters]\r\nDataDrive=" + c.drive +
                       "\r\nDataDir=VH6\\DATA\r\nDBName=WQUENLO.MDB\r\n" + c.more);
    const std::optional<QString> refused =
        UnreadableSetting(HostSettings::readOrEmpty(host.settingsFile()));
    // An empty refusal means the file must pass; streaming the refusal makes a failure print the
    // sentence that came back. Otherwise %1 is filled with the path settingsFile() gives, so the
    // sentence must name the file exactly that way.
    if (c.refusal.isEmpty())
        EXPECT_EQ(refused, std::nullopt) << refused.value_or(QString()).toStdString();
    else
        EXPECT_EQ(refused.value_or(QString()), c.refusal.arg(host.settingsFile()));
}

INSTANTIATE_TEST_SUITE_P(Values, SettingsCheck, testing::ValuesIn(kSettings),
                         [](const testing::TestParamInfo<SettingCase>& info) {
                             return TestData::testName(info.param.name);
                         });

// A misspelt section leaves the database without a name: the key is named.
TEST(SettingsCheckSections, AMisspeltSectionNamesTheKey) {
    TempHost host;
    // The section name lacks an e, so [Parameters] holds no DBName, and the refusal names the key
    // under the correctly spelt section.
    host.writeSettings("[Paramters]\r\nDataDrive=C\r\nDBName=WQUENLO.MDB\r\n");
    EXPECT_EQ(UnreadableSetting(HostSettings::readOrEmpty(host.settingsFile())).value_or(QString()),
              u"DBName in [Parameters] of "_s + host.settingsFile() +
                  u" is empty or missing: it names the database file (WQUENLO.MDB)."_s);
}

}  // namespace
