/*
 * Makes repeatable test inputs from a seed, runs command-line tools with a time limit, and drives
 * crash tests. killAtRandomMoments uses runTool once to time a full run. It then restarts the
 * program again and again and kills it, either after a random delay or right after a named phase
 * mark appears on its error output. Each round is handed to the caller's before and after hooks.
 */
#include "TestData.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cctype>

namespace TestData {

QByteArray records(qint64 size, quint32 seed) {
    static const char* const kCities[] = {"Leeds", "York", "Hull", "Bath", "Derby", "Ely"};
    static const char* const kItems[] = {"widgets", "bolts", "paper", "ink", "cable", "chairs"};
    QRandomGenerator random(seed);
    QByteArray data;
    // Whole records are appended until the size is reached, so the last one overshoots; the spare
    // 128 bytes cover that, and truncate then cuts the last record mid-line. A size of 0 gives
    // empty bytes.
    data.reserve(size + 128);
    while (data.size() < size) {
        const quint32 id = random.bounded(1000000u);
        // Amounts run from 0.00 to 999.99 (a bound of 100000, divided by 100), months from 1 to 12
        // and days from 1 to 28, so every date stays valid.
        data += "INV" + QByteArray::number(id) + '\t' + "Customer " +
                QByteArray::number(random.bounded(5000u)) + '\t' + kCities[random.bounded(6u)] +
                '\t' + QByteArray::number(random.bounded(100000u) / 100.0, 'f', 2) + '\t' +
                "2026-" + QByteArray::number(1 + random.bounded(12u)) + '-' +
                QByteArray::number(1 + random.bounded(28u)) + '\t' + kItems[random.bounded(6u)] +
                '\n';
    }
    data.truncate(size);
    return data;
}

QByteArray noise(qint64 size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = static_cast<char>(random.generate() & 0xFF);
    return data;
}

ToolRun runTool(const QString& program, const QStringList& arguments, const QString& workingFolder,
                int timeoutMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    // A start failure or a timeout kills the process and gives -1 with whatever output had been
    // read; a crash also gives -1, below.
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, process.readAll()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAll()};
}

// Uppercases each letter or digit that follows a run of other characters, and drops those
// characters: "drive e: is free" becomes "DriveEIsFree".
std::string testName(const char* description) {
    std::string name;
    bool upper = true;
    for (const char* c = description; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

QString findTool(const QStringList& names) {
    for (const QString& name : names) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

bool killAtRandomMoments(const QString& program, const QStringList& arguments, int rounds,
                         quint32 seed, const std::function<void()>& before,
                         const std::function<void(int round)>& after, const QStringList& marks) {
    before();
    QElapsedTimer clock;
    clock.start();
    // The timing run must exit with code 0, or the whole call fails before any kill.
    if (runTool(program, arguments).exitCode != 0)
        return false;
    // The 20 ms floor keeps the random bound above zero for very quick programs; a 500 ms run
    // gives kill delays of 0 to 599 ms.
    const qint64 fullRun = std::max<qint64>(clock.elapsed(), 20);

    QRandomGenerator random(seed);
    for (int round = 0; round < rounds; ++round) {
        before();
        QProcess child;
        // Rounds 3, 7, 11 and so on wait for a mark, taking marks[0], marks[1] and onward in turn
        // and wrapping at the list's size; the random generator advances only on the other rounds.
        const bool afterMark = !marks.isEmpty() && round % 4 == 3;
        const QString lateMark = afterMark ? marks.at((round / 4) % marks.size()) : QString();
        if (afterMark) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("VH6BACKUP_TIMINGS"), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
        }
        child.start(program, arguments);
        if (!child.waitForStarted())
            return false;
        if (afterMark) {
            QByteArray said;
            // Reads standard error until the mark's text appears, or until sixty seconds pass with
            // nothing new; either way the child is killed next.
            while (!said.contains(lateMark.toUtf8()) && child.waitForReadyRead(60000))
                said += child.readAllStandardError();
        } else {
            QThread::msleep(random.bounded(quint32(fullRun * 12 / 10)));
        }
        child.kill();
        child.waitForFinished();
        after(round);
    }
    return true;
}

}  // namespace TestData
