#pragma once

#include "platform/HostSettings.h"
#include "platform/PassphraseFile.h"
#include "platform/Secret.h"

#include <QString>

#include <optional>

// How archives are sealed, as [Backup] of the host's settings says: Encrypt=AES-256 has every
// new archive encrypted with the passphrase in the file PassphraseFile names. Archives of either
// kind are read with the passphrase where there is one.
struct ArchiveKey {
    bool encrypts = false;
    QString file;       // PassphraseFile as the settings give it
    Secret passphrase;  // empty where none is set or it could not be read
    std::optional<PassphraseFileRefusal> refused;  // why the file could not be read
    Secret typed;  // the one the user typed for the archive a restore reads

    enum class Read { WithThePassphrase, SettingsAlone };

    // What archives are read with: the one typed for this run, else the file's.
    const Secret& forReading() const { return typed.isEmpty() ? passphrase : typed; }
    // What new archives are sealed with: the file's, else the one whoever restores knows;
    // nothing where they are not encrypted.
    Secret forNew() const {
        if (!encrypts)
            return {};
        return passphrase.isEmpty() ? typed : passphrase;
    }
};

ArchiveKey ReadArchiveKey(const HostSettings& settings,
                          ArchiveKey::Read read = ArchiveKey::Read::WithThePassphrase);

// Why a run may not use the passphrase file the settings name, with the command that fixes it:
// a settings error. Nothing where no file is named or it is sound.
std::optional<QString> UnusablePassphraseFile(const ArchiveKey& key, const HostSettings& settings);
