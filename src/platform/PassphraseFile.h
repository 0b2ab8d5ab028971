#pragma once

#include "Failure.h"
#include "Secret.h"

#include <QString>

#include <optional>

// Why a passphrase file may not be used, and the command that makes it usable where one does.
struct PassphraseFileRefusal {
    QString why;    // "others may read it (mode 0640)"
    QString fix;    // "chmod 600 /etc/vh6backup/passphrase"; empty where no command fixes it
    int error = 0;  // the system's error, where opening it failed
};

// The passphrase in a file: its first line, without the line end. The file must be a regular
// file of the run's own account that no one else may read (mode 0600 or 0400), reached without
// following a link at its last step: a passphrase that others could read or replace protects
// nothing.
struct PassphraseFileRead {
    Secret passphrase;
    std::optional<PassphraseFileRefusal> refused;
};
PassphraseFileRead ReadPassphraseFile(const QString& path);
