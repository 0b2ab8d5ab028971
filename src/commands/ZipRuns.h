#pragma once

#include "CommandContext.h"
#include "ProgramControl.h"

#include <QString>
#include <QStringList>

#include <exception>

// Runs a zip run; a component that throws instead of returning a code has failed unexpectedly,
// which is what result 999 says.
template <typename Run>
qint32 RunZipGuarded(Run&& run) {
    try {
        return run();
    } catch (const ProgramEnded&) {
        throw;
    } catch (...) {
        return 999;
    }
}

// The create run every command makes, on drive paths: any file at the archive's name is
// deleted first (a failure to delete is no failure), then the file and its extra files are
// archived.
qint32 CreateArchiveAt(CommandContext& context, const QString& archive, const QString& sourceFolder,
                       const QString& fileName, const QStringList& extraFiles = {});

// The extract run, on native paths.
qint32 ExtractArchiveFrom(CommandContext& context, const QString& archive, const QString& fileName,
                          const QString& targetFolder);
