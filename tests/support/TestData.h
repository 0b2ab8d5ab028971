#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace TestData {

// Business-like text: records with names, numbers and dates, compressible the way a database is.
QByteArray records(qint64 size, quint32 seed = 1);
// Bytes that do not compress.
QByteArray noise(qint64 size, quint32 seed = 1);

struct ToolRun {
    int exitCode = -1;
    QByteArray output;
};
// Runs a command-line tool to its end; exit code -1 when it could not be started.
ToolRun runTool(const QString& program, const QStringList& arguments,
                const QString& workingFolder = QString(), int timeoutMs = 120000);
// A test name made of a case's description: letters and digits only.
std::string testName(const char* description);

// The first of the names that is on the PATH, or empty.
QString findTool(const QStringList& names);

// Runs the program once to the end to learn how long it takes, then again and again, killing
// each run at a random moment up to a little past that time. before() prepares every run;
// after(round) looks at what each one left. False when the whole run failed.
// Where marks name phases of the run, every fourth round is killed as soon as the run says
// (VH6BACKUP_TIMINGS) that one of them has ended, each in turn, whatever the machine's load: some
// kills always land just after each.
bool killAtRandomMoments(const QString& program, const QStringList& arguments, int rounds,
                         quint32 seed, const std::function<void()>& before,
                         const std::function<void(int round)>& after,
                         const QStringList& marks = {});

}  // namespace TestData
