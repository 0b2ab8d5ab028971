#pragma once

#include "archive/LibZipComponent.h"
#include "backup/SupportMail.h"
#include "commands/CommandContext.h"
#include "commands/ProgramControl.h"
#include "commands/SharedState.h"
#include "commands/ZipEvents.h"
#include "db/SqliteEngine.h"
#include "platform/DriveMap.h"
#include "support/ScriptedUser.h"
#include "support/TempHost.h"
#include "support/TestProbes.h"
#include "support/WindowStub.h"

#include <gtest/gtest.h>

// A host folder with drives C: (the data folder C:\VH6\DATA with a real database) and E: (the
// backup drive), and the commands' world around it: the scripted user, the window's state, a
// fixed clock, the real zip component and engine.
class CommandHost : public testing::Test {
public:
    CommandHost();

    QString dataFolder() const { return m_c + QStringLiteral("/VH6/DATA"); }
    QString database() const { return dataFolder() + QStringLiteral("/WQUENLO.MDB"); }
    QString driveE() const { return m_e; }
    QString driveC() const { return m_c; }

    void writeSettings(const QString& dataDrive, const QString& dataDir, const QString& dbName,
                       const QString& server = QString());

    // Runs a command as a click would; true when it ended the program.
    bool run(const std::function<void()>& command);
    // A backup without mail that the user agrees to and acknowledges, with the compaction box
    // as given; true when it ended the program, as a finished backup does.
    bool backUp(bool compress);

    QStringList entries(const QString& folder) const;

    TempHost m_host;
    QString m_c;
    QString m_e;
    WindowStub m_window;
    ScriptedUser m_user;
    FixedClock m_clock;
    TestProbes m_probes;
    SharedState m_state;
    int m_ended = 0;
    ProgramControl m_program;
    LibZipComponent m_zip;
    LibZipComponent m_besideZip;
    ZipEvents m_events;
    DriveMap m_drives;
    SqliteEngine m_engine;
    NoSupportMail m_mail;
    CommandContext m_context;
};

// The messages of the two commands, as the user sees them.
namespace Boxes {
ShownMessage backupQuestion(const QString& drive);
ShownMessage inUse();
ShownMessage databaseError(int number, const QString& description);
ShownMessage backedUp();
ShownMessage restoreQuestion(const QString& source);
ShownMessage restoreWarning();
ShownMessage restored();
ShownMessage missingFile();
ShownMessage zipError(const QString& text,
                      const QString& title = QStringLiteral("Backup error message"));
}  // namespace Boxes
