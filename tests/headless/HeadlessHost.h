#pragma once

#include "support/SampleDatabase.h"
#include "support/TempHost.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

// The program under test, as the build made it.
inline const QString kProgram = QStringLiteral(VH6BACKUP_PATH);

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The file is the one held was taken of, with the same owner, group and permissions.
inline void ExpectTheSameFile(const QString& path, const struct stat& held) {
    const struct stat now = StatOf(path);
    EXPECT_EQ(now.st_ino, held.st_ino);
    EXPECT_EQ(now.st_uid, held.st_uid);
    EXPECT_EQ(now.st_gid, held.st_gid);
    EXPECT_EQ(now.st_mode & 07777, held.st_mode & 07777);
}

// A tree given to a user and group, as chown -R does; a drive's entry leads to its folder.
inline void ChownTree(const QString& path, uid_t uid, gid_t gid) {
    QProcess chown;
    chown.start(QStringLiteral("chown"),
                {QStringLiteral("-R"), QStringLiteral("-H"),
                 QString::number(uid) + u':' + QString::number(gid), path});
    chown.waitForFinished();
}

// Another user's hand in the folders a run works in: as the user setpriv's options name, it waits
// until the run's archive begins on the drive (its staged file appears there), then runs the shell
// lines of action, with the arguments as $1, $2, …; action says "planted" and exits once it has
// acted, and the planter says "late" where the run never began.
class Planter {
public:
    void start(const QStringList& as, const QString& drive, const QString& action,
               const QStringList& arguments) {
        const QString script = QStringLiteral(
                                   "for i in $(seq 1 6000); do\n"
                                   "    if ls -A \"$0\" | grep -q '^\\.vh6backup-'; then\n") +
                               action +
                               QStringLiteral(
                                   "\n    fi\n"
                                   "    sleep 0.005\n"
                                   "done\n"
                                   "echo late");
        m_process.start(QStringLiteral("setpriv"),
                        as +
                            QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script, drive} +
                            arguments);
        m_process.waitForStarted();
    }
    // What it said, once it has ended.
    QByteArray said() {
        m_process.waitForFinished(60000);
        return m_process.readAllStandardOutput().trimmed();
    }

private:
    QProcess m_process;
};

// The program as a scheduler starts it: no display of any kind, a runtime folder of its own.
class HeadlessHost {
public:
    HeadlessHost() {
        m_c = m_host.addDrive(u'c');
        m_e = m_host.addDrive(u'e');
        QDir().mkpath(data());
        SampleDatabase::create(database(), 2000);
        settings();
    }

    QString data() const { return m_c + QStringLiteral("/VH6/DATA"); }
    QString database() const { return data() + QStringLiteral("/WQUENLO.MDB"); }
    QString today() const {
        return QStringLiteral("VH6") + QDate::currentDate().toString(QStringLiteral("MMddyyyy")) +
               QStringLiteral(".zip");
    }

    void settings(const QByteArray& more = {}, const QByteArray& server = {}) {
        m_host.writeSettings(
            "[Parameters]\r\nDataDrive=C\r\nDataDir=VH6\\DATA\r\n"
            "DBName=WQUENLO.MDB\r\n[SQLServer]\r\nServer=" +
            server +
            "\r\nSQLType=EXPRESS\r\nDatabase=wquenlo\r\n[Settings]\r\n"
            "DARiduDrive=E\r\n" +
            more);
    }

    Outcome run(const QStringList& arguments) { return runOn(m_host.folder(), arguments); }

    // What a scheduler gives the program: no display of any kind, a runtime folder of its own,
    // and what the test set in m_environment.
    QProcessEnvironment runEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
            environment.insert(it.key(), it.value());
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        return environment;
    }

    // The program on a host folder, started with no display and left running.
    void startOn(QProcess& process, const QString& host, const QStringList& arguments) {
        process.setProcessEnvironment(runEnvironment());
        process.start(kProgram, QStringList{QStringLiteral("--host"), host} + arguments);
    }
    void start(QProcess& process, const QStringList& arguments) {
        startOn(process, m_host.folder(), arguments);
    }

    Outcome runOn(const QString& host, const QStringList& arguments) {
        QProcess process;
        startOn(process, host, arguments);
        if (!process.waitForFinished(120000))
            return {};
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    QStringList onE() const { return QDir(m_e).entryList(QDir::Files, QDir::Name); }

    TempHost m_host;
    QTemporaryDir m_runtime;
    // Set for every run, beside the test process's own environment.
    QHash<QString, QString> m_environment;
    QString m_c;
    QString m_e;
};
