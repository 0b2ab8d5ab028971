/*
 * Acts as the program's user interface by replaying queued answers, and records every box, dialog
 * and busy change for the test to check. Each call takes the front of its own queue. An empty
 * queue is reported as a non-fatal failure and answered with Ok or with nothing, so the command
 * under test runs on.
 */
#include "ScriptedUser.h"

#include <gtest/gtest.h>

Answer ScriptedUser::showMessage(const QString& text, const QString& title, int style) {
    // The busy state is recorded as the box appears.
    m_shown.append({text, title, style, m_busy});
    if (m_answers.empty()) {
        ADD_FAILURE() << "unexpected message box: " << title.toStdString() << ": "
                      << text.toStdString();
        return Answer::Ok;
    }
    const Answer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void ScriptedUser::setBusy(bool busy) {
    // Only real changes count, so two setBusy(true) calls in a row add one.
    if (busy != m_busy)
        ++m_busyChanges;
    m_busy = busy;
}

std::optional<QString> ScriptedUser::openFile(const FileDialogRequest& request) {
    m_dialogs.append(request);
    if (m_files.empty()) {
        ADD_FAILURE() << "unexpected file dialog";
        return std::nullopt;
    }
    std::optional<QString> path = m_files.front();
    m_files.pop_front();
    return path;
}

std::optional<QString> ScriptedUser::chooseFolder(const QString& title, const QString& start) {
    m_folderDialogs.append(start);
    EXPECT_FALSE(m_folders.empty()) << "unexpected folder dialog: " << title.toStdString();
    if (m_folders.empty())
        return std::nullopt;
    std::optional<QString> folder = m_folders.front();
    m_folders.pop_front();
    return folder;
}

std::optional<Secret> ScriptedUser::askPassphrase(const QString& archive) {
    m_passphraseDialogs.append(archive);
    EXPECT_FALSE(m_passphrases.empty())
        << "unexpected passphrase dialog: " << archive.toStdString();
    if (m_passphrases.empty())
        return std::nullopt;
    std::optional<std::string> typed = m_passphrases.front();
    m_passphrases.pop_front();
    // A queued empty entry returns nothing, as an empty queue does, but without a failure.
    if (!typed)
        return std::nullopt;
    return Secret(*typed);
}
