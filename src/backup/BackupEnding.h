#pragma once

#include "commands/CommandContext.h"
#include "commands/Retention.h"
#include "commands/UserInterface.h"
#include "platform/Failure.h"

#include <QList>
#include <QString>

#include <optional>

class BusyPointer;
class OffsiteCopy;

// A file a backup made, as its outcome names it.
struct MadeFile {
    QString label;  // "Archive", "Backup"
    QString drivePath;
    bool verified;
};

// A backup that is good here, whatever its kind.
struct GoodBackup {
    BackupKind kind;
    // The files made; retention keeps them as the newest, and the last one goes off-site.
    QList<MadeFile> files;
    QString text;
    QString title;
    int style;
    // Whether the drive may be remembered, where the window's box asks for that.
    bool remembersDrive;
};

// How every good backup ends: retention, the files named, the off-site copy and its failure,
// the success message, the drive remembered, the program ended. The hourglass is gone by then.
[[noreturn]] void EndGoodBackup(CommandContext& context, OffsiteCopy* offsite,
                                const GoodBackup& backup);

// The database guard's end: the failure told, the program ended. A permission failure names
// the owner of database, where given (a drive path).
[[noreturn]] void DatabaseGuardFailed(CommandContext& context, BusyPointer* busy,
                                      const Failure& failure, const QString& database = {});

// Why a backup finds no name: the last counter of the day is taken for baseName.
Failure NoNameLeft(const QString& baseName);
