/*
 * Tests the real main window offscreen through its widgets. The fixture builds a host folder, a
 * scripted user that records every message and answers from a queue, a program control whose end
 * callback counts calls, and an instance lock; open then loads settings into a new window.
 * Commands are wired with setCommands, either to counters or to a CommandSet over the window's
 * state. Button clicks thus run real backups and restores against drives linked through the map,
 * and the tests check messages, files, settings bytes and widget state.
 */
#include "ui/BackupRestoreWindow.h"

#include "app/CommandSet.h"
#include "archive/LibZipComponent.h"
#include "commands/ProgramControl.h"
#include "commands/RunLock.h"
#include "commands/Startup.h"
#include "platform/SingleInstance.h"
#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/ScriptedUser.h"
#include "support/TempHost.h"
#include "support/TestProbes.h"
#include "ui/ControlTree.h"
#include "ui/TabControl.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

class WindowTest : public testing::Test {
protected:
    // Records the working folder so that TearDown can put it back, whatever a test changed.
    void SetUp() override { m_previousDir = QDir::currentPath(); }
    void TearDown() override {
        // The window is destroyed first, while the host folder and the other members it was built
        // on still exist.
        m_window.reset();
        QDir::setCurrent(m_previousDir);
    }

    // The null default writes no settings file at all; a non-null empty array writes an empty
    // file.
    BackupRestoreWindow& open(const QByteArray& settings = QByteArray()) {
        if (!settings.isNull())
            m_host.writeSettings(settings);
        m_window = std::make_unique<BackupRestoreWindow>(m_user, m_program, m_state);
        // The window loads with the fixture's instance lock, whose lock file sits in the host
        // folder.
        m_window->load(m_instance);
        return *m_window;
    }

    BackupRestoreWindow& openShown(const QByteArray& settings = QByteArray()) {
        open(settings).show();
        m_window->activateWindow();
        // Key, focus and mnemonic tests need the window active, not just visible.
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        return *m_window;
    }

