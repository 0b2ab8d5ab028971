#pragma once

#include "RunHistory.h"
#include "commands/RunOutcome.h"
#include "commands/UserInterface.h"

#include <QStringList>

#include <optional>

// The user of a front end, as a run's history sees it: everything passes through to the user,
// and the outcome the command told, with the message that ended it and the lines said beside
// it, becomes the run's record.
class RunRecorder : public UserInterface {
public:
    // outcome is where the commands tell how they ended; each run starts it anew.
    RunRecorder(UserInterface& user, RunHistory& history, QString frontEnd, RunOutcome& outcome)
        : m_user(user), m_history(history), m_frontEnd(std::move(frontEnd)), m_outcome(outcome) {}

    void begin(const QString& command, const QString& drive = {}, const QString& archive = {});
    // The run's record, kept in the history with the exit status where there is one; nothing
    // when no run was under way or it ended without a message (a question answered No).
    std::optional<RunRecord> end(int exitStatus = -1);
    // What keeping a record in the history last failed for; empty when it did not.
    const QString& historyFailure() const { return m_historyFailure; }

    Answer showMessage(const QString& text, const QString& title, int style) override;
    void setBusy(bool busy) override { m_user.setBusy(busy); }
    std::optional<QString> openFile(const FileDialogRequest& request) override {
        return m_user.openFile(request);
    }
    std::optional<QString> chooseFolder(const QString& title, const QString& start) override {
        return m_user.chooseFolder(title, start);
    }
    std::optional<Secret> askPassphrase(const QString& archive) override {
        return m_user.askPassphrase(archive);
    }
    bool confirmUnsealed(const QString& text, const QString& title) override {
        return m_user.confirmUnsealed(text, title);
    }
    void remark(const QString& text) override { m_user.remark(text); }
    void detail(const QString& text, LineKind kind) override;

private:
    UserInterface& m_user;
    RunHistory& m_history;
    QString m_frontEnd;
    RunOutcome& m_outcome;
    std::optional<RunRecord> m_run;
    bool m_told = false;
    QStringList m_details;
    QStringList m_causes;
    QString m_historyFailure;
};
