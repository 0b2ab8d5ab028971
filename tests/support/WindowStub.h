/*
 * Stands in for the window in command tests. Every getter reads a public field, every setter
 * writes one, and calls that carry no state are counted. A test therefore sets inputs before a
 * command runs and checks the fields afterwards. The defaults match the designed window.
 */
#pragma once

#include "commands/WindowState.h"

#include <QString>
#include <QStringList>

// The window's state without a display: the design values, changed only by what runs.
struct WindowStub : WindowState {
    QString drive = QStringLiteral("A");
    QString source;
    bool compress = true;
    QString compressCaption = QStringLiteral("Compact/repair");
    // In twips; useSqlServerCompressOption widens it to 2740, unticks the box and changes the
    // caption, as the real window does in the [SQLServer] mode.
    int compressWidthTwips = 1740;
    bool email = false;
    bool emailTabEnabled = true;
    QString support;
    QString issue;
    QString revision = QStringLiteral("Rel. 1.0.6");
    // Counts of the centreOnScreen and refresh calls.
    int centred = 0;
    int refreshed = 0;
    bool emailPageShown = false;
    EmailField focused = EmailField::SupportId;
    float progress = 0;
    // Every value passed to setProgress, in order, while progress keeps only the last.
    QList<float> progressSteps;
    QStringList results;

    QString driveLetter() const override { return drive; }
    void setDriveLetter(const QString& letter) override { drive = letter; }
    QString restoreSource() const override { return source; }
    void setRestoreSource(const QString& path) override { source = path; }
    bool compressTicked() const override { return compress; }
    bool emailTicked() const override { return email; }
    QString supportId() const override { return support; }
    QString issueText() const override { return issue; }
    void setEmailTabEnabled(bool enabled) override { emailTabEnabled = enabled; }
    void centreOnScreen() override { ++centred; }
    void showEmailPage(EmailField focus) override {
        emailPageShown = true;
        focused = focus;
    }
    void useSqlServerCompressOption() override {
        compressWidthTwips = 2740;
        compress = false;
        compressCaption = QStringLiteral("Create Zip backup also");
    }
    void setRevisionCaption(const QString& caption) override { revision = caption; }
    void refresh() override { ++refreshed; }
    void setProgress(float percent) override {
        progress = percent;
        progressSteps.append(percent);
    }
    void AddMessage(const QString& text) override { results.append(text); }
};
