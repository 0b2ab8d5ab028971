#pragma once

#include <QString>

struct CommandContext;

// The start every command makes: the program's folder is the current one, and the settings
// file and the engine's settings path are set afresh.
void EnterCommand(CommandContext& context, const QString& operation);