    template <typename T>
    T* get(const QString& name) const {
        // Controls registered by the window are looked up first, and other widgets by object name;
        // a miss fails with the name and gives null.
        QWidget* control = m_window->control(name);
        T* widget = control ? qobject_cast<T*>(control) : m_window->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    // 1440 twips make one logical inch: at 96 dpi, 4320 twips give 288 pixels, with halves rounded
    // away from zero.
    static int px(int twips) {
        const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchX();
        return static_cast<int>(std::lround(twips * dpi / 1440.0));
    }

    TempHost m_host;
    ScriptedUser m_user;
    int m_ended = 0;
    // Declared after m_host, so the host folder exists when this member and m_instance are built;
    // m_ended counts each EndProgram.
    ProgramControl m_program{m_host.folder(), [this] { ++m_ended; }};
    SingleInstance m_instance{m_host.folder() + u"/test.lock"_s};
    SharedState m_state;
    std::unique_ptr<BackupRestoreWindow> m_window;
    QString m_previousDir;
};

TEST_F(WindowTest, EveryDesignedControlStandsInItsPlace) {
    BackupRestoreWindow& window = open();
    EXPECT_EQ(window.objectName(), u"frmBackupRestore"_s);
    EXPECT_EQ(window.windowTitle(), u"Backup/Restore Utility"_s);
    // The designed size in twips, converted at the screen's DPI.
    EXPECT_EQ(window.size(), QSize(px(4320), px(4470)));

    for (const ControlSpec& spec : MainWindowControls()) {
        SCOPED_TRACE(spec.name.toStdString());
        QWidget* widget = window.control(spec.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->objectName(), spec.name);
        // Tab pages take their place from the tab control, so their geometry is not compared.
        if (spec.kind != ControlKind::TabPage) {
            EXPECT_EQ(widget->geometry(), QRect(px(spec.twips.x()), px(spec.twips.y()),
                                                px(spec.twips.width()), px(spec.twips.height())));
        }
        // Pages are shown by their tabs.
        if (spec.kind != ControlKind::TabPage) {
            EXPECT_EQ(widget->isHidden(), bool(spec.style & ControlStyle::Hidden));
        }
        EXPECT_EQ(widget->font().bold(), bool(spec.style & ControlStyle::Bold));
        QString caption;
        if (auto* label = qobject_cast<QLabel*>(widget))
            caption = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            caption = button->text();
        // pnlRev's caption is set from the program version at load, not from the design table.
        if (spec.name != u"pnlRev"_s) {
            EXPECT_EQ(caption, spec.caption);
        }
    }

    EXPECT_EQ(get<QLabel>(u"Label2"_s)->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(get<QLabel>(u"Label1"_s)->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(get<QLabel>(u"Label4"_s)->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(get<QCheckBox>(u"chkCompress"_s)->isChecked());
    EXPECT_FALSE(get<QCheckBox>(u"chkEmail"_s)->isChecked());
    TabControl* tabs = window.tabs();
    EXPECT_EQ(tabs->tabBar()->count(), 3);
    EXPECT_EQ(tabs->tabBar()->tabText(0), u"Backup the database"_s);
    EXPECT_EQ(tabs->tabBar()->tabText(1), u"Restore the database"_s);
    EXPECT_EQ(tabs->tabBar()->tabText(2), u"Email"_s);
    // All three tabs stay within the bar, each caption shown whole.
    EXPECT_LE(tabs->tabBar()->tabRect(2).right(), tabs->width());

    EXPECT_EQ(get<QProgressBar>(u"barFile"_s)->minimum(), 0);
    EXPECT_EQ(get<QProgressBar>(u"barFile"_s)->maximum(), 100);
}

// Shown in the designed width, every tab caption stands whole.
TEST_F(WindowTest, TabCaptionsShowWhole) {
    BackupRestoreWindow& window = openShown();
    QTabBar* bar = window.tabs()->tabBar();
    // With no eliding, a caption that is too wide would widen its tab rather than be cut, which
    // the width checks below catch.
    EXPECT_EQ(bar->elideMode(), Qt::ElideNone);
    EXPECT_LE(bar->tabRect(2).right(), window.tabs()->width());
    for (int i = 0; i < bar->count(); ++i) {
        const int caption = bar->fontMetrics().horizontalAdvance(bar->tabText(i));
        EXPECT_GT(bar->tabRect(i).width(), caption) << bar->tabText(i).toStdString();
    }
}

// Centred as it stands once shown, frame included.
TEST_F(WindowTest, ShownCentredWithItsFrame) {
    BackupRestoreWindow& window = openShown();
    window.move(0, 0);  // as a window manager may place it at first
    // Starting from the corner forces the centring to move the window; the one-pixel allowance
    // covers an odd leftover when sizes are halved.
    window.centreOnScreen();
    QTest::qWait(50);
    const QRect area = window.screen()->geometry();
    const QPoint off = window.frameGeometry().center() - area.center();
    EXPECT_LE(std::abs(off.x()), 1);
    EXPECT_LE(std::abs(off.y()), 1);
}

TEST_F(WindowTest, StartsInFileDatabaseMode) {
    // Only the first letter of the stored value shows, in upper case: "e:\backups" gives E.
    BackupRestoreWindow& window = open("[Settings]\r\nDARiduDrive=e:\\backups\r\n");
    EXPECT_FALSE(window.state().IsSqlServer);
    EXPECT_EQ(get<QLabel>(u"pnlRev"_s)->text(), RevisionCaption(kProgramVersion));
    EXPECT_EQ(get<QLabel>(u"pnlDD"_s)->text(), u"E"_s);
    QCheckBox* compress = get<QCheckBox>(u"chkCompress"_s);
    EXPECT_TRUE(compress->isChecked());
    EXPECT_EQ(compress->text(), u"Compact/repair"_s);
    EXPECT_EQ(compress->width(), px(1740));
    EXPECT_EQ(window.tabs()->currentIndex(), 0);
    // The email tab stays disabled until its box is ticked.
    EXPECT_FALSE(window.tabs()->isTabEnabled(2));
    EXPECT_TRUE(m_user.shown().isEmpty());
}

TEST_F(WindowTest, StartsInSqlServerMode) {
    // A [SQLServer] section alone switches the mode; with no drive stored, the panel shows the
    // default A.
    BackupRestoreWindow& window = open("[SQLServer]\r\nServer=MYPC\\SQLEXPRESS\r\n");
    EXPECT_TRUE(window.state().IsSqlServer);
    QCheckBox* compress = get<QCheckBox>(u"chkCompress"_s);
    EXPECT_FALSE(compress->isChecked());
    EXPECT_EQ(compress->text(), u"Create Zip backup also"_s);
    EXPECT_EQ(compress->width(), px(2740));
    EXPECT_EQ(get<QLabel>(u"pnlDD"_s)->text(), u"A"_s);
}

TEST_F(WindowTest, ClosingWritesTheDriveButEndingTheProgramDoesNot) {
    BackupRestoreWindow& window = open("; host file\r\n[Settings]\r\nDARidu=1\r\n");
    int backups = 0;
    // The backup command ends the program, and ending it must leave the settings file exactly as
    // it was, byte for byte.
    window.setCommands(
        [&] {
            ++backups;
            m_program.EndProgram();
        },
        {});
    get<QToolButton>(u"SpinButton1Up"_s)->click();
    get<QPushButton>(u"Command2"_s)->click();
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(m_ended, 1);
    EXPECT_EQ(m_host.settingsBytes(), QByteArray("; host file\r\n[Settings]\r\nDARidu=1\r\n"));

    // Only closing writes the drive: A stepped up once is B, appended after the existing keys of
    // [Settings], with the comment line kept.
    window.close();
    EXPECT_EQ(m_host.settingsBytes(),
              QByteArray("; host file\r\n[Settings]\r\nDARidu=1\r\nDARiduDrive=B\r\n"));
}

TEST_F(WindowTest, ClosingRightAfterStartWithoutSettingsWritesA) {
    open().close();
    // With no file present, closing creates one holding just the section and the default drive.
    EXPECT_EQ(m_host.settingsBytes(), QByteArray("[Settings]\r\nDARiduDrive=A\r\n"));
}

TEST_F(WindowTest, SpinArrowsAndKeysStepTheDriveLetter) {
    BackupRestoreWindow& window = openShown();
    auto* up = get<QToolButton>(u"SpinButton1Up"_s);
    auto* down = get<QToolButton>(u"SpinButton1Down"_s);
    QTest::mouseClick(up, Qt::LeftButton);
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(window.driveLetter(), u"C"_s);
    QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(window.driveLetter(), u"B"_s);
    QWidget* spin = window.control(u"SpinButton1"_s);
    spin->setFocus(Qt::TabFocusReason);
    // From B, the first Down gives A and the second stays at A: the letter does not wrap below A.
    QTest::keyClick(spin, Qt::Key_Down);
    QTest::keyClick(spin, Qt::Key_Down);
    EXPECT_EQ(window.driveLetter(), u"A"_s);
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(window.driveLetter(), u"B"_s);
}

// The letter alone does not say where the backup goes: the spinner's tooltip does, with the room
// there, and says when there is no such drive. The layout stays as designed.
TEST_F(WindowTest, TheDriveSpinnerTellsWhereTheLetterLeads) {
    // The drive map entry is a link; its canonical path is the disk folder it leads to, which the
    // tooltip names.
    const QString e = QFileInfo(m_host.addDrive(u'e')).canonicalFilePath();
    BackupRestoreWindow& window = openShown("[Settings]\r\nDARiduDrive=E\r\n");
    QWidget* spin = window.control(u"SpinButton1"_s);
    const QRect before = spin->geometry();
    // The room there, as the disk has it now (other runs may change the last digit).
    const QRegularExpression room(u"^E: is "_s + QRegularExpression::escape(e) +
                                  u", \\d+\\.\\d (kB|MB|GB) free$"_s);
    EXPECT_TRUE(room.match(spin->toolTip()).hasMatch()) << spin->toolTip().toStdString();
    EXPECT_EQ(get<QLabel>(u"pnlDD"_s)->toolTip(), spin->toolTip());
    // F has no entry in the drive map, so stepping up to it changes the tooltip text but not the
    // spinner's geometry.
    QTest::mouseClick(get<QToolButton>(u"SpinButton1Up"_s), Qt::LeftButton);
    EXPECT_EQ(spin->toolTip(), u"F: no such drive"_s);
    EXPECT_EQ(spin->geometry(), before);
}

TEST_F(WindowTest, BrowseShowsTheChosenSourceAndKeepsItOnCancel) {
    BackupRestoreWindow& window = open("[SQLServer]\r\nServer=X\r\n");
    auto* browse = get<QPushButton>(u"cmdResLoc"_s);
    // In the [SQLServer] mode the dialog asks for .bak files; a cancelled dialog (nullopt) keeps
    // the source chosen before.
    m_user.setNextFileName(u"/backups/VH6SQL12042026.bak"_s);
    browse->click();
    EXPECT_EQ(get<QLabel>(u"pnlRestoreLoc"_s)->text(), u"/backups/VH6SQL12042026.bak"_s);
    m_user.setNextFileName(std::nullopt);
    browse->click();
    EXPECT_EQ(window.restoreSource(), u"/backups/VH6SQL12042026.bak"_s);
    ASSERT_EQ(m_user.dialogs().size(), 2);
    EXPECT_EQ(m_user.dialogs()[0].filter, u"BAK Files (*.bak)|*.bak"_s);
    // The second dialog starts on the file chosen in the first.
    EXPECT_EQ(m_user.dialogs()[1].fileName, u"/backups/VH6SQL12042026.bak"_s);
}

TEST_F(WindowTest, EmailTabFollowsTheEmailCheckBox) {
    BackupRestoreWindow& window = open();
    auto* email = get<QCheckBox>(u"chkEmail"_s);
    EXPECT_FALSE(window.tabs()->isTabEnabled(2));
    // Ticking enables the email tab and unticking disables it again, each time at once.
    email->setChecked(true);
    EXPECT_TRUE(window.tabs()->isTabEnabled(2));
    EXPECT_TRUE(window.emailTicked());
    email->setChecked(false);
    EXPECT_FALSE(window.tabs()->isTabEnabled(2));
}

TEST_F(WindowTest, FocusSelectsTheWholeTextOfTheEmailFields) {
    BackupRestoreWindow& window = openShown();
    get<QCheckBox>(u"chkEmail"_s)->setChecked(true);
    window.tabs()->setCurrentIndex(2);
    auto* issue = get<QPlainTextEdit>(u"txtIssue"_s);
    issue->setPlainText(u"first line\nsecond line\nthird"_s);
    // A click that brings focus selects the whole text.
    QTest::mouseClick(issue->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::qWait(20);
    EXPECT_TRUE(issue->hasFocus());
    EXPECT_EQ(issue->textCursor().selectionStart(), 0);
    EXPECT_EQ(issue->textCursor().selectionEnd(), issue->toPlainText().size());
    // Line breaks come back as CR LF.
    EXPECT_EQ(window.issueText(), u"first line\r\nsecond line\r\nthird"_s);

    auto* support = get<QLineEdit>(u"txtSupportID"_s);
    support->setText(u"SR-1234"_s);
    QTest::mouseClick(support, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::qWait(20);
    EXPECT_EQ(support->selectedText(), u"SR-1234"_s);
}

TEST_F(WindowTest, ResultsListTakesEveryLine) {
    BackupRestoreWindow& window = open();
    auto* list = get<QListWidget>(u"lstResults"_s);
    // An empty message still takes a row.
    window.AddMessage(QString());
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QString());
    for (int i = 0; i < 999; ++i)
        window.AddMessage(QString::number(i));
    EXPECT_EQ(list->count(), 1000);
    // Row 0 holds the empty message, so the 1000th row holds 998; nothing caps the list's length.
    EXPECT_EQ(list->item(999)->text(), u"998"_s);
}

TEST_F(WindowTest, ScreenReadersHearWhatIsShown) {
    open("[Settings]\r\nDARiduDrive=C\r\n");
    // Names and descriptions come from the accessible interface Qt builds for each widget.
    const auto name = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    };
    const auto description = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description);
    };
    EXPECT_EQ(name(get<QLabel>(u"pnlDD"_s)), u"C"_s);
    EXPECT_EQ(description(get<QLabel>(u"pnlDD"_s)), u"Destination drive"_s);
    EXPECT_EQ(description(get<QLabel>(u"pnlRestoreLoc"_s)), u"Restore source"_s);
    EXPECT_EQ(description(get<QProgressBar>(u"barFile"_s)), u"Progress"_s);
    EXPECT_EQ(name(get<QToolButton>(u"SpinButton1Up"_s)), u"Next drive letter"_s);
    EXPECT_EQ(name(get<QToolButton>(u"SpinButton1Down"_s)), u"Previous drive letter"_s);
    EXPECT_EQ(name(get<QPushButton>(u"Command2"_s)), u"Backup the database"_s);
    EXPECT_EQ(name(get<QLabel>(u"Label5"_s)), u"Destination:"_s);
}

TEST_F(WindowTest, MnemonicsPressTheButtons) {
    BackupRestoreWindow& window = openShown();
    int backups = 0;
    int restores = 0;
    window.setCommands([&] { ++backups; }, [&] { ++restores; });
    // A mnemonic presses the button visibly: the click comes a moment later.
    QTest::keyClick(window.windowHandle(), Qt::Key_B, Qt::AltModifier);
    // The click arrives a moment later, so the test waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return backups == 1; }));
    window.tabs()->setCurrentIndex(1);
    // Alt+R on the restore page triggers the restore only; backups stays at 1.
    QTest::keyClick(window.windowHandle(), Qt::Key_R, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return restores == 1; }));
    EXPECT_EQ(backups, 1);
}

