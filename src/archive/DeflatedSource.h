#pragma once

#include "FaultPoint.h"
#include "ParallelDeflate.h"
#include "WinZipAes.h"
#include "ZipComponent.h"
#include "ZipResult.h"

#include <QByteArray>
#include <QString>

#include <zip.h>

#include <sys/types.h>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

// The stream that libzip stores as an entry: deflated already, so libzip copies it unchanged.
// The compressor and its check start when libzip first reads, so that only one entry's threads
// run at a time.
struct DeflatedSource {
    QString name;
    int fd = -1;  // owned; read where no reader is given
    ParallelDeflate::Reader reader;
    qint64 size = 0;
    time_t mtime = 0;
    mode_t mode = 0;
    FaultPoint fault;
    int level = kBackupLevel;
    std::unique_ptr<ParallelDeflate> deflate;
    // Where set, the stream is stored encrypted by it.
    std::unique_ptr<WinZipAesSealer> sealer;
    // What libzip was given to store, as the archive must hold it.
    quint32 storedCrc = 0;
    quint64 storedBytes = 0;
    QByteArray pending;
    qsizetype offset = 0;
    bool finished = false;
    std::optional<ZipFailure> failure;
    int systemError = 0;
    zip_error_t error{};
    std::function<void(qint64)> onProgress;

    DeflatedSource() { zip_error_init(&error); }
    ~DeflatedSource();
    DeflatedSource(const DeflatedSource&) = delete;
    DeflatedSource& operator=(const DeflatedSource&) = delete;

    // The function libzip calls; no exception may cross its C frames.
    static zip_int64_t callback(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t command);

private:
    void start();
    zip_int64_t fail(ZipFailure why, int zipError, int system = 0);
    zip_int64_t read(char* data, zip_uint64_t length);
    // The next deflated piece into pending, or the end of the stream; where that fails, what
    // libzip is to be given.
    std::optional<zip_int64_t> refill();
    // The piece in pending as it is stored: encrypted, after the salt, or the authentication
    // code after the last one.
    std::optional<zip_int64_t> seal(bool last);
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t stat(void* data);
};
