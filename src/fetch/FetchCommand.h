#pragma once

#include "backup/OffsiteCopy.h"
#include "commands/CommandContext.h"
#include "verify/VerifyCommand.h"

#include <QString>

class StagedFile;

// A copy there read out into a staged file, through its descriptor, and checked against the copy
// there as it came: by the hash the remote keeps of it, else by its size. How it was checked.
Result<QString> FetchInto(RemoteStore& store, const CopyThere& copy, StagedFile& file,
                          const std::function<void(int percent)>& progress = {});

// vh6backup --fetch NAME: a backup there brought to the root of the backup drive under its own
// name or the next free one, checked against the copy there and tested as --verify tests, ready
// for a restore. A copy that fails either never takes a name on the drive.
class FetchCommand {
public:
    FetchCommand(CommandContext& context, OffsiteCopy& copy, RemoteStore& store,
                 VerifyCommand& verify)
        : m(context), m_copy(copy), m_store(store), m_verify(verify) {}

    // name is a file name there, as --list shows it.
    void run(const QString& name);

    static QString failureTitle() { return QStringLiteral("Fetch failed"); }

private:
    void failed(const QString& text);

    CommandContext& m;
    OffsiteCopy& m_copy;
    RemoteStore& m_store;
    VerifyCommand& m_verify;
};

// vh6backup --drill: the newest backup there fetched into a private scratch folder, tested as
// --verify tests, and removed; the proof that what is there restores.
class DrillCommand {
public:
    DrillCommand(CommandContext& context, OffsiteCopy& copy, RemoteStore& store,
                 VerifyCommand& verify)
        : m(context), m_copy(copy), m_store(store), m_verify(verify) {}

    void run();

    static QString successTitle() { return QStringLiteral("Restore test"); }
    static QString failureTitle() { return QStringLiteral("Restore test failed"); }

private:
    // The test of the copy fetched into file (a path here), shown as its path there; what was
    // found, or why it failed.
    Result<QString> test(const CopyThere& copy, const QString& file, const QString& how);
    void failed(const QString& text);

    CommandContext& m;
    OffsiteCopy& m_copy;
    RemoteStore& m_store;
    VerifyCommand& m_verify;
};