// Ctrl+Tab and Ctrl+Shift+Tab go round the tabs that can be chosen, wherever the focus is.
TEST_F(WindowTest, CtrlTabSwitchesTabs) {
    BackupRestoreWindow& window = openShown();
    TabControl* tabs = window.tabs();
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        // Keys go to whatever widget has focus, falling back to the window.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, key,
                        modifiers);
        return tabs->currentIndex();
    };
    const Qt::KeyboardModifiers back = Qt::ControlModifier | Qt::ShiftModifier;
    window.control(u"SpinButton1"_s)->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(tabs->currentIndex(), 0);
    // The e-mail tab is disabled until its box is ticked.
    EXPECT_EQ(press(Qt::Key_Tab, Qt::ControlModifier), 1);
    // With the email tab disabled, two tabs remain: 0 goes to 1 and back to 0, and going backwards
    // from 0 wraps to 1.
    EXPECT_EQ(press(Qt::Key_Tab, Qt::ControlModifier), 0);
    EXPECT_EQ(press(Qt::Key_Backtab, back), 1);
    get<QCheckBox>(u"chkEmail"_s)->setChecked(true);
    tabs->setCurrentIndex(0);
    EXPECT_EQ(press(Qt::Key_Tab, Qt::ControlModifier), 1);
    // Once the box is ticked, all three tabs take part.
    EXPECT_EQ(press(Qt::Key_Tab, Qt::ControlModifier), 2);
    // Also from the e-mail page's text box, which takes plain Tab as text.
    get<QPlainTextEdit>(u"txtIssue"_s)->setFocus(Qt::MouseFocusReason);
    // From 2, Ctrl+Tab wraps to 0; going backwards then runs 0 to 2 to 1.
    EXPECT_EQ(press(Qt::Key_Tab, Qt::ControlModifier), 0);
    EXPECT_EQ(press(Qt::Key_Backtab, back), 2);
    EXPECT_EQ(press(Qt::Key_Backtab, back), 1);
    // The current page shows and the others are hidden.
    EXPECT_TRUE(tabs->page(1)->isVisible());
    EXPECT_FALSE(tabs->page(2)->isVisible());
}

