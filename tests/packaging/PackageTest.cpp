/*
 * Builds the Debian package from the configured build tree once per suite with cpack, unpacks it
 * into a temporary root, and checks the result from several sides: its name and control fields,
 * its installed files and validators, the unpacked program serving a host, its systemd templates,
 * and its maintainer scripts. SetUpTestSuite fills the shared statics s_made, s_deb and s_why
 * before any test runs. Each PackageTest then refuses to start in SetUp when s_deb is empty,
 * showing the cpack output kept in s_why. The ReleaseBuild test stands apart and configures a tree
 * of its own.
 */
#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TempHost.h"
#include "support/TestData.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The build tree whose CPackConfig.cmake the suite packs; BUILD_DIR comes in as a compile
// definition.
const QString kBuild = QStringLiteral(BUILD_DIR);

// The Debian package of this build, unpacked into a root of the test's own.
class PackageTest : public testing::Test {
public:
    // Runs once before the suite's first test. When cpack fails or leaves anything but exactly one
    // .deb, s_deb stays empty and the output goes into s_why, so every test fails with that
    // reason.
    static void SetUpTestSuite() {
        s_made = new QTemporaryDir;
        const TestData::ToolRun cpack =
            TestData::runTool(u"cpack"_s, {u"-G"_s, u"DEB"_s, u"-B"_s, s_made->path(),
                                           u"--config"_s, kBuild + u"/CPackConfig.cmake"_s});
        const QStringList debs = QDir(s_made->path()).entryList({u"*.deb"_s}, QDir::Files);
        if (cpack.exitCode != 0 || debs.size() != 1) {
            s_why = QString::fromUtf8(cpack.output);
            return;
        }
        s_deb = s_made->path() + u'/' + debs.first();
        // Extracts the package's files under root(), so an installed path such as
        // /usr/bin/vh6backup is found as root() plus that path.
        TestData::runTool(u"dpkg-deb"_s, {u"-x"_s, s_deb, root()});
    }
    // Deleting the QTemporaryDir removes its folder, the .deb and the unpacked root with it.
    static void TearDownTestSuite() {
        delete s_made;
        s_made = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(s_deb.isEmpty()) << s_why.toStdString(); }

    // Only valid between SetUpTestSuite and TearDownTestSuite, while s_made exists.
    static QString root() { return s_made->path() + u"/root"_s; }

    // Owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite.
    static QTemporaryDir* s_made;
    static QString s_deb;
    static QString s_why;
};

QTemporaryDir* PackageTest::s_made = nullptr;
QString PackageTest::s_deb;
QString PackageTest::s_why;

