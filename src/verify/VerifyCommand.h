#pragma once

#include "commands/CommandContext.h"
#include "db/SqlServerClient.h"
#include "platform/ScratchFolder.h"

#include <QString>

#include <optional>

// The proof that a backup restores, without restoring it: every entry of a zip archive read
// back with its checksum, and the file database in it opened on a copy and checked through; a
// SQL Server backup file read through by the server itself. Says the outcome in one message.
class VerifyCommand {
public:
    VerifyCommand(CommandContext& context, SqlServerClient& client,
                  SqlConnectionSettings timeouts = {})
        : m(context), m_client(client), m_settings(std::move(timeouts)) {}

    // The archive is a native path that exists.
    void run(const QString& archive);

    // What the test of a zip archive found, shown as `shown`, without telling it: every entry
    // read back, and the database in it opened on a copy and checked through.
    struct Verdict {
        bool sound = false;
        QString text;
    };
    Verdict testZip(const QString& archive, const QString& shown);
    // Reads where the database lies, and whether it is a server's; the server's name, if any.
    QString readLocations();

private:
    void verifyZip(const QString& archive, const QString& shown);
    // The archive's database taken out into a scratch folder of the first place with room for
    // it; where it could not be, why.
    std::optional<QString> takeOutCopy(const QString& archive, const QString& shown,
                                       std::optional<ScratchFolder>& copy);
    void verifyServerBackup(const QString& server, const QString& backup, const QString& shown);
    void verified(const QString& text);
    void failed(const QString& text);

    CommandContext& m;
    SqlServerClient& m_client;
    SqlConnectionSettings m_settings;
};