// The drive spinner has no text of its own to show a cursor in: it shows the focus around its
// arrows, which stay where they are clicked.
TEST_F(WindowTest, TheDriveSpinnerShowsItHasTheFocus) {
    BackupRestoreWindow& window = openShown();
    QWidget* spin = window.control(u"SpinButton1"_s);
    get<QPushButton>(u"Command2"_s)->setFocus(Qt::TabFocusReason);
    // The picture without focus, kept for comparison.
    const QImage without = spin->grab().toImage();
    spin->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spin->hasFocus());
    const QImage with = spin->grab().toImage();
    // Focus must change how the spinner looks.
    EXPECT_NE(with, without);
    QTest::mouseClick(get<QToolButton>(u"SpinButton1Up"_s), Qt::LeftButton);
    EXPECT_EQ(window.driveLetter(), u"B"_s);
    get<QPushButton>(u"Command2"_s)->setFocus(Qt::TabFocusReason);
    // After a click and the loss of focus it looks as it did at first: the letter shows elsewhere,
    // and no pressed state remains.
    EXPECT_EQ(spin->grab().toImage(), without);
}

// The first browse opens where the backups are: the root of the drive the window shows; later
// ones where the user chose last.
TEST_F(WindowTest, TheFirstBrowseOpensInTheBackupDrive) {
    const QString e = m_host.addDrive(u'e');
    const QString f = m_host.addDrive(u'f');
    QDir().mkpath(f + u"/older"_s);
    BackupRestoreWindow& window = open("[Settings]\r\nDARiduDrive=E\r\n");
    auto* browse = get<QPushButton>(u"cmdResLoc"_s);
    // Cancelling the first dialog remembers no folder, so the second follows the drive now shown.
    m_user.setNextFileName(std::nullopt);
    browse->click();
    window.setDriveLetter(u"F"_s);
    m_user.setNextFileName(f + u"/older/VH612012026.zip"_s);
    browse->click();
    window.setDriveLetter(u"E"_s);
    m_user.setNextFileName(std::nullopt);
    browse->click();
    ASSERT_EQ(m_user.dialogs().size(), 3);
    // The first dialog opens at E's drive-map path and the second at F's; once a file is picked
    // under f/older, that folder and file win even with E shown again.
    EXPECT_EQ(m_user.dialogs()[0].folder, e);
    EXPECT_EQ(m_user.dialogs()[1].folder, f);
    EXPECT_EQ(m_user.dialogs()[2].folder, f + u"/older"_s);
    EXPECT_EQ(m_user.dialogs()[2].fileName, f + u"/older/VH612012026.zip"_s);
    // Outside the [SQLServer] mode the dialog asks for zip files.
    EXPECT_EQ(m_user.dialogs()[2].filter, u"Zip Files (*.zip)|*.zip"_s);
}

