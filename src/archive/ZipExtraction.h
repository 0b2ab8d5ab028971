#pragma once

#include "ZipReading.h"
#include "ZipRun.h"

#include <QString>

class StagedFile;
struct ExtractRequest;
struct zip_stat;

// A file taken out of an archive: written beside the file it replaces, and put in its place
// only when its data are complete and their checksum matches. Entries the request wants beside
// it follow, where the archive holds them.
class ZipExtraction {
public:
    ZipExtraction(const ExtractRequest& request, ZipRun& run) : m_request(request), m_run(run) {}

    ZipOutcome make();

private:
    // The archive is a file, and the target folder takes new files.
    ZipOutcome checkPlaces();
    // The entries wanted beside the file, where the archive holds them.
    ZipOutcome takeOutAlongside();
    ZipOutcome takeOut(qint64 index, const QString& name);
    // Whether the entry is one that can be taken out, and the target folder has room for it.
    ZipOutcome checkEntry(qint64 index, zip_stat& st);
    // The final name may take the file: a file or nothing, used by no other program.
    ZipOutcome checkFinalName(const QString& finalPath);
    // The entry's data into the staged file, checked and on the device.
    ZipOutcome writeEntry(qint64 index, const zip_stat& st, StagedFile& staged,
                          const QString& name);
    // Whether the user lets the file replace the one there, asked once it is complete.
    ZipOutcome mayReplace(const QString& finalPath, const QString& name);

    const ExtractRequest& m_request;
    ZipRun& m_run;
    ZipReading::ArchiveHandle m_archive;
    bool m_replaces = false;  // a file was under the final name when the entry was looked at
};
