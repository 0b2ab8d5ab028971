/*
 * Drives RunStartup and RunClosingStep with a temporary host folder, a window stub, a scripted
 * user and shared state, then checks what start-up sets: SQL Server mode, captions, the drive
 * letter, the settings path and the current directory. The fixture's ProgramControl counts program
 * endings in m_ended rather than ending anything. Start-up on a held lock throws ProgramEnded
 * after that count rises. The closing step writes the shown drive back, and the caption and path
 * helpers are checked on their own.
 */
#include "commands/Startup.h"

#include "commands/ProgramControl.h"
#include "commands/SharedState.h"
#include "platform/SingleInstance.h"
#include "support/QtPrinters.h"
#include "support/ScriptedUser.h"
#include "support/TempHost.h"
#include "support/WindowStub.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class StartupTest : public testing::Test {
protected:
    // Start-up makes the host folder current, so the previous directory is kept and put back after
    // each test.
    void SetUp() override { m_previousDir = QDir::currentPath(); }
    void TearDown() override { QDir::setCurrent(m_previousDir); }

    void start(SingleInstance& instance) {
        RunStartup(m_window, m_user, m_program, m_state, instance, kProgramVersion);
    }
    QString lockPath() const { return m_host.folder() + u"/test.lock"_s; }

    TempHost m_host;
    WindowStub m_window;
    ScriptedUser m_user;
    SharedState m_state;
    int m_ended = 0;
    // Declared after m_host so the folder exists when this reads it; the callback only counts
    // endings.
    ProgramControl m_program{m_host.folder(), [this] { ++m_ended; }};
    QString m_previousDir;
};