TEST_F(WindowTest, TabOrderFollowsTheDesign) {
    BackupRestoreWindow& window = open();
    QList<const ControlSpec*> focusable;
    for (const ControlSpec& spec : MainWindowControls()) {
        // Only controls that can take focus count.
        if (window.control(spec.name)->focusPolicy() != Qt::NoFocus)
            focusable.append(&spec);
    }
    // Sorted into the design's tab order.
    std::sort(focusable.begin(), focusable.end(),
              [](auto* a, auto* b) { return a->tabOrder < b->tabOrder; });
    QStringList chain;
    QWidget* w = window.control(focusable.first()->name);
    for (qsizetype i = 0; i < focusable.size(); ++i) {
        chain.append(w->objectName());
        // Steps along Qt's focus chain past widgets that have no name, no registered control or no
        // focus, so only designed controls are compared; the chain is walked as many steps as
        // there are focusable controls.
        do {
            w = w->nextInFocusChain();
        } while (w->objectName().isEmpty() || !window.control(w->objectName()) ||
                 w->focusPolicy() == Qt::NoFocus);
    }
    QStringList designed;
    for (const ControlSpec* spec : focusable)
        designed.append(spec->name);
    EXPECT_EQ(chain, designed);
}

TEST_F(WindowTest, ZipRunsMoveTheBarAndFillTheHiddenList) {
    BackupRestoreWindow& window = open();
    const QString data = m_host.addDrive(u'c');
    TempHost::writeFile(data + u"/WQUENLO.MDB"_s, QByteArray(100000, 'd'));
    FixedClock clock;
    TestProbes probes;
    // The commands here report to the window itself, so archive events reach its bar and its list.
    CommandSet commands(window.state(), window, m_user, m_program, clock, probes);
    ZipComponent& zip = commands.zip();
    // Zero means the archive was made.
    ASSERT_EQ(zip.CreateArchive({m_host.folder() + u"/VH6.zip"_s, data, u"WQUENLO.MDB"_s}), 0);
    EXPECT_EQ(get<QProgressBar>(u"barFile"_s)->value(), 100);
    auto* list = get<QListWidget>(u"lstResults"_s);
    // Four summary lines per run, the first with the error code and the last with the skipped
    // count.
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), u"Process Completed. Error code: 0"_s);
    EXPECT_EQ(list->item(3)->text(), u"Total number of files skipped:  0"_s);
    // The list collects lines without being shown.
    EXPECT_TRUE(list->isHidden());
}

