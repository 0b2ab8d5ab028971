/*
 * Builds the backup/restore window from its twip-based design and gives commands named getters and
 * setters over its controls. Controls are found by their design names through control(), so each
 * string here must match a name in MainWindowControls(). The browse, backup and restore buttons
 * run their work through runHandler(), which turns an unforeseen std::exception into a message and
 * leaves the window open. Backup and restore do nothing until setCommands() has given them.
 * Centring can be asked for before the window is shown and is then done again once the frame's
 * size is known.
 */
#include "BackupRestoreWindow.h"

#include "ControlTree.h"
#include "FormBuilder.h"
#include "SpinButton.h"
#include "TabControl.h"
#include "commands/ProgramControl.h"
#include "commands/Startup.h"
#include "commands/UserInterface.h"
#include "platform/DriveMap.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace {

// Index of the third tab, the one chkEmail enables and showEmailPage() brings forward.
constexpr int kEmailTab = 2;
// Width given to chkCompress once it reads "Create Zip backup also"; at 96 dpi, a twip being
// 1/1440 inch, it comes to 2740 × 96 / 1440 ≈ 182.7, so 183 pixels.
constexpr int kSqlServerCompressWidthTwips = 2740;

// MS Sans Serif 8.25 point where the design was made; the closest this system has.
constexpr double kDesignFontPoints = 8.25;

double pixelsPerTwip() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Logical dots per inch, so the design follows the system's scaling; with no screen, 96 is
    // assumed.
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
    return dpi / WindowDesign::TwipsPerInch;
}

}  // namespace

BackupRestoreWindow::BackupRestoreWindow(UserInterface& user, const ProgramControl& program,
                                         SharedState& state, QWidget* parent)
    : QWidget(parent),
      m_user(user),
      m_program(program),
      m_state(state),
      m_pixelsPerTwip(pixelsPerTwip()) {
    setObjectName(QStringLiteral("frmBackupRestore"));
    setWindowTitle(QStringLiteral("Backup/Restore Utility"));
    QFont designFont = font();
    // Metric-compatible faces first, so that the designed captions fit their places.
    designFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                            QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                            designFont.family()});
    designFont.setPointSizeF(kDesignFontPoints);
    setFont(designFont);

    FormBuilder builder(this, m_pixelsPerTwip);
    m_controls = builder.build(MainWindowControls());
    // The window takes the design's client size and cannot be resized.
    setFixedSize(builder.pixels(WindowDesign::ClientWidthTwips),
                 builder.pixels(WindowDesign::ClientHeightTwips));
    tabs()->setCurrentIndex(0);

    auto* spin = qobject_cast<SpinButton*>(control(QStringLiteral("SpinButton1")));
    // The label's text is the only state: each step reads it back and writes the next letter
    // through setDriveLetter(), which also renews the tooltips.
    connect(spin, &SpinButton::stepBack, this,
            [this] { setDriveLetter(SpinStepBack(driveLetter())); });
    connect(spin, &SpinButton::stepForward, this,
            [this] { setDriveLetter(SpinStepForward(driveLetter())); });

    connect(qobject_cast<QPushButton*>(control(QStringLiteral("cmdResLoc"))), &QPushButton::clicked,
            this, [this] {
                runHandler([this] {
                    m_browse.run(*this, m_user, m_state.IsSqlServer,
                                 DriveMap(m_program.applicationFolder()));
                });
            });
    connect(qobject_cast<QPushButton*>(control(QStringLiteral("Command2"))), &QPushButton::clicked,
            this, [this] {
                // Nothing happens until setCommands() has given a handler.
                if (m_backup)
                    runHandler(m_backup);
            });
    connect(qobject_cast<QPushButton*>(control(QStringLiteral("Command1"))), &QPushButton::clicked,
            this, [this] {
                if (m_restore)
                    runHandler(m_restore);
            });
    connect(checkBox(QStringLiteral("chkEmail")), &QCheckBox::toggled, this,
            [this](bool checked) { setEmailTabEnabled(checked); });

    // Both fields select all their text when they take the focus; see eventFilter().
    control(QStringLiteral("txtSupportID"))->installEventFilter(this);
    control(QStringLiteral("txtIssue"))->installEventFilter(this);
}

void BackupRestoreWindow::load(SingleInstance& instance) {
    RunStartup(*this, m_user, m_program, m_state, instance, kProgramVersion);
    // Whatever tab startup left showing, the window opens on the first.
    tabs()->setCurrentIndex(0);
}

void BackupRestoreWindow::setCommands(std::function<void()> backup, std::function<void()> restore) {
    m_backup = std::move(backup);
    m_restore = std::move(restore);
}

void BackupRestoreWindow::runHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const ProgramEnded&) {
        // Only a program control whose end returns gets here; the process would be gone.
    } catch (const std::exception& error) {
        // Whatever a command did not foresee ends that command, never the window.
        m_user.setBusy(false);
        m_user.showMessage(QStringLiteral("The operation stopped because of an unexpected "
                                          "error: ") +
                               QString::fromLocal8Bit(error.what()),
                           QStringLiteral("Backup/Restore Utility"),
                           MessageStyle::Ok | MessageStyle::Critical);
    }
}

TabControl* BackupRestoreWindow::tabs() const {
    return qobject_cast<TabControl*>(control(QStringLiteral("SSActiveTabs1")));
}

