#pragma once

#include "Version.h"

#include <QString>

class ProgramControl;
class SingleInstance;
class UserInterface;
class WindowState;
struct SharedState;

// "Rev. 2.0.14"
QString RevisionCaption(const VersionNumbers& version);

// The drive letter that a stored DARiduDrive value stands for: its first character in upper
// case; empty when nothing is stored.
QString DriveCaptionFromSetting(const QString& stored);

// Why a run does not start where the lock at path cannot be trusted.
QString CannotRunAloneText(const SingleInstance& lock);

// Everything between loading the window and showing it. A second instance is told so and ends.
void RunStartup(WindowState& window, UserInterface& user, const ProgramControl& program,
                SharedState& state, SingleInstance& instance, const VersionNumbers& version);

// Closing the window remembers the backup drive; a failed write is of no consequence.
void RunClosingStep(const WindowState& window, SharedState& state);