struct ModeCase {
    const char* name;
    QByteArray settings;
    bool sqlServer;
    QString drive;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupModeTest : public StartupTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(StartupModeTest, SetsModeAndCaptionsFromTheSettingsFile) {
    const ModeCase& c = GetParam();
    // A null settings array means no file is written, unlike an empty one.
    if (!c.settings.isNull())
        m_host.writeSettings(c.settings);
    SingleInstance instance(lockPath());
    start(instance);

    EXPECT_EQ(m_ended, 0);
    EXPECT_TRUE(m_user.shown().isEmpty());
    EXPECT_EQ(m_state.IsSqlServer, c.sqlServer);
    EXPECT_EQ(m_window.compress, !c.sqlServer);
    EXPECT_EQ(m_window.compressCaption,
              c.sqlServer ? u"Create Zip backup also"_s : u"Compact/repair"_s);
    EXPECT_EQ(m_window.compressWidthTwips, c.sqlServer ? 2740 : 1740);
    EXPECT_EQ(m_window.drive, c.drive);
    EXPECT_EQ(m_window.revision, RevisionCaption(kProgramVersion));
    EXPECT_FALSE(m_window.emailTabEnabled);
    EXPECT_EQ(m_window.centred, 1);
    EXPECT_EQ(m_state.SettingsFilePath, m_host.folder() + u"/WQUENLO.INI"_s);
    EXPECT_EQ(QDir::currentPath(), QDir(m_host.folder()).canonicalPath());
    // Start-up only reads.
    EXPECT_EQ(m_host.settingsExist(), !c.settings.isNull());
    if (!c.settings.isNull()) {
        EXPECT_EQ(m_host.settingsBytes(), c.settings);
    }
}

// Server counts as set when it is not blank after trimming, so three spaces count as empty but a
// quoted space does not; section and key names match in any case. The drive caption is the
// setting's first character in upper case, so e:\backups gives E and 7up gives 7, and an empty
// value leaves A.
const ModeCase kModeCases[] = {
    {"no settings file", QByteArray(), false, u"A"_s},
    {"empty server", "[SQLServer]\r\nServer=\r\n", false, u"A"_s},
    {"blank server is empty", "[SQLServer]\r\nServer=   \r\n", false, u"A"_s},
    {"server in lower-case names", "[sqlserver]\r\nserver=MYPC\\SQLEXPRESS\r\n", true, u"A"_s},
    {"quoted blank server counts", "[SQLServer]\r\nServer=\" \"\r\n", true, u"A"_s},
    {"drive lower case", "[Settings]\r\nDARiduDrive=d\r\n", false, u"D"_s},
    {"drive with folder", "[Settings]\r\nDARiduDrive=e:\\backups\r\n", false, u"E"_s},
    {"drive upper case", "[Settings]\r\nDARiduDrive=Q\r\n", false, u"Q"_s},
    {"drive digit", "[Settings]\r\nDARiduDrive=7up\r\n", false, u"7"_s},
    {"drive empty", "[Settings]\r\nDARiduDrive=\r\n", false, u"A"_s},
    {"both", "[SQLServer]\nServer=X\n[Settings]\nDARiduDrive=f\n", true, u"F"_s},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartupModeTest, testing::ValuesIn(kModeCases));

// With the lock already taken, start-up shows one box and throws before it sets the revision
// caption or the email tab, records a settings path or touches the settings file; compare the
// values the mode test expects.
TEST_F(StartupTest, SecondInstanceIsToldAndEndsWithoutTouchingAnything) {
    SingleInstance first(lockPath());
    ASSERT_EQ(first.acquire(), SingleInstance::Outcome::Taken);
    SingleInstance second(lockPath());
    m_user.setNextAnswer(Answer::Ok);

    EXPECT_THROW(start(second), ProgramEnded);

    EXPECT_EQ(m_ended, 1);
    const QList<ShownMessage> expected = {
        {u"The backup/restore utility is already running."_s, u"Application error"_s, 64}};
    EXPECT_EQ(m_user.shown(), expected);
    EXPECT_EQ(m_window.revision, u"Rel. 1.0.6"_s);
    EXPECT_TRUE(m_window.emailTabEnabled);
    EXPECT_TRUE(m_state.SettingsFilePath.isEmpty());
    EXPECT_FALSE(m_host.settingsExist());

    // The first instance is unaffected, and once it is gone the next start works.
    first.release();
    // A fresh window for the second start, which must not call the end callback again.
    WindowStub window;
    RunStartup(window, m_user, m_program, m_state, second, kProgramVersion);
    EXPECT_EQ(m_ended, 1);
}

TEST_F(StartupTest, ClosingStepRemembersTheShownDrive) {
    SingleInstance instance(lockPath());
    start(instance);
    // With no settings file, the closing step creates one holding only the [Settings] section and
    // the drive, with CRLF line ends.
    RunClosingStep(m_window, m_state);
    EXPECT_EQ(m_host.settingsBytes(), QByteArray("[Settings]\r\nDARiduDrive=A\r\n"));

    m_window.drive = u"K"_s;
    RunClosingStep(m_window, m_state);
    EXPECT_EQ(m_host.settingsBytes(), QByteArray("[Settings]\r\nDARiduDrive=K\r\n"));
}

// The host's file in another letter case is the one read and written; no second file appears.
TEST_F(StartupTest, TheSettingsFileIsFoundWhateverTheCaseOfItsName) {
    for (const QString& name : {u"wquenlo.ini"_s, u"Wquenlo.Ini"_s}) {
        SCOPED_TRACE(name.toStdString());
        // Both spellings are removed on each pass, so the folder holds only the file written for
        // this pass.
        QFile::remove(m_host.folder() + u"/wquenlo.ini"_s);
        QFile::remove(m_host.folder() + u"/Wquenlo.Ini"_s);
        const QString file = m_host.folder() + u'/' + name;
        TempHost::writeFile(file,
                            "[SQLServer]\r\nServer=MYPC\\SQLEXPRESS\r\n"
                            "[Settings]\r\nDARiduDrive=F\r\n");
        SingleInstance instance(lockPath());
        start(instance);
        EXPECT_EQ(m_state.SettingsFilePath, file);
        EXPECT_TRUE(m_state.IsSqlServer);
        EXPECT_EQ(m_window.drive, u"F"_s);
        m_window.drive = u"G"_s;
        RunClosingStep(m_window, m_state);
        EXPECT_TRUE(TempHost::readFile(file).contains("DARiduDrive=G"));
        // No upper-case file is created beside the one that was found.
        EXPECT_FALSE(QFile::exists(m_host.folder() + u"/WQUENLO.INI"_s));
        instance.release();
    }
}

TEST(Startup, RevisionCaption) {
    EXPECT_EQ(RevisionCaption({2, 0, 14}), u"Rev. 2.0.14"_s);
    EXPECT_EQ(RevisionCaption({10, 0, 0}), u"Rev. 10.0.0"_s);
}

TEST(Startup, DriveCaptionFromSetting) {
    EXPECT_EQ(DriveCaptionFromSetting(QString()), QString());
    EXPECT_EQ(DriveCaptionFromSetting(u"d"_s), u"D"_s);
    // Only the first character is kept and upper-cased, é becoming É; a character outside the
    // basic plane, stored as two UTF-16 units, is kept whole.
    EXPECT_EQ(DriveCaptionFromSetting(u"\u00e9t\u00e9"_s), u"\u00c9"_s);
    EXPECT_EQ(DriveCaptionFromSetting(u"\U0001F600x"_s), u"\U0001F600"_s);
}

TEST(Startup, ProgramFolderStaysTheSameWhenItBecomesTheCurrentOne) {
    const QString before = QDir::currentPath();
    TempHost host;
    QDir::setCurrent(host.folder());
    QDir().mkpath(u"app"_s);
    // A relative folder is resolved against the current directory when ProgramControl is built, so
    // it stays the same after that folder becomes current.
    const ProgramControl program(u"app"_s, {});
    EXPECT_EQ(program.applicationFolder(), host.folder() + u"/app"_s);
    QDir::setCurrent(program.applicationFolder());
    EXPECT_EQ(SettingsFilePathFor(program.applicationFolder()),
              host.folder() + u"/app/WQUENLO.INI"_s);
    QDir::setCurrent(before);
}

}  // namespace
