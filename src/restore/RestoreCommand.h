#pragma once

#include "commands/CommandContext.h"
#include "commands/UserInterface.h"

#include <QString>
#include <QStringList>

#include <array>
#include <future>
#include <memory>
#include <optional>

// The SQL Server side of the restore, after the common entry; the hourglass is showing.
class Database;
class DriveMap;

class SqlServerRestoreSteps {
public:
    virtual ~SqlServerRestoreSteps() = default;
    virtual void run(const QString& server, const QString& source, BusyPointer& busy) = 0;
};

// The restore button: the database back from the file the user picked.
class RestoreCommand {
public:
    RestoreCommand(CommandContext& context, SqlServerRestoreSteps* sqlServer)
        : m(context), m_sqlServer(sqlServer) {}

    void run();

private:
    void readLocations();
    void restoreFileDatabase(const QString& source, BusyPointer& busy);
    // Puts the database of the archive in place; false, after telling the user, when it did not.
    bool replaceDatabase(const QString& source, BusyPointer& busy);
    // What keeping the current database came to; made without a word to the user, on a thread of
    // its own, while the archive is taken out and checked.
    struct SafetyCopy {
        bool inUse = false;  // nothing was kept: someone uses the database
        QString copy;        // the archive's drive path
        qint32 result = 0;
        QStringList sides;  // the side files it holds
        // How the archive run ended, told to the window once the copy is looked at.
        std::optional<std::array<qint32, 4>> completed;
    };
    // Keeps the database about to be replaced and whatever a program that died left beside it
    // (also where the database itself is gone) in an archive in the data folder.
    SafetyCopy keepCurrentDatabase(const QString& database);
    // The data folder as a drive path, ending in a backslash where it is not a drive's root.
    QString dataFolder() const;
    // The name of the day's first safety copy.
    QString safetyCopyName() const;
    std::future<SafetyCopy> startKeeping(const QString& database);
    // Holds the database against every other connection until held goes, where the engine can
    // open it; false when another program uses it.
    bool hold(const QString& database, std::unique_ptr<Database>& held);
    // The side files the copy holds; nothing, after telling the user, when it could not be made.
    std::optional<QStringList> tellKept(const SafetyCopy& kept, BusyPointer& busy);
    // A copy made for a restore that does not go ahead is no one's.
    static void dropKept(std::future<SafetyCopy>& keeping, const DriveMap& drives);
    void failed(BusyPointer& busy, const QString& text);
    void zipFailed(BusyPointer& busy, qint32 result);

    CommandContext& m;
    SqlServerRestoreSteps* m_sqlServer;
};
