#pragma once

#include "commands/WindowState.h"

#include <cstdio>

// The window's state in a run without the window: the drive and the check box as the command line
// sets them, and the progress of a zip run drawn on a terminal.
class HeadlessWindow : public WindowState {
public:
    explicit HeadlessWindow(std::FILE* progress);

    QString driveLetter() const override { return m_drive; }
    void setDriveLetter(const QString& letter) override { m_drive = letter; }
    bool remembersDrive() const override { return !m_oneOffDrive; }
    bool unattended() const override { return true; }
    // A drive from the command line: for this run only.
    void setOneOffDrive(const QString& letter) {
        m_drive = letter;
        m_oneOffDrive = true;
    }
    QString restoreSource() const override { return m_source; }
    void setRestoreSource(const QString& path) override { m_source = path; }
    bool compressTicked() const override { return m_compress; }
    void setCompressTicked(bool ticked) { m_compress = ticked; }
    bool emailTicked() const override { return false; }
    QString supportId() const override { return {}; }
    QString issueText() const override { return {}; }

    void setEmailTabEnabled(bool) override {}
    void showEmailPage(EmailField) override {}
    void centreOnScreen() override {}
    void useSqlServerCompressOption() override { m_compress = false; }
    void setRevisionCaption(const QString&) override {}
    void refresh() override {}

    void setProgress(float percent) override;
    void AddMessage(const QString&) override {}

private:
    std::FILE* m_progress;                  // null: no terminal to draw on
    QString m_drive = QStringLiteral("A");  // the design's caption of pnlDD
    QString m_source;
    bool m_compress = true;  // chkCompress is ticked in the design
    bool m_oneOffDrive = false;
    int m_shown = -1;
};
