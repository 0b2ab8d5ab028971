#pragma once

#include "commands/UserInterface.h"

#include <QStringList>

#include <cstdio>

// The user of a run without the window. The command line is the confirmation: every question is
// answered Yes, and a disk prompt, which nobody can answer, is cancelled. Every other message is
// one line, "Title: text": on standard output for a success, on standard error for a failure.
class ConsoleUser : public UserInterface {
public:
    ConsoleUser(std::FILE* out, std::FILE* err) : m_out(out), m_err(err) {}

    Answer showMessage(const QString& text, const QString& title, int style) override;
    void setBusy(bool) override {}
    std::optional<QString> openFile(const FileDialogRequest&) override { return std::nullopt; }
    void remark(const QString& text) override;
    void detail(const QString& text) override;

    // Whether the run ended with a success message.
    bool succeeded() const { return m_succeeded; }
    // Whether any message of the run was one of success, and the title of the last one.
    bool toldSuccess() const { return m_toldSuccess; }
    const QString& lastTitle() const { return m_lastTitle; }

    // The one line a message becomes.
    static QString line(const QString& title, const QString& text);

private:
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_succeeded = false;
    bool m_toldSuccess = false;
    QString m_lastTitle;
    QStringList m_details;
};
