#pragma once

#include "FaultPoint.h"
#include "platform/Failure.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

class StagedFile;

// Writes chunks to a staged file on a thread of its own, taking their checksum on the way, so
// that the caller can inflate the next chunk meanwhile. What the thread throws (memory that runs
// out) is thrown again to the caller by the next call.
class CheckedWriter {
public:
    explicit CheckedWriter(StagedFile& file, FaultPoint fault = {});
    ~CheckedWriter();
    CheckedWriter(const CheckedWriter&) = delete;
    CheckedWriter& operator=(const CheckedWriter&) = delete;

    // An empty buffer of the chunk size to fill; waits until one is free.
    QByteArray take();
    // Queues a filled buffer (its size is what was filled). False once a write has failed.
    bool submit(QByteArray chunk);
    // Waits for every chunk to be written; the first write failure, if any.
    Result<void> finish();

    quint32 crc() const { return m_crc; }
    quint64 size() const { return m_size; }

    static constexpr qsizetype kChunkSize = 1 << 20;

private:
    void run();
    void write();
    // Under the lock: throws what the thread threw.
    void rethrow() const;

    StagedFile& m_file;
    FaultPoint m_fault;
    std::exception_ptr m_thrown;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_full;
    std::deque<QByteArray> m_free;
    bool m_ending = false;
    bool m_done = false;
    std::optional<Failure> m_failure;
    quint32 m_crc;
    quint64 m_size = 0;
    std::thread m_thread;
};
