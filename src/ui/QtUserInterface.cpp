/*
 * Carries out the UserInterface calls with Qt dialogs, each dialog opened over the active window
 * except the folder chooser. showMessage reads the style bits for icon, button set and default
 * button, and returns the Answer paired with the pressed button. setBusy pushes or pops one
 * override cursor, and openFile turns the pipe-separated filter into Qt name filters.
 * askPassphrase hands the typed text back as a Secret.
 */
#include "QtUserInterface.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace {

// A style bit that makes the second button the default.
constexpr int kSecondButtonDefault = 256;

// Icon bits that match no case give a box without an icon.
QMessageBox::Icon iconFor(int style) {
    switch (style & MessageStyle::IconMask) {
        case MessageStyle::Critical:
            return QMessageBox::Critical;
        case 32:
            return QMessageBox::Question;
        case MessageStyle::Exclamation:
            return QMessageBox::Warning;
        case MessageStyle::Information:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

Answer QtUserInterface::showMessage(const QString& text, const QString& title, int style) {
    QMessageBox box(iconFor(style), title, text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    QList<std::pair<QAbstractButton*, Answer>> buttons;
    switch (style & MessageStyle::ButtonMask) {
        case MessageStyle::OkCancel:
            buttons = {{box.addButton(QMessageBox::Ok), Answer::Ok},
                       {box.addButton(QMessageBox::Cancel), Answer::Cancel}};
            break;
        case MessageStyle::YesNo:
            buttons = {{box.addButton(QMessageBox::Yes), Answer::Yes},
                       {box.addButton(QMessageBox::No), Answer::No}};
            break;
        default:
            buttons = {{box.addButton(QMessageBox::Ok), Answer::Ok}};
            break;
    }
    // The second button becomes the default only when this bit is set and there are two buttons:
    // OkCancel with it makes Cancel the default, while a lone Ok stays the default.
    const int defaultIndex = (style & kSecondButtonDefault) && buttons.size() > 1 ? 1 : 0;
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons[defaultIndex].first));
    box.exec();
    for (const auto& [button, answer] : buttons) {
        if (box.clickedButton() == button)
            return answer;
    }
    // Closed without a button: what Escape means for these buttons.
    return buttons.size() > 1 ? buttons.back().second : Answer::Ok;
}

// Qt stacks override cursors, so the m_busy guard keeps each set matched by exactly one restore,
// even when setBusy(true) is called twice.
void QtUserInterface::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Entries are read in text-and-pattern pairs, and a trailing unpaired entry is dropped. "Zip
// files|*.zip;*.zipx|All|*.*" gives "Zip files (*.zip *.zipx)" and "All (*.*)", while an empty
// filter gives an empty list.
QStringList QtUserInterface::nameFilters(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& text = parts[i];
        const QString& pattern = parts[i + 1];
        // Qt takes the patterns from the parentheses; add them when the text has none.
        filters.append(text.contains(u'(') ? text
                                           : text + QStringLiteral(" (") +
                                                 QString(pattern).replace(u';', u' ') + u')');
    }
    return filters;
}

std::optional<QString> QtUserInterface::openFile(const FileDialogRequest& request) {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = nameFilters(request.filter);
    dialog.setNameFilters(filters);
    // filterIndex counts from 1, and clamping sends 0 to the first filter.
    if (!filters.isEmpty()) {
        // An index past the last entry falls back to the last entry there is.
        const int index = std::clamp(request.filterIndex, 1, int(filters.size()));
        dialog.selectNameFilter(filters[index - 1]);
    }
    if (!request.folder.isEmpty())
        dialog.setDirectory(request.folder);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    // Cancelling returns no path, as does an accept with nothing selected.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtUserInterface::chooseFolder(const QString& title, const QString& start) {
    const QString folder = QFileDialog::getExistingDirectory(nullptr, title, start);
    // An empty result from the dialog means it was cancelled.
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

std::optional<Secret> QtUserInterface::askPassphrase(const QString& archive) {
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(QStringLiteral("Passphrase"));
    dialog.setLabelText(
        QStringLiteral("%1 is encrypted. Type the passphrase it was made with:").arg(archive));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // An empty passphrase counts the same as cancelling.
    if (dialog.exec() != QDialog::Accepted || dialog.textValue().isEmpty())
        return std::nullopt;
    QByteArray typed = dialog.textValue().toUtf8();
    Secret passphrase(typed.toStdString());
    // The byte copy is overwritten and the dialog's text cleared once the Secret holds the
    // passphrase.
    typed.fill('\0');
    dialog.setTextValue(QString());
    return passphrase;
}
