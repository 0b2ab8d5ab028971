/*
 * Turns a zip run's events into the window's feedback: the percentage goes to the progress bar,
 * disk requests become OK/Cancel boxes whose answer decides whether the run goes on, overwrite
 * questions are always answered yes, and completion adds summary lines whose wording depends on
 * what the component was doing.
 */
#include "ZipEvents.h"

#include "UserInterface.h"
#include "WindowState.h"

void ZipEvents::ProgressUpdate(const QString&, qint16 percent) {
    m_window.setProgress(static_cast<float>(percent));
}

void ZipEvents::InsertDisk(qint32 diskNumber, bool& continueRun) {
    // Disk 0 asks for the last disk of a multi-disk set; any other number asks for that disk, as
    // in "Please insert disk #3".
    const QString text =
        diskNumber == 0 ? QStringLiteral(
                              "This zip file is part of a multidisk zip file. Please insert the "
                              "last disk of the set.")
                        : QStringLiteral("Please insert disk #") + QString::number(diskNumber);
    const Answer answer = m_user.showMessage(text, QStringLiteral("Backup/Restore Utility"),
                                             MessageStyle::OkCancel | MessageStyle::Exclamation);
    // Any answer but Ok, Cancel included, stops the run.
    continueRun = answer == Answer::Ok;
}

void ZipEvents::OverwriteQuery(const QString&, const QString&, bool& replace) {
    // Existing files are always replaced, without asking the user.
    replace = true;
}

QString ZipEvents::withSignPlace(qint32 number) {
    // 5 gives " 5" and -3 gives "-3"; widening to 64 bits first lets -2147483648 keep its
    // magnitude, which qAbs on a 32-bit value could not hold.
    return (number < 0 ? QStringLiteral("-") : QStringLiteral(" ")) +
           QString::number(qAbs(qint64(number)));
}

void ZipEvents::ProcessCompleted(qint32 filesCounted, qint32 filesProcessed, qint32 filesSkipped,
                                 qint32 resultCode) {
    m_window.AddMessage(QStringLiteral("Process Completed. Error code: ") +
                        QString::number(resultCode));
    // The system's cause goes out only for a failure that has one.
    if (resultCode != 0 && !m_component.LastCause().isEmpty())
        m_user.detail(QStringLiteral("Cause: ") + m_component.LastCause(), LineKind::Cause);
    m_window.AddMessage(m_component.DescribeResult(0, resultCode));
    // Previewing and listing report only the files counted; other activities report the files
    // processed and skipped.
    if (m_component.ActivityKind() == static_cast<qint32>(ZipActivity::Previewing)) {
        m_window.AddMessage(QStringLiteral("Total number of files previewed: ") +
                            withSignPlace(filesCounted));
        return;
    }
    if (m_component.ActivityKind() == static_cast<qint32>(ZipActivity::Listing)) {
        m_window.AddMessage(QStringLiteral("Total number of files listed: ") +
                            withSignPlace(filesCounted));
        return;
    }
    m_window.AddMessage(QStringLiteral("Total number of files processed: ") +
                        withSignPlace(filesProcessed));
    m_window.AddMessage(QStringLiteral("Total number of files skipped: ") +
                        withSignPlace(filesSkipped));
}