TEST_F(WindowTest, BackupAndRestoreThroughTheRealWindow) {
    const QString data = m_host.addDrive(u'c') + u"/VH6/DATA"_s;
    const QString drive = m_host.addDrive(u'e');
    // addDrive made only the drive folder, so the data path beneath it is created here.
    QDir().mkpath(data);
    SampleDatabase::create(data + u"/WQUENLO.MDB"_s, 2000);
    const QByteArray database = TempHost::readFile(data + u"/WQUENLO.MDB"_s);
    // The stored drive D is stepped up to E by the click below; the data path comes from
    // [Parameters].
    BackupRestoreWindow& window = openShown(
        "[Parameters]\r\nDataDrive=C\r\nDataDir=VH6\\DATA\r\nDBName=WQUENLO.MDB\r\n"
        "[Settings]\r\nDARiduDrive=D\r\n");
    FixedClock clock;
    TestProbes probes;
    CommandSet commands(window.state(), window, m_user, m_program, clock, probes);
    window.setCommands([&] { commands.backup(); }, [&] { commands.restore(); });

    // The Compact/repair box is unticked before the run.
    get<QCheckBox>(u"chkCompress"_s)->setChecked(false);
    QTest::mouseClick(get<QToolButton>(u"SpinButton1Up"_s), Qt::LeftButton);
    // Answers are used in order: Yes to the confirmation, Ok to the success box.
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    QTest::mouseClick(get<QPushButton>(u"Command2"_s), Qt::LeftButton);
    EXPECT_EQ(m_ended, 1);
    // Named from the fixed clock's day.
    const QString archive = drive + u"/VH612042026.zip"_s;
    ASSERT_TRUE(QFile::exists(archive));
    EXPECT_EQ(m_user.shown().first().text,
              u"This procedure will backup your database file to your E: drive. Do you want to "
              u"continue?"_s);
    EXPECT_EQ(m_user.shown().last().title, u"Success!"_s);
    EXPECT_EQ(get<QProgressBar>(u"barFile"_s)->value(), 100);
    EXPECT_EQ(get<QListWidget>(u"lstResults"_s)->count(), 4);

    // The database is lost; the restore brings it back from the archive picked in the dialog.
    TempHost::writeFile(data + u"/WQUENLO.MDB"_s, "damaged beyond repair");
    window.tabs()->setCurrentIndex(1);
    // The dialog returns the archive's host path, and the panel shows it by drive letter.
    m_user.setNextFileName(archive);
    QTest::mouseClick(get<QPushButton>(u"cmdResLoc"_s), Qt::LeftButton);
    // The panel names the file as the messages do: by its drive path.
    EXPECT_EQ(get<QLabel>(u"pnlRestoreLoc"_s)->text(), u"E:\\VH612042026.zip"_s);
    // Yes, Yes, then Ok to the success box; the first of these questions is checked below as
    // shown[2].
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    QTest::mouseClick(get<QPushButton>(u"Command1"_s), Qt::LeftButton);
    EXPECT_EQ(m_ended, 2);
    EXPECT_TRUE(TempHost::readFile(data + u"/WQUENLO.MDB"_s) == database);
    EXPECT_EQ(m_user.shown().last().title, u"Restore successful"_s);
    // shown[0] and shown[1] belong to the backup.
    EXPECT_EQ(m_user.shown()[2].text,
              u"This procedure will restore your database file from E:\\VH612042026.zip. Do "
              u"you want to continue?"_s);
    // Four lines for each run: the backup, the copy of the replaced database, the restore.
    EXPECT_EQ(get<QListWidget>(u"lstResults"_s)->count(), 12);
    // The damaged database is kept as a zip before it is replaced.
    EXPECT_TRUE(QFile::exists(data + u"/VH6-before-restore-12042026.zip"_s));
    // No queued answer was left over.
    EXPECT_TRUE(m_user.allAnswersUsed());
    // Every busy pointer was restored.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Whoever may not read the passphrase file is asked for the passphrase of an encrypted archive:
// a wrong one changes nothing, the right one restores, and the copy kept is sealed with it.
TEST_F(WindowTest, AnEncryptedArchiveIsRestoredWithThePassphraseTyped) {
    const QString data = m_host.addDrive(u'c') + u"/VH6/DATA"_s;
    const QString drive = m_host.addDrive(u'e');
    QDir().mkpath(data);
    SampleDatabase::create(data + u"/WQUENLO.MDB"_s, 2000);
    const QString passphraseFile = m_host.folder() + u"/passphrase"_s;
    // Written and then limited to 0600; the backup reads it to seal the archive.
    TempHost::writeFile(passphraseFile, "sealed with this\n");
    ::chmod(QFile::encodeName(passphraseFile).constData(), 0600);
    BackupRestoreWindow& window = openShown(
        "[Parameters]\r\nDataDrive=C\r\nDataDir=VH6\\DATA\r\nDBName=WQUENLO.MDB\r\n"
        "[Settings]\r\nDARiduDrive=E\r\n[Backup]\r\nEncrypt=AES-256\r\nPassphraseFile=" +
        QFile::encodeName(passphraseFile) + "\r\n");
    FixedClock clock;
    TestProbes probes;
    CommandSet commands(window.state(), window, m_user, m_program, clock, probes);
    window.setCommands([&] { commands.backup(); }, [&] { commands.restore(); });
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    QTest::mouseClick(get<QPushButton>(u"Command2"_s), Qt::LeftButton);
    const QString archive = drive + u"/VH612042026.zip"_s;
    LibZipComponent zip;
    // The archive opens with the file's text minus its trailing newline.
    ASSERT_EQ(zip.SealingOf(archive, Secret(std::string("sealed with this"))), Sealing::Opens);

    // The file is no longer this user's to read.
    ASSERT_EQ(::chown(QFile::encodeName(passphraseFile).constData(), 65534, 65534), 0);
    const QStringList rows = SampleDatabase::contents(data + u"/WQUENLO.MDB"_s);
    // Emptying a table gives a known wrong state, so a restore that does nothing shows.
    SampleDatabase::execute(data + u"/WQUENLO.MDB"_s, u"DELETE FROM Invoices;"_s);
    const QByteArray emptied = TempHost::readFile(data + u"/WQUENLO.MDB"_s);
    // The files present before, so a failed restore can be shown to leave no new file, not even
    // the before-restore copy.
    const QStringList before = QDir(data).entryList(QDir::Files, QDir::Name);
    window.tabs()->setCurrentIndex(1);
    m_user.setNextFileName(archive);
    QTest::mouseClick(get<QPushButton>(u"cmdResLoc"_s), Qt::LeftButton);
    const ShownMessage refused{u"The passphrase does not open this archive."_s,
                               u"Restore error message"_s,
                               MessageStyle::Ok | MessageStyle::Information};
    // A wrong passphrase and a cancelled dialog (no value) must both be refused in the same way.
    for (const std::optional<std::string>& typed :
         {std::optional<std::string>("sealed with that"), std::optional<std::string>()}) {
        m_user.setNextAnswer(Answer::Yes);
        m_user.setNextAnswer(Answer::Yes);
        m_user.setNextPassphrase(typed);
        m_user.setNextAnswer(Answer::Ok);
        QTest::mouseClick(get<QPushButton>(u"Command1"_s), Qt::LeftButton);
        EXPECT_EQ(m_user.shown().last(), refused);
        EXPECT_TRUE(TempHost::readFile(data + u"/WQUENLO.MDB"_s) == emptied);
        EXPECT_EQ(QDir(data).entryList(QDir::Files, QDir::Name), before);
    }
    // One dialog per attempt, naming the archive by its drive path.
    EXPECT_EQ(m_user.passphraseDialogs(), QStringList(2, u"E:\\VH612042026.zip"_s));
    // Refused restores do not end the program.
    EXPECT_EQ(m_ended, 1);

    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextPassphrase("sealed with this");
    m_user.setNextAnswer(Answer::Ok);
    QTest::mouseClick(get<QPushButton>(u"Command1"_s), Qt::LeftButton);
    EXPECT_EQ(m_user.shown().last().title, u"Restore successful"_s)
        << m_user.shown().last().text.toStdString();
    EXPECT_EQ(m_ended, 2);
    EXPECT_EQ(SampleDatabase::contents(data + u"/WQUENLO.MDB"_s), rows);
    // With the file unreadable, the before-restore copy is sealed with the passphrase that was
    // typed.
    EXPECT_EQ(zip.SealingOf(data + u"/VH6-before-restore-12042026.zip"_s,
                            Secret(std::string("sealed with this"))),
              Sealing::Opens);
    EXPECT_TRUE(m_user.allAnswersUsed());
}

// Where every backup made here is sealed, an archive that is not looks like one somebody put on
// the drive: the window asks before it restores it, and a No changes nothing.
TEST_F(WindowTest, AnUnsealedArchiveIsRestoredOnlyWhereTheUserSaysSo) {
    const QString data = m_host.addDrive(u'c') + u"/VH6/DATA"_s;
    const QString drive = m_host.addDrive(u'e');
    QDir().mkpath(data);
    SampleDatabase::create(data + u"/WQUENLO.MDB"_s, 2000);
    // Settings with no [Backup] section, so the first backup is unsealed.
    const QByteArray plain =
        "[Parameters]\r\nDataDrive=C\r\nDataDir=VH6\\DATA\r\nDBName=WQUENLO.MDB\r\n"
        "[Settings]\r\nDARiduDrive=E\r\n";
    BackupRestoreWindow& window = openShown(plain);
    FixedClock clock;
    TestProbes probes;
    CommandSet commands(window.state(), window, m_user, m_program, clock, probes);
    window.setCommands([&] { commands.backup(); }, [&] { commands.restore(); });
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    QTest::mouseClick(get<QPushButton>(u"Command2"_s), Qt::LeftButton);
    const QString archive = drive + u"/VH612042026.zip"_s;
    ASSERT_TRUE(QFileInfo::exists(archive));

    const QString passphraseFile = m_host.folder() + u"/passphrase"_s;
    TempHost::writeFile(passphraseFile, "sealed with this\n");
    ::chmod(QFile::encodeName(passphraseFile).constData(), 0600);
    // From now on every backup is to be sealed, and the archive on the drive is not.
    m_host.writeSettings(plain + "[Backup]\r\nEncrypt=AES-256\r\nPassphraseFile=" +
                         QFile::encodeName(passphraseFile) + "\r\n");
    const QStringList rows = SampleDatabase::contents(data + u"/WQUENLO.MDB"_s);
    SampleDatabase::execute(data + u"/WQUENLO.MDB"_s, u"DELETE FROM Invoices;"_s);
    const QByteArray emptied = TempHost::readFile(data + u"/WQUENLO.MDB"_s);
    window.tabs()->setCurrentIndex(1);
    m_user.setNextFileName(archive);
    QTest::mouseClick(get<QPushButton>(u"cmdResLoc"_s), Qt::LeftButton);
    const ShownMessage question{
        u"E:\\VH612042026.zip is not encrypted, although every backup made here is. An archive "
        u"put on the drive by someone else looks just so. Do you want to use it all the same?"_s,
        u"Archive not encrypted"_s, MessageStyle::YesNo | MessageStyle::Exclamation};
    const ShownMessage refused{
        u"E:\\VH612042026.zip is not encrypted, although every backup made here is: it was not "
        u"restored. Where you know where it comes from, take it with --unsealed."_s,
        u"Restore error message"_s, MessageStyle::Ok | MessageStyle::Information};
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Yes);
    // The third answer meets the unsealed-archive question; No leads to the refusal, which Ok
    // answers.
    m_user.setNextAnswer(Answer::No);
    m_user.setNextAnswer(Answer::Ok);
    QTest::mouseClick(get<QPushButton>(u"Command1"_s), Qt::LeftButton);
    ASSERT_GE(m_user.shown().size(), 2);
    // The question comes just before the refusal.
    EXPECT_EQ(m_user.shown()[m_user.shown().size() - 2], question);
    EXPECT_EQ(m_user.shown().last(), refused);
    EXPECT_TRUE(TempHost::readFile(data + u"/WQUENLO.MDB"_s) == emptied);

    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Yes);
    // Yes to the question this time restores the archive.
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    QTest::mouseClick(get<QPushButton>(u"Command1"_s), Qt::LeftButton);
    EXPECT_EQ(m_user.shown().last().title, u"Restore successful"_s)
        << m_user.shown().last().text.toStdString();
    EXPECT_EQ(SampleDatabase::contents(data + u"/WQUENLO.MDB"_s), rows);
    EXPECT_TRUE(m_user.allAnswersUsed());
}

