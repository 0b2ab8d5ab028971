#pragma once

#include "commands/RunOutcome.h"
#include "commands/UserInterface.h"
#include "platform/Journal.h"

#include <QStringList>

#include <cstdio>

// The user of a run without the window. The command line is the confirmation: every question is
// answered Yes, and a disk prompt, which nobody can answer, is cancelled. Every other message is
// one line, "Title: text": on standard output where the outcome told so far is good, on standard
// error otherwise.
class ConsoleUser : public UserInterface {
public:
    ConsoleUser(std::FILE* out, std::FILE* err, const RunOutcome& outcome)
        : m_out(out), m_err(err), m_outcome(outcome) {}

    Answer showMessage(const QString& text, const QString& title, int style) override;
    void setBusy(bool) override {}
    std::optional<QString> openFile(const FileDialogRequest&) override { return std::nullopt; }
    void remark(const QString& text) override;
    void detail(const QString& text, LineKind kind) override;
    // An archive that is not sealed is taken only where the command line said so (--unsealed).
    bool confirmUnsealed(const QString&, const QString&) override { return m_unsealed; }
    void acceptUnsealed(bool accept) { m_unsealed = accept; }

    // The priority a journal files a line of that kind at.
    static Priority priorityOf(LineKind kind);
    // The one line a message becomes.
    static QString line(const QString& title, const QString& text);

private:
    std::FILE* m_out;
    std::FILE* m_err;
    const RunOutcome& m_outcome;
    struct Detail {
        QString text;
        LineKind kind;
    };
    QList<Detail> m_details;
    bool m_unsealed = false;
};
