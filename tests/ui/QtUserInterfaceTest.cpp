/*
 * Drives the Qt adapter's dialogs for real. Each test queues a zero-delay timer before calling a
 * blocking adapter method. The timer fires inside the dialog's own event loop, finds the modal
 * widget, checks what it shows and answers it, so the call returns with the answer given. The last
 * test checks the plain conversion of filter strings.
 */
#include "ui/QtUserInterface.h"

#include "support/QtPrinters.h"
#include "support/TempHost.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Looks at the box the adapter shows, then presses one of its buttons.
void whenBoxShows(std::function<void(QMessageBox*)> inspectAndAnswer) {
    QTimer::singleShot(0, [inspectAndAnswer] {
        // ASSERT_NE here returns from this lambda only.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        inspectAndAnswer(box);
    });
}

// Each row gives a style number, the icon and buttons the box must show, the button to press, and
// the answer showMessage must then return. Buttons are compared after sorting, so only their set
// matters.
TEST(QtUserInterface, MessageBoxesFollowTheStyleNumber) {
    const struct {
        int style;
        QMessageBox::Icon icon;
        QList<QMessageBox::StandardButton> buttons;
        QMessageBox::StandardButton press;
        Answer answer;
    } cases[] = {
        {64, QMessageBox::Information, {QMessageBox::Ok}, QMessageBox::Ok, Answer::Ok},
        {16, QMessageBox::Critical, {QMessageBox::Ok}, QMessageBox::Ok, Answer::Ok},
        {48, QMessageBox::Warning, {QMessageBox::Ok}, QMessageBox::Ok, Answer::Ok},
        {68,
         QMessageBox::Information,
         {QMessageBox::Yes, QMessageBox::No},
         QMessageBox::Yes,
         Answer::Yes},
        {20,
         QMessageBox::Critical,
         {QMessageBox::Yes, QMessageBox::No},
         QMessageBox::No,
         Answer::No},
        {49,
         QMessageBox::Warning,
         {QMessageBox::Ok, QMessageBox::Cancel},
         QMessageBox::Cancel,
         Answer::Cancel},
    };
    QtUserInterface user;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        whenBoxShows([&c](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), u"Title"_s);
            EXPECT_EQ(box->text(), u"Line one\r\nLine two"_s);
            EXPECT_EQ(box->icon(), c.icon);
            QList<QMessageBox::StandardButton> present;
            for (QAbstractButton* b : box->buttons())
                present.append(box->standardButton(b));
            std::sort(present.begin(), present.end());
            auto expected = c.buttons;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(present, expected);
            // The first button is the default.
            EXPECT_EQ(box->defaultButton(), box->button(c.buttons.first()));
            box->button(c.press)->click();
        });
        // Blocks in the box's event loop until the queued lambda clicks; the lambda holds c by
        // reference, which stays valid because it runs within this call.
        EXPECT_EQ(user.showMessage(u"Line one\r\nLine two"_s, u"Title"_s, c.style), c.answer);
    }
}

TEST(QtUserInterface, BusyPointerIsScreenWideAndBalanced) {
    QtUserInterface user;
    {
        BusyPointer busy(user);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // setBusy(true) while the pointer is already busy pushes no second override, so one
        // restore empties the stack.
        user.setBusy(true);  // a second request does not stack
        busy.restore();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // Leaving the scope after restore changes nothing further.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(QtUserInterface, TheFileDialogOpensWhereItIsAsked) {
    QTemporaryDir folder;
    // The file must exist for the dialog to select it.
    TempHost::writeFile(folder.path() + u"/VH612042026.zip"_s, "PK");
    QtUserInterface user;
    FileDialogRequest request;
    request.filter = u"Zip Files (*.zip)|*.zip"_s;
    request.folder = folder.path();
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->directory().absolutePath(), folder.path());
        EXPECT_EQ(dialog->selectedNameFilter(), u"Zip Files (*.zip)"_s);
        dialog->selectFile(u"VH612042026.zip"_s);
        // QFileDialog keeps accept protected; calling it through QDialog still reaches the file
        // dialog's override.
        static_cast<QDialog*>(dialog)->accept();
    });
    // The description half of the filter string becomes the selected name filter, and the accepted
    // file comes back as its full path.
    EXPECT_EQ(user.openFile(request), std::optional(folder.path() + u"/VH612042026.zip"_s));
}

// The passphrase is typed where nobody sees it; a cancel, or nothing typed, gives none.
TEST(QtUserInterface, ThePassphraseDialogHidesWhatIsTyped) {
    QtUserInterface user;
    // Each pass queues its own answer; accept is read by reference while the dialog is open,
    // within the same pass.
    for (const bool accept : {true, false}) {
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), u"Passphrase"_s);
            EXPECT_EQ(dialog->labelText(),
                      u"E:\\VH612042026.zip is encrypted. Type the passphrase it was made with:"_s);
            EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
            auto* edit = dialog->findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            QTest::keyClicks(edit, u"k"_s);
            // The é goes in by insert; the secret holds UTF-8, so it comes back as two bytes
            // between k and y.
            edit->insert(u"\u00e9"_s);
            QTest::keyClicks(edit, u"y 1"_s);
            if (accept)
                dialog->accept();
            else
                dialog->reject();
        });
        const std::optional<Secret> typed = user.askPassphrase(u"E:\\VH612042026.zip"_s);
        ASSERT_EQ(typed.has_value(), accept);
        if (typed) {
            EXPECT_EQ(std::string(typed->data()), std::string("k\xc3\xa9y 1"));
        }
    }
}

TEST(QtUserInterface, FilterPairsBecomeNameFilters) {
    // A description that already ends in its patterns is kept as it is; otherwise the
    // semicolon-separated patterns are joined by spaces inside parentheses. An empty string gives
    // no filters.
    EXPECT_EQ(QtUserInterface::nameFilters(u"Zip Files (*.zip)|*.zip"_s),
              QStringList{u"Zip Files (*.zip)"_s});
    EXPECT_EQ(QtUserInterface::nameFilters(u"Backups|*.bak;*.zip|All|*.*"_s),
              (QStringList{u"Backups (*.bak *.zip)"_s, u"All (*.*)"_s}));
    EXPECT_EQ(QtUserInterface::nameFilters(QString()), QStringList());
}

}  // namespace
