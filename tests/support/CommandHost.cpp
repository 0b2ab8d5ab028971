/*
 * Builds a test host on which commands such as the backup run against fake drives, a fake user and
 * a sample database, and builds the message boxes those commands are expected to show. The
 * constructor wires the members together: the program's end callback bumps a counter, and
 * m_context gathers the host's members for the commands. run compares that counter before and
 * after a command to report whether the program ended. backUp queues the user's answers and then
 * runs a BackupCommand through run.
 */
#include "CommandHost.h"

#include "SampleDatabase.h"

#include "backup/BackupCommand.h"

#include <QDir>

using namespace Qt::Literals::StringLiterals;

// The program's end callback increments m_ended, which run reads before and after a command to
// tell whether the program ended during it.
CommandHost::CommandHost()
    : m_program(m_host.folder(), [this] { ++m_ended; }),
      m_events(m_window, m_user, m_zip),
      m_drives(m_host.folder()),
      m_context{m_state, m_window, m_user,  m_program, m_drives,
                m_zip,   m_engine, m_clock, m_probes,  m_besideZip} {
    m_c = m_host.addDrive(u'c');
    m_e = m_host.addDrive(u'e');
    // mkpath creates the data folder and any missing parent folders, so the sample database can
    // then be created inside it.
    QDir().mkpath(dataFolder());
    SampleDatabase::create(database());
    m_zip.setListener(&m_events);
    m_window.drive = u"E"_s;
    // Default settings put the data on drive C in VH6\DATA with database WQUENLO.MDB; a test can
    // call writeSettings again to replace them.
    writeSettings(u"C"_s, u"VH6\\DATA"_s, u"WQUENLO.MDB"_s);
}

void CommandHost::writeSettings(const QString& dataDrive, const QString& dataDir,
                                const QString& dbName, const QString& server) {
    // The settings are INI text with CRLF line ends, where the four arguments fill DataDrive,
    // DataDir, DBName and the SQLServer Server, written as UTF-8.
    m_host.writeSettings(
        QStringLiteral("[Parameters]\r\nDataDrive=%1\r\nDataDir=%2\r\nDBName=%3\r\n"
                       "\r\n[SQLServer]\r\nServer=%4\r\nSQLType=EXPRESS\r\n"
                       "Database=wquenlo\r\n\r\n[Settings]\r\nDARiduDrive=C\r\n")
            .arg(dataDrive, dataDir, dbName, server)
            .toUtf8());
}

// A ProgramEnded thrown by the command is swallowed, so ending the program returns here normally;
// any other exception propagates.
bool CommandHost::run(const std::function<void()>& command) {
    const int before = m_ended;
    try {
        command();
    } catch (const ProgramEnded&) {
    }
    return m_ended > before;
}

bool CommandHost::backUp(bool compress) {
    m_window.compress = compress;
    // Both answers are given before the command runs, Yes first and then Ok.
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    BackupCommand command(m_context, m_mail, nullptr);
    return run([&] { command.run(); });
}

// Lists files and folders, hidden ones included, without . and .., sorted by name so that a test
// can compare the result with a fixed list.
QStringList CommandHost::entries(const QString& folder) const {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

namespace Boxes {

// The drive is placed directly before ": drive", so "E" gives "...backup your database file to
// your E: drive. Do you want to continue?".
ShownMessage backupQuestion(const QString& drive) {
    return {u"This procedure will backup your database file to your "_s + drive +
                u": drive. Do you want to continue?"_s,
            u"Backup database?"_s, 68};
}

ShownMessage inUse() {
    return {
        u"Your database can't be opened exclusively. Someone may have the Varnholt running. "
        u"Please verify that all users have exited the program before attempting to backup "
        u"the database."_s,
        u"Database error"_s, 48};
}

// The number and description are joined into the text, so 3 and "x" give "Database error 3: x".
ShownMessage databaseError(int number, const QString& description) {
    return {u"Database error "_s + QString::number(number) + u": "_s + description,
            u"Database error"_s, 48};
}

ShownMessage backedUp() {
    return {u"Database backed up successfully. You may now start Varnholt."_s, u"Success!"_s, 64};
}

ShownMessage restoreQuestion(const QString& source) {
    return {u"This procedure will restore your database file from "_s + source +
                u". Do you want to continue?"_s,
            u"Restore database?"_s, 68};
}

ShownMessage restoreWarning() {
    return {
        u"Are you SURE you want to RESTORE your database?\r\n\r\nWARNING! All data in your "
        u"database will be overwritten."_s,
        u"Restore database?"_s, 20};
}

ShownMessage restored() {
    return {u"Varnholt database successfully restored.  You may now start Varnholt."_s,
            u"Restore successful"_s, 64};
}

ShownMessage missingFile() {
    return {u"You must first select a backup file to be restored."_s, u"Missing filename"_s, 64};
}

// Text and title come from the caller, while the third value is fixed at 64.
ShownMessage zipError(const QString& text, const QString& title) {
    return {text, title, 64};
}

}  // namespace Boxes
