#pragma once

class Clock;
class DriveMap;
class FileDatabaseEngine;
class ProgramControl;
class Probes;
class UserInterface;
class WindowState;
class ZipComponent;
struct SharedState;

// What the backup and restore commands work with: the world, reached through small interfaces.
struct CommandContext {
    SharedState& state;
    WindowState& window;
    UserInterface& user;
    const ProgramControl& program;
    const DriveMap& drives;
    ZipComponent& zip;
    FileDatabaseEngine& engine;
    const Clock& clock;
    const Probes& probes;
    // A component of its own for a run beside the one the window follows; it tells nothing
    // while it works.
    ZipComponent& besideZip;
};
