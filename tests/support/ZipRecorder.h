/*
 * Fake listener for archive runs. Each callback appends its arguments to a public list for the
 * test to check. Disk prompts are answered from a queue filled beforehand, and every overwrite
 * query gets the single replace answer.
 */
#pragma once

#include "archive/ZipComponent.h"

#include <QList>
#include <QString>

#include <deque>

// Records every event of a run; answers disk prompts as the test queued them (Cancel when none).
struct ZipRecorder : ZipListener {
    struct Progress {
        QString fileName;
        qint16 percent;
    };
    QList<Progress> progress;
    QList<qint32> disks;
    QList<QString> overwritten;
    QList<QList<qint32>> completed;  // counted, processed, skipped, result
    std::deque<bool> diskAnswers;
    bool replace = true;

    void ProgressUpdate(const QString& fileName, qint16 percent) override {
        progress.append({fileName, percent});
    }
    void InsertDisk(qint32 diskNumber, bool& continueRun) override {
        disks.append(diskNumber);
        // Each prompt uses up one queued answer; with the queue empty, the run is told to stop and
        // nothing is popped.
        continueRun = !diskAnswers.empty() && diskAnswers.front();
        if (!diskAnswers.empty())
            diskAnswers.pop_front();
    }
    void OverwriteQuery(const QString& existingFile, const QString&, bool& answer) override {
        overwritten.append(existingFile);
        answer = replace;
    }
    void ProcessCompleted(qint32 counted, qint32 processed, qint32 skipped,
                          qint32 result) override {
        completed.append({counted, processed, skipped, result});
    }
};