TEST_F(WindowTest, WhatACommandDidNotForeseeEndsOnlyThatCommand) {
    BackupRestoreWindow& window = open();
    window.setCommands(
        [this] {
            // The busy pointer is set and then the command throws; the window must undo both.
            m_user.setBusy(true);
            throw std::runtime_error("settings unreadable");
        },
        {});
    m_user.setNextAnswer(Answer::Ok);
    get<QPushButton>(u"Command2"_s)->click();
    // A single error box carrying the exception's text with style 16; afterwards the pointer is
    // back to normal, the program still runs and the window stays usable.
    const QList<ShownMessage> expected = {
        {u"The operation stopped because of an unexpected error: settings unreadable"_s,
         u"Backup/Restore Utility"_s, 16}};
    EXPECT_EQ(m_user.shown(), expected);
    EXPECT_FALSE(m_user.busy());
    EXPECT_EQ(m_ended, 0);
    EXPECT_TRUE(window.isEnabled());
}

// The person at the screen, who looks at each moment whether a scheduled run started now would
// find the host folder free, and once, with a question unanswered, starts one for real.
class NightBesideTheWindow : public ScriptedUser {
public:
    explicit NightBesideTheWindow(QString host) : m_host(std::move(host)) {}

    // Records whether a scheduled run could take the lock at each box; at the first box it also
    // starts the real program and waits for it.
    Answer showMessage(const QString& text, const QString& title, int style) override {
        m_freeAtBoxes.append(nightGoesAhead());
        if (m_realNight < 0) {
            QProcess night;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // The child gets neither the offscreen platform nor a display.
            environment.remove(u"QT_QPA_PLATFORM"_s);
            environment.remove(u"DISPLAY"_s);
            night.setProcessEnvironment(environment);
            night.start(QStringLiteral(VH6BACKUP_PATH), {u"--host"_s, m_host, u"--backup"_s,
                                                         u"--no-compact"_s, u"--drive"_s, u"E"_s});
            // The exit code, or -2 when the run has not finished within sixty seconds; -1 means no
            // run has started yet.
            m_realNight = night.waitForFinished(60000) ? night.exitCode() : -2;
        }
        return ScriptedUser::showMessage(text, title, style);
    }
    void setBusy(bool busy) override {
        // Records whether the lock is free each time the work begins.
        if (busy)
            m_freeWhileBusy.append(nightGoesAhead());
        ScriptedUser::setBusy(busy);
    }

