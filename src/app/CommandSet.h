/*
 * Holds the commands a front end runs, with the adapters they share, as members of one object.
 * Constructing it wires them, and each public method runs one command on that wiring.
 */
#pragma once

#include "archive/LibZipComponent.h"
#include "backup/BackupCommand.h"
#include "backup/ForgetCommand.h"
#include "backup/OffsiteCopy.h"
#include "backup/SqlServerBackup.h"
#include "backup/SupportEmail.h"
#include "commands/CommandContext.h"
#include "commands/ZipEvents.h"
#include "db/OdbcClient.h"
#include "db/SqliteEngine.h"
#include "fetch/FetchCommand.h"
#include "mail/SendmailMail.h"
#include "offsite/Rclone.h"
#include "platform/DriveMap.h"
#include "restore/RestoreCommand.h"
#include "restore/SqlServerRestore.h"
#include "verify/VerifyCommand.h"

// The two commands with everything they work with: the outside libraries' adapters, wired to a
// front end's window state and user.
class CommandSet {
public:
    CommandSet(SharedState& state, WindowState& window, UserInterface& user,
               const ProgramControl& program, const Clock& clock, const Probes& probes);

    void backup() { m_backup.run(); }
    void restore() { m_restore.run(); }
    void verify(const QString& archive) { m_verify.run(archive); }
    void offsite(const QString& archive) { m_offsiteCommand.run(archive); }
    void fetch(const QString& name) { m_fetch.run(name); }
    void drill() { m_drill.run(); }
    // A dry run passes Removal::Told, any other run Removal::Made.
    void forget(bool dryRun) {
        m_forget.run(dryRun ? OffsiteCopy::Removal::Told : OffsiteCopy::Removal::Made);
    }

    // Gives the front end the same zip component the commands work with.
    ZipComponent& zip() { return m_zip; }

private:
    // Declaration order is construction order. The drive map, zip components, engine and mail
    // system precede m_context, which refers to them, and m_offsite and m_verify precede the
    // commands handed them. Moving a member below one that uses it would hand that user an unbuilt
    // object.
    DriveMap m_drives;
    LibZipComponent m_zip;
    LibZipComponent m_besideZip;
    ZipEvents m_zipEvents;
    SqliteEngine m_engine;
    SendmailMail m_mailSystem;
    SupportEmail m_mail;
    CommandContext m_context;
    OdbcClient m_sqlClient;
    Rclone m_rclone;
    OffsiteCopy m_offsite;
    OffsiteCommand m_offsiteCommand;
    SqlServerBackup m_sqlBackup;
    SqlServerRestore m_sqlRestore;
    BackupCommand m_backup;
    RestoreCommand m_restore;
    VerifyCommand m_verify;
    FetchCommand m_fetch;
    DrillCommand m_drill;
    ForgetCommand m_forget;
};
