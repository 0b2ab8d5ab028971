/*
 * Hands chunk buffers between the caller and one writer thread under one mutex and one condition
 * variable. The caller takes a free buffer, fills it and submits it. The thread writes each queued
 * chunk in order, adds it to the checksum and size, and returns the buffer to the free list.
 * finish, or the destructor, sets the end flag, and the thread marks itself done when it stops.
 */
#include "CheckedWriter.h"

#include "platform/StagedFile.h"

#include <libdeflate.h>

namespace {

// With four buffers the caller can fill up to four chunks ahead of the disk before take has to
// wait.
constexpr int kBuffers = 4;
// How much is written before the device is asked to start on it.
constexpr quint64 kWritebackStep = 16 << 20;

}  // namespace

CheckedWriter::CheckedWriter(StagedFile& file, FaultPoint fault)
    : m_file(file), m_fault(std::move(fault)), m_crc(0) {
    for (int i = 0; i < kBuffers; ++i)
        m_free.emplace_back(kChunkSize, Qt::Uninitialized);
    // Started last, once every buffer is in place, since run reads the queues at once.
    m_thread = std::thread([this] { run(); });
}

CheckedWriter::~CheckedWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
        // Queued chunks are dropped unwritten, so a writer that is given up on stops after the
        // chunk in hand.
        m_full.clear();
    }
    m_changed.notify_all();
    m_thread.join();
}

void CheckedWriter::rethrow() const {
    if (m_thrown)
        std::rethrow_exception(m_thrown);
}

QByteArray CheckedWriter::take() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_free.empty() || m_done; });
    rethrow();
    // The thread has ended and gives no buffers back, so a fresh buffer keeps the caller going,
    // though submit will refuse it.
    if (m_free.empty())
        return QByteArray(kChunkSize, Qt::Uninitialized);
    QByteArray buffer = std::move(m_free.front());
    m_free.pop_front();
    // A recycled buffer still has the size of its last fill.
    buffer.resize(kChunkSize);
    return buffer;
}

bool CheckedWriter::submit(QByteArray chunk) {
    {
        std::lock_guard lock(m_mutex);
        rethrow();
        if (m_failure || m_done)
            return false;
        m_full.push_back(std::move(chunk));
    }
    m_changed.notify_all();
    return true;
}

Result<void> CheckedWriter::finish() {
    std::unique_lock lock(m_mutex);
    m_ending = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_done; });
    rethrow();
    if (m_failure)
        return *m_failure;
    return {};
}

void CheckedWriter::run() {
    // Nothing may leave a thread's function: it would end the process.
    try {
        write();
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_thrown = std::current_exception();
    }
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_changed.notify_all();
}

void CheckedWriter::write() {
    quint64 sinceWriteback = 0;
    for (;;) {
        QByteArray chunk;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_ending || !m_full.empty(); });
            // This breaks only when the queue is empty, so every chunk queued before finish is
            // written first.
            if (m_full.empty())
                break;
            chunk = std::move(m_full.front());
            m_full.pop_front();
        }
        Reach(m_fault, "writer chunk");
        std::optional<Failure> failure;
        // After the first failed write, later chunks are skipped, but their buffers still go back
        // to the free list so take is not left waiting.
        if (!m_failure) {
            m_crc = libdeflate_crc32(m_crc, chunk.constData(), size_t(chunk.size()));
            m_size += quint64(chunk.size());
            if (Result<void> written = m_file.write(chunk.constData(), chunk.size()); !written)
                failure = written.failure();
            sinceWriteback += quint64(chunk.size());
            if (sinceWriteback >= kWritebackStep) {
                m_file.startWriteback();
                sinceWriteback = 0;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            if (failure && !m_failure)
                m_failure = failure;
            m_free.push_back(std::move(chunk));
        }
        m_changed.notify_all();
    }
}