TEST_F(PackageTest, IsNamedAndBuiltTheDebianWay) {
    EXPECT_TRUE(QFileInfo(s_deb).fileName().startsWith(u"vh6backup_"_s));
    // Debian names a package name_version_arch.deb; on an amd64 machine dpkg prints amd64, so the
    // file must end in _amd64.deb.
    const QByteArray arch =
        TestData::runTool(u"dpkg"_s, {u"--print-architecture"_s}).output.trimmed();
    EXPECT_TRUE(s_deb.endsWith(u'_' + QString::fromUtf8(arch) + u".deb"_s)) << s_deb.toStdString();
    const QByteArray control = TestData::runTool(u"dpkg-deb"_s, {u"-f"_s, s_deb}).output;
    // Dependencies from the linked libraries; what the utility only calls is recommended.
    EXPECT_TRUE(control.contains("Depends: ") && control.contains("libqt6widgets6"))
        << control.toStdString();
    EXPECT_TRUE(control.contains("Recommends: rclone")) << control.toStdString();
    // Only the first line from "Depends:" is searched, so mail agents and rclone may appear as
    // recommendations but never as hard dependencies.
    const QByteArray depends = control.mid(control.indexOf("Depends:")).split('\n').first();
    for (const char* agent : {"sendmail", "postfix", "exim", "msmtp", "rclone"})
        EXPECT_FALSE(depends.contains(agent)) << agent;

    for (const QString& file :
         {u"/usr/lib/vh6backup/vh6backup"_s, u"/usr/share/man/man1/vh6backup.1.gz"_s,
          u"/usr/share/applications/org.vh6backup.vh6backup.desktop"_s,
          u"/usr/share/icons/hicolor/scalable/apps/org.vh6backup.vh6backup.svg"_s,
          u"/usr/share/metainfo/org.vh6backup.vh6backup.metainfo.xml"_s,
          u"/usr/lib/systemd/system/vh6backup@.service"_s,
          u"/usr/lib/systemd/user/vh6backup@.timer"_s, u"/usr/share/doc/vh6backup/README.md"_s,
          u"/usr/share/doc/vh6backup/copyright"_s})
        EXPECT_TRUE(QFileInfo::exists(root() + file)) << file.toStdString();
    // /usr/bin/vh6backup must be a link whose target resolves to the program under /usr/lib.
    EXPECT_EQ(QFileInfo(root() + u"/usr/bin/vh6backup"_s).symLinkTarget(),
              root() + u"/usr/lib/vh6backup/vh6backup"_s);

    const TestData::ToolRun lintian =
        TestData::runTool(u"lintian"_s, {u"--tag-display-limit"_s, u"0"_s, s_deb});
    EXPECT_EQ(lintian.exitCode, 0) << lintian.output.toStdString();
    // Lintian prints each error on its own line beginning "E: ", so both the first line and every
    // later line are checked.
    EXPECT_FALSE(lintian.output.contains("\nE: ") || lintian.output.startsWith("E: "))
        << lintian.output.toStdString();
    const TestData::ToolRun desktop =
        TestData::runTool(u"desktop-file-validate"_s,
                          {root() + u"/usr/share/applications/org.vh6backup.vh6backup.desktop"_s});
    EXPECT_EQ(desktop.exitCode, 0) << desktop.output.toStdString();
    const TestData::ToolRun appstream =
        TestData::runTool(u"appstreamcli"_s,
                          {u"validate"_s, u"--no-net"_s,
                           root() + u"/usr/share/metainfo/org.vh6backup.vh6backup.metainfo.xml"_s});
    EXPECT_EQ(appstream.exitCode, 0) << appstream.output.toStdString();
    const TestData::ToolRun manual =
        TestData::runTool(u"man"_s, {u"-l"_s, root() + u"/usr/share/man/man1/vh6backup.1.gz"_s});
    // man -l renders the local page file, so this shows the page documents the option.
    EXPECT_TRUE(manual.output.contains("--report-failure")) << manual.output.toStdString();
}

// The unpacked program runs; a link to it in a host folder makes that folder its own.
TEST_F(PackageTest, TheUnpackedProgramServesAHostThroughALink) {
    const QString program = root() + u"/usr/bin/vh6backup"_s;
    const TestData::ToolRun version = TestData::runTool(program, {u"--version"_s});
    EXPECT_EQ(version.exitCode, 0);
    // The package's version is the program's.
    const QString packaged = QFileInfo(s_deb).fileName().section(u'_', 1, 1);
    EXPECT_EQ(version.output, "Rev. " + packaged.toUtf8() + '\n');
    const TestData::ToolRun help = TestData::runTool(program, {u"--help"_s});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.contains("--offsite")) << help.output.toStdString();

    TempHost host;
    const QString c = host.addDrive(u'c');
    const QString e = host.addDrive(u'e');
    QDir().mkpath(c + u"/VH6/DATA"_s);
    SampleDatabase::create(c + u"/VH6/DATA/WQUENLO.MDB"_s, 500);
    // Settings with CRLF line ends: the database is on drive C under VH6\DATA, and backups go to
    // drive E.
    host.writeSettings(
        "[Parameters]\r\nDataDrive=C\r\nDataDir=VH6\\DATA\r\nDBName=WQUENLO.MDB\r\n"
        "[Settings]\r\nDARiduDrive=E\r\n");
    // The program is started through this link, not through root(), so the host folder it serves
    // is the one the link sits in.
    ASSERT_TRUE(QFile::link(program, host.folder() + u"/vh6backup"_s));
    QTemporaryDir runtime;
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Gives the run a runtime folder of its own, shared with nothing else on the machine.
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    run.setProcessEnvironment(environment);
    run.start(host.folder() + u"/vh6backup"_s, {u"--backup"_s});
    // Waits up to two minutes for the backup to finish.
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    // One archive on E and a history file beside the link show the run used this host.
    EXPECT_EQ(QDir(e).entryList({u"VH6*.zip"_s}, QDir::Files).size(), 1);
    EXPECT_TRUE(QFile::exists(host.folder() + u"/vh6backup-history.jsonl"_s));
}

