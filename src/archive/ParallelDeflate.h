#pragma once

#include "FaultPoint.h"
#include "platform/Failure.h"

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// One raw deflate stream made on every core: the input is cut into blocks, each compressed on
// its own with libdeflate (which compresses whole buffers only, much faster than zlib), and
// joined bit-exactly so that the blocks, in order, are one stream. Reading happens on the calling
// thread, and the stream comes back to it in order, piece by piece.
class ParallelDeflate {
public:
    // Blocks this large compress to within a thousandth of one stream over the whole input.
    static constexpr qint64 kBlockSize = 4 << 20;

    // Fills the buffer; returns the bytes read, 0 at the end, or a failure.
    using Reader = std::function<Result<qint64>(char* buffer, qint64 size)>;

    // Throws when a worker cannot be started; the ones started by then are stopped first.
    ParallelDeflate(Reader reader, int level, int workers = 0, qint64 blockSize = kBlockSize,
                    FaultPoint fault = {});
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // The next piece of the stream; nothing once the stream is complete.
    Result<std::optional<QByteArray>> next();

    // Of the data read.
    quint32 crc() const { return m_crc; }
    quint64 bytesIn() const { return m_bytesIn; }
    quint64 bytesOut() const { return m_bytesOut; }

private:
    struct Job;

    Result<void> fill();
    Result<bool> readBlock(QByteArray& block);
    void work();
    void stop();

    Reader m_reader;
    FaultPoint m_fault;
    int m_level;
    qint64 m_blockSize;
    size_t m_maxInFlight;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Job>> m_inOrder;  // every job not yet handed out, in order
    std::deque<std::shared_ptr<Job>> m_waiting;  // jobs no worker has taken yet
    bool m_stopping = false;
    std::vector<std::thread> m_workers;

    QByteArray m_lookahead;
    bool m_lookaheadValid = false;
    bool m_inputDone = false;
    quint32 m_crc;
    quint64 m_bytesIn = 0;
    quint64 m_bytesOut = 0;
};
