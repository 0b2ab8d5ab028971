#pragma once

#include <functional>

class SingleInstance;
class UserInterface;

// The host folder's run lock, held only while a backup or restore works, by whichever front end
// runs it: an idle window keeps no scheduled run out. A run that finds it held is told who holds
// it and since when, and does not start; the window stays as it was. False when it did not run.
bool RunWhileHolding(SingleInstance& lock, UserInterface& user, const std::function<void()>& run);