// The packaged units, pointed at the unpacked program, are what systemd accepts.
TEST_F(PackageTest, ThePackagedUnitsAreTemplatesSystemdAccepts) {
    const QString analyze = TestData::findTool({u"systemd-analyze"_s});
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd is not installed";
    QTemporaryDir units;
    for (const QString& name :
         {u"vh6backup@.service"_s, u"vh6backup@.timer"_s, u"vh6backup-failure@.service"_s,
          u"vh6backup-drill@.service"_s, u"vh6backup-drill@.timer"_s}) {
        QByteArray unit = TempHost::readFile(root() + u"/usr/lib/systemd/system/"_s + name);
        // Each file must be a template that reads its instance name.
        EXPECT_TRUE(unit.contains("%I") || unit.contains("%i")) << name.toStdString();
        // The host folder as an absolute path: %I gives srv/varnholt for srv-varnholt.
        if (name.endsWith(u".service"_s)) {
            // The spaces around %f make the match an exact argument rather than part of a longer
            // one.
            EXPECT_TRUE(unit.contains(" --host %f ")) << name.toStdString();
        }
        // Points ExecStart at the unpacked program so verify finds an executable that exists.
        unit.replace("/usr/bin/vh6backup", QFile::encodeName(root() + u"/usr/bin/vh6backup"_s));
        TempHost::writeFile(units.path() + u'/' + name, unit);
    }
    // Instance names, not the template files, are given, so verify checks each template as it
    // would run for srv-varnholt.
    const TestData::ToolRun verified = TestData::runTool(
        analyze, {u"verify"_s, u"--man=no"_s, units.path() + u"/vh6backup@srv-varnholt.service"_s,
                  units.path() + u"/vh6backup@srv-varnholt.timer"_s,
                  units.path() + u"/vh6backup-failure@srv-varnholt.service"_s,
                  units.path() + u"/vh6backup-drill@srv-varnholt.service"_s,
                  units.path() + u"/vh6backup-drill@srv-varnholt.timer"_s});
    EXPECT_EQ(verified.exitCode, 0) << verified.output.toStdString();
}

