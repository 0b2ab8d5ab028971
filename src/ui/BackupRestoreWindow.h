#pragma once

#include "commands/Locations.h"
#include "commands/SharedState.h"
#include "commands/WindowState.h"

#include <QHash>
#include <QWidget>

#include <functional>

class ProgramControl;
class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class SingleInstance;
class TabControl;
class UserInterface;

// The utility's one window, frmBackupRestore. It shows the shared state it is given; the zip
// runs' events reach it as the window state of the commands.
class BackupRestoreWindow : public QWidget, public WindowState {
    Q_OBJECT

public:
    BackupRestoreWindow(UserInterface& user, const ProgramControl& program, SharedState& state,
                        QWidget* parent = nullptr);

    // The start-up sequence; the window is shown afterwards.
    void load(SingleInstance& instance);

    // What the two command buttons run.
    void setCommands(std::function<void()> backup, std::function<void()> restore);

    SharedState& state() { return m_state; }
    QWidget* control(const QString& name) const { return m_controls.value(name); }
    TabControl* tabs() const;

    // WindowState
    QString driveLetter() const override;
    void setDriveLetter(const QString& letter) override;
    QString restoreSource() const override;
    void setRestoreSource(const QString& path) override;
    bool compressTicked() const override;
    bool emailTicked() const override;
    QString supportId() const override;
    QString issueText() const override;
    void setEmailTabEnabled(bool enabled) override;
    void showEmailPage(EmailField focus) override;
    void centreOnScreen() override;
    void useSqlServerCompressOption() override;
    void setRevisionCaption(const QString& caption) override;
    void refresh() override;
    void setProgress(float percent) override;
    void AddMessage(const QString& text) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs a handler to its end; an ended program stops it there.
    void runHandler(const std::function<void()>& handler);
    QLabel* label(const QString& name) const;
    QCheckBox* checkBox(const QString& name) const;

    UserInterface& m_user;
    const ProgramControl& m_program;
    SharedState& m_state;
    RestoreSourceBrowse m_browse;
    QHash<QString, QWidget*> m_controls;
    double m_pixelsPerTwip;
    bool m_centreWhenShown = false;
    std::function<void()> m_backup;
    std::function<void()> m_restore;
};