QLabel* BackupRestoreWindow::label(const QString& name) const {
    return qobject_cast<QLabel*>(control(name));
}

QCheckBox* BackupRestoreWindow::checkBox(const QString& name) const {
    return qobject_cast<QCheckBox*>(control(name));
}

void BackupRestoreWindow::AddMessage(const QString& text) {
    qobject_cast<QListWidget*>(control(QStringLiteral("lstResults")))->addItem(text);
}

void BackupRestoreWindow::setProgress(float percent) {
    qobject_cast<QProgressBar*>(control(QStringLiteral("barFile")))
        ->setValue(static_cast<int>(std::clamp(percent, 0.0f, 100.0f)));
}

QString BackupRestoreWindow::driveLetter() const {
    return label(QStringLiteral("pnlDD"))->text();
}

void BackupRestoreWindow::setDriveLetter(const QString& letter) {
    label(QStringLiteral("pnlDD"))->setText(letter);
    // The letter alone does not say where the backup goes, nor whether there is room.
    const QString where = DriveDescription(DriveMap(m_program.applicationFolder()), letter);
    label(QStringLiteral("pnlDD"))->setToolTip(where);
    control(QStringLiteral("SpinButton1"))->setToolTip(where);
}

QString BackupRestoreWindow::restoreSource() const {
    return label(QStringLiteral("pnlRestoreLoc"))->text();
}

void BackupRestoreWindow::setRestoreSource(const QString& path) {
    label(QStringLiteral("pnlRestoreLoc"))->setText(path);
}

bool BackupRestoreWindow::compressTicked() const {
    return checkBox(QStringLiteral("chkCompress"))->isChecked();
}

bool BackupRestoreWindow::emailTicked() const {
    return checkBox(QStringLiteral("chkEmail"))->isChecked();
}

QString BackupRestoreWindow::supportId() const {
    return qobject_cast<QLineEdit*>(control(QStringLiteral("txtSupportID")))->text();
}

QString BackupRestoreWindow::issueText() const {
    // The platform's multi-line box keeps CR LF line breaks.
    QString text =
        qobject_cast<QPlainTextEdit*>(control(QStringLiteral("txtIssue")))->toPlainText();
    // Example: "a", a line feed and "b" come back as "a", CR LF and "b".
    return text.replace(u'\n', QStringLiteral("\r\n"));
}

void BackupRestoreWindow::setEmailTabEnabled(bool enabled) {
    tabs()->setTabEnabled(kEmailTab, enabled);
}

void BackupRestoreWindow::showEmailPage(EmailField focus) {
    tabs()->setCurrentIndex(kEmailTab);
    // Any value other than SupportId puts the focus on the issue box.
    control(focus == EmailField::SupportId ? QStringLiteral("txtSupportID")
                                           : QStringLiteral("txtIssue"))
        ->setFocus(Qt::OtherFocusReason);
}

void BackupRestoreWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a shown window has its frame: centre it again as it will stand, frame included.
    if (m_centreWhenShown) {
        m_centreWhenShown = false;
        // Deferred to the event loop so the frame geometry is final when it is measured.
        QTimer::singleShot(0, this, [this] { centreOnScreen(); });
    }
}

void BackupRestoreWindow::centreOnScreen() {
    // Called before the first show, it still places the window by what is known now, and asks
    // showEvent() to do it once more.
    if (!isVisible())
        m_centreWhenShown = true;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize outer = frameGeometry().size();
    // Example: a 641 by 480 frame on a 1920 by 1080 screen gives left 639.5, rounded to 640, and
    // top 300, both added to the screen's origin.
    const double top = (area.height() - outer.height()) / 2.0;
    const double left = (area.width() - outer.width()) / 2.0;
    move(area.x() + static_cast<int>(std::lround(left)),
         area.y() + static_cast<int>(std::lround(top)));
}

void BackupRestoreWindow::useSqlServerCompressOption() {
    QCheckBox* compress = checkBox(QStringLiteral("chkCompress"));
    // The design width in twips, scaled like the rest of the window, makes room for the longer
    // caption.
    compress->resize(static_cast<int>(std::lround(kSqlServerCompressWidthTwips * m_pixelsPerTwip)),
                     compress->height());
    // Unticked whenever the SQL Server option is put in place.
    compress->setChecked(false);
    compress->setText(QStringLiteral("Create Zip backup also"));
}

void BackupRestoreWindow::setRevisionCaption(const QString& caption) {
    label(QStringLiteral("pnlRev"))->setText(caption);
}

void BackupRestoreWindow::refresh() {
    // repaint() paints at once rather than waiting for the event loop, so the window shows changes
    // while a command still runs on this thread.
    repaint();
}

void BackupRestoreWindow::closeEvent(QCloseEvent* event) {
    RunClosingStep(*this, m_state);
    // The close always goes ahead once the closing step has run.
    event->accept();
}

bool BackupRestoreWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        // After the focus event, so that the click that brought the focus does not undo it.
        if (auto* line = qobject_cast<QLineEdit*>(watched))
            QTimer::singleShot(0, line, [line] { line->selectAll(); });
        else if (auto* text = qobject_cast<QPlainTextEdit*>(watched))
            QTimer::singleShot(0, text, [text] { text->selectAll(); });
    }
    // The event is never consumed here: the field still gets its focus.
    return QWidget::eventFilter(watched, event);
}
