#pragma once

#include "platform/Secret.h"

#include <QString>

#include <optional>

// Answers and style numbers of the platform's message box.
enum class Answer { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

namespace MessageStyle {
constexpr int Ok = 0;
constexpr int OkCancel = 1;
constexpr int YesNo = 4;
constexpr int Critical = 16;
constexpr int Exclamation = 48;
constexpr int Information = 64;
constexpr int ButtonMask = 0x0F;
constexpr int IconMask = 0xF0;
}  // namespace MessageStyle

// A file-open dialog request in the platform dialog's terms: "Text|pattern|Text|pattern".
struct FileDialogRequest {
    QString filter;
    int filterIndex = 1;  // 1-based; past the last entry the dialog picks one
    int flags = 0;
    QString fileName;  // shown in the name box
    QString folder;    // where it opens
};

// What a line said beside a message is: more of the outcome (the archive made), a remark on
// something left undone that the run does not fail for, or the cause the system gave for a
// failure. A journal files each at a priority of its own.
enum class LineKind { About, Remark, Cause };

// Everything the commands ask of the person at the screen.
class UserInterface {
public:
    virtual ~UserInterface() = default;

    // A modal message box; style is the platform's flag value (buttons + icon + default).
    virtual Answer showMessage(const QString& text, const QString& title, int style) = 0;
    // The screen-wide hourglass.
    virtual void setBusy(bool busy) = 0;
    // The chosen file's full path, or nothing when the user cancelled.
    virtual std::optional<QString> openFile(const FileDialogRequest& request) = 0;
    // A folder the user picks, starting in `start`; nothing when cancelled or nobody can pick.
    virtual std::optional<QString> chooseFolder(const QString& title, const QString& start) {
        (void)title;
        (void)start;
        return std::nullopt;
    }
    // The passphrase of an encrypted archive, shown as it is named; nothing when cancelled or
    // nobody can type one.
    virtual std::optional<Secret> askPassphrase(const QString& archive) {
        (void)archive;
        return std::nullopt;
    }
    // Whether to go on with an archive that is not sealed where every backup made here is: one put
    // on a drive by someone else looks just so. The window asks; without it the command line
    // decides.
    virtual bool confirmUnsealed(const QString& text, const QString& title) {
        return showMessage(text, title, MessageStyle::YesNo | MessageStyle::Exclamation) ==
               Answer::Yes;
    }
    // A remark that is no message box: something left undone that the run does not fail for.
    // Only a run without the window has somewhere to say it.
    virtual void remark(const QString& text) { (void)text; }
    // A line that says more about the message that follows it (the archive made, the cause the
    // system gave). Only a run without the window has room for it, after that message.
    virtual void detail(const QString& text, LineKind kind = LineKind::About) {
        (void)text;
        (void)kind;
    }
};

// Shows the hourglass for as long as it lives, unless restored earlier.
class BusyPointer {
public:
    explicit BusyPointer(UserInterface& user) : m_user(user) { m_user.setBusy(true); }
    ~BusyPointer() { restore(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

    void restore() {
        if (m_busy) {
            m_busy = false;
            m_user.setBusy(false);
        }
    }

private:
    UserInterface& m_user;
    bool m_busy = true;
};
