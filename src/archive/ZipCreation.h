#pragma once

#include "ZipReading.h"
#include "ZipRun.h"
#include "platform/StagedFile.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct CreateRequest;
struct DeflatedSource;

// One archive made: its files deflated on every core into a temporary file beside its name,
// read back, and only then given the name. Whatever fails leaves no file behind.
class ZipCreation {
public:
    ZipCreation(const CreateRequest& request, ZipRun& run);
    ~ZipCreation();
    ZipCreation(const ZipCreation&) = delete;
    ZipCreation& operator=(const ZipCreation&) = delete;

    ZipOutcome make();

private:
    // The files the request names, each a regular file under a name an archive can hold.
    ZipOutcome gatherSources();
    // The archive's folder takes new files, and no other program has a file open.
    ZipOutcome checkPlaces();
    ZipOutcome openSources();
    // The temporary file, handed to libzip, which writes it by name.
    ZipOutcome stage();
    ZipOutcome addEntries();
    // Where a passphrase is given, the entry's data are stored encrypted with it.
    ZipOutcome sealEntry(qint64 index, DeflatedSource& data);
    ZipOutcome write();
    // Why libzip could not write the archive, where a source did not say it first.
    ZipOutcome writeFailure();
    ZipOutcome readBack();
    ZipOutcome placeArchive();
    // Gives the finished archive its name; one that appeared there meanwhile stays, where the
    // request asks for that, and the archive takes the next name it is given.
    bool place();

    const CreateRequest& m_request;
    ZipRun& m_run;
    QString m_archiveFolder;
    QStringList m_paths;
    qint64 m_total = 0;
    // Declared in the order they are needed, so that they go in the other: libzip lets go of the
    // sources before their threads and descriptors end.
    std::vector<std::unique_ptr<DeflatedSource>> m_sources;
    std::optional<StagedFile> m_staged;
    ZipReading::ArchiveHandle m_archive;
};