    QList<bool> m_freeAtBoxes;
    QList<bool> m_freeWhileBusy;
    int m_realNight = -1;

private:
    bool nightGoesAhead() const {
        // Tries the run lock as a scheduled run would, at the path made from the host folder.
        SingleInstance night(SingleInstance::lockPathFor(m_host));
        return night.acquire() == SingleInstance::Outcome::Taken;
    }

    QString m_host;
};

// An unanswered "Backup database?" and an unread "Success!" keep no night out: the window takes
// the host folder's run lock once its questions are answered and the work begins, and gives it
// back before its next message box. A scheduled run started while the question stands goes ahead.
TEST_F(WindowTest, TheRunLockIsHeldOnlyWhileTheRunWorks) {
    const QString data = m_host.addDrive(u'c') + u"/VH6/DATA"_s;
    const QString drive = m_host.addDrive(u'e');
    QDir().mkpath(data);
    SampleDatabase::create(data + u"/WQUENLO.MDB"_s, 2000);
    BackupRestoreWindow& window = openShown(
        "[Parameters]\r\nDataDrive=C\r\nDataDir=VH6\\DATA\r\nDBName=WQUENLO.MDB\r\n"
        "[Settings]\r\nDARiduDrive=E\r\n");
    SingleInstance runLock(SingleInstance::lockPathFor(m_host.folder()));
    NightBesideTheWindow screen(m_host.folder());
    // The commands talk to the screen through working, built on runLock, and the backup runs
    // through RunWhileHolding on the same lock.
    LockWhileWorking working(runLock, screen);
    FixedClock clock;
    TestProbes probes;
    CommandSet commands(window.state(), window, working, m_program, clock, probes);
    window.setCommands([&] { RunWhileHolding(runLock, working, [&] { commands.backup(); }); }, {});

    get<QCheckBox>(u"chkCompress"_s)->setChecked(false);
    screen.setNextAnswer(Answer::Yes);
    screen.setNextAnswer(Answer::Ok);
    QTest::mouseClick(get<QPushButton>(u"Command2"_s), Qt::LeftButton);
    EXPECT_EQ(m_ended, 1);
    // The confirmation and the success box, and no more.
    ASSERT_EQ(screen.shown().size(), 2);
    EXPECT_EQ(screen.shown().last().title, u"Success!"_s);
    // The scheduled run finished with exit 0 while the question was still open.
    EXPECT_EQ(screen.m_realNight, 0);
    // The lock was free at both boxes, and taken each time the work began.
    EXPECT_EQ(screen.m_freeAtBoxes, (QList<bool>{true, true}));
    ASSERT_FALSE(screen.m_freeWhileBusy.isEmpty());
    EXPECT_FALSE(screen.m_freeWhileBusy.contains(true));
    // The window's archive and the night's, of the same day.
    EXPECT_TRUE(QFile::exists(drive + u"/VH612042026.zip"_s));
    // Two archives on E: the window's and the scheduled run's.
    EXPECT_EQ(QDir(drive).entryList(QDir::Files).size(), 2);
    SingleInstance after(SingleInstance::lockPathFor(m_host.folder()));
    // Nothing holds the lock once all is done.
    EXPECT_EQ(after.acquire(), SingleInstance::Outcome::Taken);
}

}  // namespace
