#pragma once

#include <QString>

// The main window as start-up and the commands see it: captions, check marks and text fields.
class WindowState {
public:
    virtual ~WindowState() = default;

    virtual QString driveLetter() const = 0;  // pnlDD
    virtual void setDriveLetter(const QString& letter) = 0;
    // Whether a backup that succeeds remembers the drive shown; not one given for a single run.
    virtual bool remembersDrive() const { return true; }
    // Whether nobody is there to answer (a scheduled run): a database that another program uses
    // is then archived as last committed, rather than the run stopping.
    virtual bool unattended() const { return false; }
    virtual QString restoreSource() const = 0;  // pnlRestoreLoc
    virtual void setRestoreSource(const QString& path) = 0;
    virtual bool compressTicked() const = 0;  // chkCompress
    virtual bool emailTicked() const = 0;     // chkEmail
    virtual QString supportId() const = 0;    // txtSupportID
    virtual QString issueText() const = 0;    // txtIssue

    virtual void setEmailTabEnabled(bool enabled) = 0;
    // Brings the "Email" page to the front with the focus in one of its fields.
    enum class EmailField { SupportId, Issue };
    virtual void showEmailPage(EmailField focus) = 0;
    virtual void centreOnScreen() = 0;
    // chkCompress becomes the "zip the server's backup as well" option, unticked.
    virtual void useSqlServerCompressOption() = 0;
    virtual void setRevisionCaption(const QString& caption) = 0;
    // Repaint after a confirmation, before the work starts.
    virtual void refresh() = 0;

    virtual void setProgress(float percent) = 0;       // barFile, 0 to 100
    virtual void AddMessage(const QString& text) = 0;  // one more line of lstResults
};
