#pragma once

#include "OffsiteCopy.h"
#include "commands/CommandContext.h"

// vh6backup --forget [--dry-run]: the retention rules applied without a backup, on the backup
// drive and there, each removal (or, in a dry run, each that would be made) a line of its own.
class ForgetCommand {
public:
    ForgetCommand(CommandContext& context, OffsiteCopy& copy) : m(context), m_copy(copy) {}

    void run(OffsiteCopy::Removal removal);

private:
    // The backups of the drive the rules would remove, each told or removed; how many.
    int forgetHere(const KeepRules& rules, OffsiteCopy::Removal removal);

    CommandContext& m;
    OffsiteCopy& m_copy;
};
