#pragma once

#include "CommandContext.h"
#include "ProgramControl.h"
#include "RunOutcome.h"
#include "archive/ZipComponent.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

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

// The passphrase new archives are encrypted with; empty where they are not.
Secret PassphraseForNew(const CommandContext& context);
// The test run of an archive through the given component, with the passphrase of the settings.
qint32 TestArchiveOf(CommandContext& context, ZipComponent& zip, const QString& archive);

// The create run every command makes, on drive paths: any file at the archive's name is
// deleted first (a failure to delete is no failure), then the file and its extra files are
// archived.
qint32 CreateArchiveAt(CommandContext& context, const QString& archive, const QString& sourceFolder,
                       const QString& fileName, const QStringList& extraFiles = {});

// PickFreeName on a drive path, asking the drive map and the probes whether a name is taken.
// Says who holds a database or its side files, where /proc shows it: a "Cause:" line for each.
void TellHolders(CommandContext& context, const QString& database);

// Whether an archive that is not sealed may be taken where every backup made here is: the user
// is asked, naming it; a run without the window takes it only where its command line said so.
bool UnsealedAccepted(CommandContext& context, const QString& shown);
// Why one was not taken.
QString UnsealedRefusal(const QString& shown, const QString& notDone);

std::optional<QString> PickFreeNameOn(CommandContext& context, const QString& baseName);

// The create run of a new dated archive, on drive paths: archive is the free name picked for it
// (PickFreeName). A file that appears under that name meanwhile is never replaced: the archive
// takes the next free name, and archive says the name it was given.
qint32 CreateNewArchive(CommandContext& context, QString& archive, const QString& sourceFolder,
                        const QString& fileName);
// The same through the given component, for a request of the caller's (extra files, level, the
// name stored); its source folder is a drive path, and its archive path is set here.
qint32 CreateNewArchive(CommandContext& context, ZipComponent& zip, QString& archive,
                        CreateRequest request);

// A line that names a file the run made, for the outcome: "Archive: E:\VH612132026.zip
// (/mnt/usb/VH612132026.zip), 71.2 MB, verified".
QString FileDetail(CommandContext& context, const QString& label, const QString& drivePath,
                   bool verified);
QString FileDetail(const QString& label, const RunOutcome::File& file);
// A file the run made, on a drive path, as the outcome keeps it.
RunOutcome::File MadeFileOf(CommandContext& context, const QString& drivePath, bool verified);

// The extract run, on native paths; entries named alongside come out too where the archive
// holds them.
qint32 ExtractArchiveFrom(CommandContext& context, const QString& archive, const QString& fileName,
                          const QString& targetFolder, const QStringList& alongside = {});
