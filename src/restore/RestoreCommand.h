#pragma once

#include "SafetyCopy.h"
#include "commands/CommandContext.h"
#include "commands/UserInterface.h"
#include "platform/OwnFiles.h"

#include <QString>
#include <QStringList>

#include <future>
#include <memory>
#include <optional>

class Database;
class ScratchFolder;

// The SQL Server side of the restore, after the common entry; the hourglass is showing.

class SqlServerRestoreSteps {
public:
    virtual ~SqlServerRestoreSteps() = default;
    virtual void run(const QString& server, const QString& source, BusyPointer& busy) = 0;
};

// How every good restore ends: the hourglass gone, the success message, the program ended.
[[noreturn]] void EndGoodRestore(CommandContext& context, BusyPointer& busy, const QString& text);

// The restore button: the database back from the file the user picked.
class RestoreCommand {
public:
    RestoreCommand(CommandContext& context, SqlServerRestoreSteps* sqlServer)
        : m(context), m_sqlServer(sqlServer) {}

    void run();

private:
    // The two questions before a restore, naming the source as shown; true where both are
    // answered yes.
    bool confirmed(const QString& shown);
    // Whether the archive can be read: it is not encrypted, or the passphrase of the settings, or
    // one the user types, opens it. The one typed (empty where none was asked for), or nothing,
    // after telling the user, where none opens it.
    std::optional<Secret> unlock(const QString& source, const QString& shown);
    void restoreFileDatabase(const QString& source, BusyPointer& busy);
    // Puts the database of the archive in place; false, after telling the user, when it did not.
    bool replaceDatabase(const QString& source, BusyPointer& busy);
    // Holds the database and starts its safety copy beside the restore, where no side file lies
    // beside it; false, after telling the user, when another program uses it.
    bool startSafetyCopy(const QString& database, std::unique_ptr<Database>& held,
                         SafetyCopy& safety, BusyPointer& busy);
    // The archive's database in the scratch folder, settled there: the identity of the file
    // taken out, or nothing, after telling the user.
    std::optional<FileIdentity> takeOut(const QString& source, const ScratchFolder& scratch,
                                        BusyPointer& busy);
    // The check of the database taken out, on a thread of its own; its verdict is waited for
    // once, where it is first needed.
    class Checked {
    public:
        explicit Checked(std::future<Result<void>> running) : m_running(std::move(running)) {}
        const Result<void>& verdict() {
            if (!m_verdict)
                m_verdict.emplace(m_running.get());
            return *m_verdict;
        }

    private:
        std::future<Result<void>> m_running;
        std::optional<Result<void>> m_verdict;
    };
    // Whether the database taken out passed its check; false, after telling the user, when not.
    bool usable(Checked& checked, const QString& source, BusyPointer& busy);
    // Whether the current database may be replaced: nobody uses it.
    bool mayReplace(const QString& database, BusyPointer& busy);
    // The safety copy made and looked at, and the database as it was when it was made: the side
    // files it holds, or nothing, after telling the user.
    std::optional<QStringList> waitForSafetyCopy(const QString& database,
                                                 std::unique_ptr<Database>& held,
                                                 SafetyCopy& safety, BusyPointer& busy);
    // The restored database written into the held one through the engine, committed once its
    // check has passed; the copy is kept.
    bool writeInto(Database& held, const QString& restored, Checked& checked, const QString& source,
                   const QString& database, SafetyCopy& safety, BusyPointer& busy);
    // Where no database the engine can open is there: the restored file in its place, with the
    // owner of what was there; the side files the copy holds go first.
    bool placeByName(const ScratchFolder& scratch, const FileIdentity& restored,
                     const QString& database, const QStringList& kept, SafetyCopy& safety,
                     BusyPointer& busy);
    // The side files the safety copy holds removed from beside the database; it is kept then.
    bool removeSides(const QStringList& kept, const QString& folder, SafetyCopy& safety,
                     BusyPointer& busy);
    // Holds the database against every other connection until held goes, where the engine can
    // open it; false when another program uses it.
    bool hold(const QString& database, std::unique_ptr<Database>& held);
    // The side files the copy holds; nothing, after telling the user, when it could not be made.
    std::optional<QStringList> tellKept(const SafetyCopy::Made& kept, BusyPointer& busy);
    // Each tells the user why the restore does not go ahead, and returns false.
    bool failed(BusyPointer& busy, const QString& text);
    bool zipFailed(BusyPointer& busy, qint32 result);
    bool inUse(BusyPointer& busy, const QString& database);

    CommandContext& m;
    SqlServerRestoreSteps* m_sqlServer;
};
