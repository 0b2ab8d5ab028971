#pragma once

#include "commands/UserInterface.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <ostream>
#include <string>

// A message box as the user saw it, and whether the hourglass was showing at that moment.
struct ShownMessage {
    QString text;
    QString title;
    int style = 0;
    bool busy = false;

    friend bool operator==(const ShownMessage& a, const ShownMessage& b) {
        return a.text == b.text && a.title == b.title && a.style == b.style;
    }
    friend void PrintTo(const ShownMessage& m, std::ostream* os) {
        *os << "{\"" << m.text.toStdString() << "\", \"" << m.title.toStdString() << "\", "
            << m.style << (m.busy ? ", busy}" : "}");
    }
};

// The person at the screen, replaying the answers a test queued. A box or a dialog that the test
// did not expect fails the test.
class ScriptedUser : public UserInterface {
public:
    void setNextAnswer(Answer answer) { m_answers.push_back(answer); }
    void setNextFileName(std::optional<QString> path) { m_files.push_back(std::move(path)); }
    void setNextFolder(std::optional<QString> path) { m_folders.push_back(std::move(path)); }
    void setNextPassphrase(std::optional<std::string> typed) {
        m_passphrases.push_back(std::move(typed));
    }
    // The archives a passphrase was asked for.
    const QStringList& passphraseDialogs() const { return m_passphraseDialogs; }
    // Where each folder dialog opened.
    const QStringList& folderDialogs() const { return m_folderDialogs; }

    const QList<ShownMessage>& shown() const { return m_shown; }
    // The lines said beside the messages, for a run without the window.
    const QStringList& details() const { return m_details; }
    const QList<FileDialogRequest>& dialogs() const { return m_dialogs; }
    bool busy() const { return m_busy; }
    int busyChanges() const { return m_busyChanges; }
    bool allAnswersUsed() const {
        return m_answers.empty() && m_files.empty() && m_folders.empty() && m_passphrases.empty();
    }

    Answer showMessage(const QString& text, const QString& title, int style) override;
    void setBusy(bool busy) override;
    std::optional<QString> openFile(const FileDialogRequest& request) override;
    void detail(const QString& text, LineKind) override { m_details.append(text); }
    std::optional<QString> chooseFolder(const QString& title, const QString& start) override;
    std::optional<Secret> askPassphrase(const QString& archive) override;

private:
    std::deque<Answer> m_answers;
    std::deque<std::optional<QString>> m_files;
    std::deque<std::optional<QString>> m_folders;
    QStringList m_folderDialogs;
    std::deque<std::optional<std::string>> m_passphrases;
    QStringList m_passphraseDialogs;
    QList<ShownMessage> m_shown;
    QList<FileDialogRequest> m_dialogs;
    QStringList m_details;
    bool m_busy = false;
    int m_busyChanges = 0;
};
