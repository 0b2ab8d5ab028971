/*
 * Reads where the file database lives from [Parameters] into the shared state, and turns DataDrive
 * and DataDir into folder paths.
 */
#include "DatabaseLocation.h"

#include "SharedState.h"
#include "platform/DriveMap.h"
#include "platform/SettingsFile.h"

void ReadDatabaseLocation(SharedState& state) {
    const QString section = QStringLiteral("Parameters");
    state.DataDrive = ReadSetting(section, QStringLiteral("DataDrive"), state.Settings);
    state.DataDir = ReadSetting(section, QStringLiteral("DataDir"), state.Settings);
    state.DBName = ReadSetting(section, QStringLiteral("DBName"), state.Settings);
}

QString DataFolder(const SharedState& state) {
    // DataDrive "C" and DataDir "VH6\DATA" give "C:\VH6\DATA\"; an empty DataDir gives just "C:\",
    // without a second separator.
    QString folder = state.DataDrive + QStringLiteral(":\\") + state.DataDir;
    if (!state.DataDir.isEmpty())
        folder += u'\\';
    return folder;
}

QString EnterDataFolder(SharedState& state) {
    const QString folder = DataFolder(state);
    // Unlike DataFolder, this changes the shared DataDir, so each call appends one more separator
    // to it.
    if (!state.DataDir.isEmpty())
        state.DataDir += u'\\';
    return folder;
}

QString DataFolderOnDisk(const SharedState& state, const DriveMap& drives) {
    // The drive path is built from DataDir as it stands now and is mapped to this system's native
    // path.
    return drives.toNative(state.DataDrive + QStringLiteral(":\\") + state.DataDir);
}
