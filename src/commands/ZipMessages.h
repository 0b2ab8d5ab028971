#pragma once

#include <QtGlobal>

class UserInterface;
struct SharedState;

// Explains a zip run's result code in one message box; a code without words shows nothing.
void DoErrorRoutine(const qint32& ErrCode, const SharedState& state, UserInterface& user);
