#pragma once

#include <QString>

class DriveMap;
struct SharedState;

// Where the host keeps its file database: DataDrive, DataDir and DBName of [Parameters], read
// into the shared state here for every command.
void ReadDatabaseLocation(SharedState& state);

// The data folder as a drive path, from DataDir as read: "C:\VH6\DATA\", or "C:\" where DataDir
// is empty.
QString DataFolder(const SharedState& state);

// The backup's data folder: the separator is appended to the shared DataDir itself, which the
// rest of the run sees so; the database is this folder and DBName.
QString EnterDataFolder(SharedState& state);

// The data folder on this system, through the drive map, with no separator at its end.
QString DataFolderOnDisk(const SharedState& state, const DriveMap& drives);
