#pragma once

#include "commands/CommandContext.h"

#include <QString>

class Database;
#include <QStringList>

#include <array>
#include <future>
#include <optional>

// The copy of the database that a restore replaces, with whatever a program that died left
// beside it (also where the database itself is gone), in an archive in the data folder. It is
// made without a word to the user, beside the restore where it can be, while the archive is
// taken out and checked; a restore that does not go ahead removes it again, unless it was kept.
class SafetyCopy {
public:
    // What making the copy came to.
    struct Made {
        bool inUse = false;  // nothing was kept: someone uses the database
        QString copy;        // the archive's drive path
        qint32 result = 0;
        QStringList sides;  // the side files it holds
        // How the archive run ended, told to the window once the copy is looked at.
        std::optional<std::array<qint32, 4>> completed;
    };

    // database: the file itself.
    SafetyCopy(CommandContext& context, QString database);
    ~SafetyCopy();
    SafetyCopy(const SafetyCopy&) = delete;
    SafetyCopy& operator=(const SafetyCopy&) = delete;

    // The database, held by the engine for the restore: the copy reads it through the engine.
    void readThrough(Database* held) { m_held = held; }
    // Starts making the copy on a thread of its own.
    void startBeside();
    bool startedBeside() const { return m_startedBeside; }
    // The copy: waited for where it was started beside, else made now.
    const Made& made();
    // The restore has gone past the point where the copy is no one's: it stays, and is named.
    void keep();

private:
    Made make();
    // The name of the day's first safety copy, a drive path.
    QString firstName() const;
    // The files the copy holds, by name in the data folder; present: the database is there.
    QStringList names(const Made& made, bool present) const;
    // Kept only until the restore has proved itself: made fast rather than small. Stored, it
    // costs no time to deflate, but the room of the whole database; that room is taken only
    // where the restored database and the copy still leave as much again free.
    int level(const QStringList& names) const;

    CommandContext& m;
    QString m_database;
    Database* m_held = nullptr;
    std::future<Made> m_making;
    std::optional<Made> m_made;
    bool m_startedBeside = false;
    bool m_kept = false;
};
