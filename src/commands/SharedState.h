#pragma once

#include "ArchiveKey.h"
#include "RunOutcome.h"
#include "platform/FileNames.h"
#include "platform/AdministratorSettings.h"
#include "platform/HostSettings.h"

#include <QFileInfo>
#include <QString>

// The state that start-up and every command share; each command overwrites what it uses.
struct SharedState {
    QString SettingsFilePath;
    QString DataDrive;
    QString DataDir;
    QString DBName;
    QString QueryText;
    bool IsSqlServer = false;
    QString CurrentOperation;  // "Backup" or "Restore"
    // The reading of SettingsFilePath that every value comes from: the window reads the file anew
    // for each operation; a run without the window reads it once, before anything else, and
    // obeys nothing that is put at its name after that.
    HostSettings Settings;
    bool SettingsReadOnce = false;
    // What the command under way has told of how it ended; each command starts it anew.
    RunOutcome Outcome;
    // What archives are sealed and opened with, read anew for each command.
    ArchiveKey Key;
};

// The settings file beside the program, found whatever the case of its name, so that reading and
// writing use the one file there is. The separator is appended whatever the folder ends in.
inline QString SettingsFilePathFor(const QString& applicationFolder) {
    return applicationFolder + u'/' +
           FileNames::resolveInFolder(applicationFolder, QStringLiteral("WQUENLO.INI"));
}

// SettingsFilePath for the application folder, and its reading, anew unless the run read it once.
inline void EnterSettingsFile(SharedState& state, const QString& applicationFolder) {
    state.SettingsFilePath = SettingsFilePathFor(applicationFolder);
    if (!state.SettingsReadOnce) {
        state.Settings = HostSettings::readOrEmpty(state.SettingsFilePath);
        ObeyAdministratorAsThisUser(state.Settings, applicationFolder);
    }
}

// Whether a folder holds the host's settings file: the mark of a host folder.
inline bool HoldsSettingsFile(const QString& folder) {
    return !folder.isEmpty() && QFileInfo(SettingsFilePathFor(folder)).isFile();
}
