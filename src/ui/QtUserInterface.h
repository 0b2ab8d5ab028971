#pragma once

#include "commands/UserInterface.h"

class QWidget;

// The user, reached through Qt's message boxes, override cursor and file dialog.
class QtUserInterface : public UserInterface {
public:
    Answer showMessage(const QString& text, const QString& title, int style) override;
    void setBusy(bool busy) override;
    std::optional<QString> openFile(const FileDialogRequest& request) override;
    std::optional<QString> chooseFolder(const QString& title, const QString& start) override;
    std::optional<Secret> askPassphrase(const QString& archive) override;

    // Qt's name filters for the platform's "Text|pattern|..." filter.
    static QStringList nameFilters(const QString& filter);

private:
    bool m_busy = false;
};