// The package's removal disables every instance the administrator enabled, the README's way or
// for all users, and its purge leaves no link to its templates; nothing else is touched.
TEST_F(PackageTest, RemovingThePackageLeavesNoLinkToItsUnits) {
    const QString systemctl = TestData::findTool({u"systemctl"_s});
    if (systemctl.isEmpty())
        GTEST_SKIP() << "systemd is not installed";
    // A fake root holding copies of both the system and the user unit folders, so systemctl --root
    // can enable instances without touching the machine.
    QTemporaryDir system;
    for (const QString& kind : {u"system"_s, u"user"_s}) {
        const QString units = u"/usr/lib/systemd/"_s + kind;
        QDir().mkpath(system.path() + units);
        for (const QString& name : QDir(root() + units).entryList(QDir::Files))
            QFile::copy(root() + units + u'/' + name, system.path() + units + u'/' + name);
    }
    // Two instances enabled for the system and one with --global for all users: three links under
    // /etc in all.
    for (const QStringList& enable :
         {QStringList{u"enable"_s, u"vh6backup@srv-varnholt.timer"_s},
          QStringList{u"enable"_s, u"vh6backup-drill@srv-varnholt.timer"_s},
          QStringList{u"--global"_s, u"enable"_s, u"vh6backup@home-office.timer"_s}}) {
        const TestData::ToolRun enabled =
            TestData::runTool(systemctl, QStringList{u"--root="_s + system.path()} + enable);
        ASSERT_EQ(enabled.exitCode, 0) << enabled.output.toStdString();
    }
    // Another package's link beside them stays.
    const QString wants = system.path() + u"/etc/systemd/system/timers.target.wants"_s;
    // The target need not exist; a dangling link is still listed, because links() asks for
    // QDir::System entries.
    ASSERT_TRUE(QFile::link(u"/usr/lib/systemd/system/other.timer"_s, wants + u"/other.timer"_s));
    // Lists every file and link under the fake /etc as a path from the fake root, sorted so lists
    // compare in order.
    const auto links = [&] {
        QStringList found;
        QDirIterator it(system.path() + u"/etc"_s, QDir::System | QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next().mid(system.path().size()));
        found.sort();
        return found;
    };
    // Three links from enabling plus other.timer make four.
    ASSERT_EQ(links().size(), 4) << links().join(u' ').toStdString();

    QTemporaryDir control;
    // dpkg-deb -e extracts the maintainer scripts (prerm, postrm) from the package.
    ASSERT_EQ(TestData::runTool(u"dpkg-deb"_s, {u"-e"_s, s_deb, control.path()}).exitCode, 0);
    const auto script = [&](const QString& name, const QString& argument) {
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // DPKG_ROOT makes the scripts act on the fake root instead of the real system.
        environment.insert(u"DPKG_ROOT"_s, system.path());
        run.setProcessEnvironment(environment);
        run.start(control.path() + u'/' + name, {argument});
        EXPECT_TRUE(run.waitForFinished(30000));
        EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    };
    // Removal must drop all three instance links at prerm, leaving only other.timer; postrm remove
    // and purge must then add nothing back.
    script(u"prerm"_s, u"remove"_s);
    EXPECT_EQ(links(), QStringList{u"/etc/systemd/system/timers.target.wants/other.timer"_s});
    script(u"postrm"_s, u"remove"_s);
    script(u"postrm"_s, u"purge"_s);
    EXPECT_EQ(links(), QStringList{u"/etc/systemd/system/timers.target.wants/other.timer"_s});
    // An upgrade is no removal.
    ASSERT_EQ(TestData::runTool(systemctl, {u"--root="_s + system.path(), u"enable"_s,
                                            u"vh6backup@srv-varnholt.timer"_s})
                  .exitCode,
              0);
    // prerm given "upgrade" must leave the re-enabled instance in place: other.timer plus its link
    // make two.
    script(u"prerm"_s, u"upgrade"_s);
    EXPECT_EQ(links().size(), 2);
}

// The release build, which the package is made of, takes Debian's hardening flags: the compiler
// and the linker are told them for every object and the program.
TEST(ReleaseBuild, TakesDebiansHardeningFlags) {
    QTemporaryDir build;
    // Only configures a separate Release tree with Ninja and tests off; the flags are read from
    // the generated build.ninja, with nothing compiled.
    const TestData::ToolRun configured = TestData::runTool(
        u"cmake"_s, {u"-S"_s, QStringLiteral(SOURCE_DIR), u"-B"_s, build.path(), u"-G"_s,
                     u"Ninja"_s, u"-DCMAKE_BUILD_TYPE=Release"_s, u"-DVH6_BUILD_TESTS=OFF"_s});
    ASSERT_EQ(configured.exitCode, 0) << configured.output.toStdString();
    const QByteArray rules = TempHost::readFile(build.path() + u"/build.ninja"_s);
    for (const QByteArray& flag :
         {QByteArray("-D_FORTIFY_SOURCE=2"), QByteArray("-fstack-protector-strong"),
          QByteArray("-Werror=format-security"), QByteArray("-Wl,-z,relro"),
          QByteArray("-Wl,-z,now")})
        EXPECT_TRUE(rules.contains(flag)) << flag.toStdString();
}

}  // namespace
