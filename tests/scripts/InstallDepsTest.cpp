// The package sets the install script asks for: a release build installs what it links and no
// more, and no set ever installs a mail transfer agent, which would replace a host's own.
#include "support/QtPrinters.h"
#include "support/TestData.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs the install script through bash with the given groups followed by --list, and returns its
// output as one package name per line, dropping empty lines.
QStringList packages(const QStringList& groups) {
    const TestData::ToolRun run =
        TestData::runTool(u"bash"_s, QStringList{QStringLiteral(INSTALL_DEPS_PATH)} + groups +
                                         QStringList{u"--list"_s});
    // A non-zero exit is recorded as a failure along with the script's output, but whatever was
    // printed is still returned, so the caller's checks run on it too.
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    return QString::fromUtf8(run.output).split(u'\n', Qt::SkipEmptyParts);
}

// Debian's mail transfer agents, each of which conflicts with the others.
const QStringList kTransferAgents = {u"msmtp-mta"_s,
                                     u"postfix"_s,
                                     u"exim4"_s,
                                     u"exim4-daemon-light"_s,
                                     u"exim4-daemon-heavy"_s,
                                     u"sendmail"_s,
                                     u"sendmail-bin"_s,
                                     u"nullmailer"_s,
                                     u"ssmtp"_s,
                                     u"dma"_s,
                                     u"opensmtpd"_s,
                                     u"courier-mta"_s,
                                     u"masqmail"_s,
                                     u"esmtp-run"_s,
                                     u"citadel-mta"_s,
                                     u"xmail"_s};

// Each group is listed in a separate script run, and every package it prints is looked up in the
// agent list, naming the group and package in any failure.
TEST(InstallDeps, NoSetInstallsAMailTransferAgent) {
    for (const QString& group :
         {u"build"_s, u"test"_s, u"demo"_s, u"bench"_s, u"fuzz"_s, u"package"_s}) {
        for (const QString& package : packages({group}))
            EXPECT_FALSE(kTransferAgents.contains(package))
                << group.toStdString() << ": " << package.toStdString();
    }
}

// The build set is compared as a set, so order and repeats don't matter, but any extra or missing
// package fails; the test set only has to contain the listed packages and may hold more.
TEST(InstallDeps, TheBuildSetIsWhatTheReleaseBuildLinks) {
    const QStringList build = packages({u"build"_s});
    const QSet<QString> linked = {u"cmake"_s,        u"ninja-build"_s,    u"g++"_s,
                                  u"pkg-config"_s,   u"qt6-base-dev"_s,   u"libzip-dev"_s,
                                  u"zlib1g-dev"_s,   u"libdeflate-dev"_s, u"libgmime-3.0-dev"_s,
                                  u"unixodbc-dev"_s, u"libsqlite3-dev"_s, u"libssl-dev"_s,
                                  u"libacl1-dev"_s};
    EXPECT_EQ(QSet<QString>(build.begin(), build.end()), linked);
    // The tests' packages come with the test set.
    const QStringList test = packages({u"test"_s});
    for (const QString& package :
         {u"libgtest-dev"_s, u"tdsodbc"_s, u"7zip"_s, u"msmtp"_s, u"strace"_s, u"dbus-daemon"_s,
          u"dbus-bin"_s, u"rclone"_s, u"lintian"_s, u"desktop-file-utils"_s, u"appstream"_s,
          u"libarchive-tools"_s})
        EXPECT_TRUE(test.contains(package)) << package.toStdString();
}

}  // namespace
