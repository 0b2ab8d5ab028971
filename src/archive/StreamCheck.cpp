/*
 * The caller feeds pieces of a raw deflate stream in order, and a thread started by the
 * constructor inflates them, summing size and CRC-32 of the output. matches() closes the input,
 * waits for the thread to finish and compares the totals. The destructor closes the input too and
 * joins, so pieces still queued are drained first. An exception on the thread is kept and rethrown
 * by every later feed or matches call.
 */
#include "StreamCheck.h"

#include <QScopeGuard>

#include <zlib.h>

namespace {

// Pieces waiting to be inflated; the deflating side is the slower one, so this is seldom full.
constexpr size_t kMaxWaiting = 16;

}  // namespace

// m_thread is declared last, so it starts only once every other member is constructed.
StreamCheck::StreamCheck(FaultPoint fault)
    : m_fault(std::move(fault)), m_thread([this] { run(); }) {}

StreamCheck::~StreamCheck() {
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void StreamCheck::feed(const QByteArray& piece) {
    std::unique_lock lock(m_mutex);
    // At most 16 pieces wait; m_done also releases the caller once the thread has stopped.
    m_changed.wait(lock, [this] { return m_pieces.size() < kMaxWaiting || m_done; });
    if (m_thrown)
        std::rethrow_exception(m_thrown);
    // After the thread has finished, pieces are dropped without being checked.
    if (m_done)
        return;
    m_pieces.push_back(piece);
    m_changed.notify_all();
}

bool StreamCheck::matches(quint64 size, quint32 crc) {
    std::unique_lock lock(m_mutex);
    // Ending the input lets the thread drain the queue, then run the Z_FINISH loop.
    m_ended = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_done; });
    if (m_thrown)
        std::rethrow_exception(m_thrown);
    return !m_failed && m_streamEnded && m_size == size && m_crc == crc;
}

void StreamCheck::run() {
    // Nothing may leave a thread's function: it would end the process.
    try {
        inflateAll();
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_thrown = std::current_exception();
        m_failed = true;
        m_done = true;
        m_changed.notify_all();
    }
}

void StreamCheck::inflateAll() {
    z_stream stream{};
    // Negative window bits select a raw stream with no zlib header or trailer, matching
    // ParallelDeflate's output.
    bool failed = inflateInit2(&stream, -MAX_WBITS) != Z_OK;
    // Also when a piece throws: the inflater's memory is not the stream's to keep.
    const auto end = qScopeGuard([&stream] { inflateEnd(&stream); });
    bool streamEnded = false;
    uLong crc = crc32(0, nullptr, 0);
    quint64 size = 0;
    QByteArray out(256 * 1024, Qt::Uninitialized);
    for (;;) {
        QByteArray piece;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_ended || !m_pieces.empty(); });
            // The queue is empty here only once the input has ended, so no fed piece is skipped.
            if (m_pieces.empty())
                break;
            piece = std::move(m_pieces.front());
            m_pieces.pop_front();
        }
        // Wakes a feed call that waits for room.
        m_changed.notify_all();
        // After a failure, pieces are still taken, so that feed never blocks on a full queue.
        if (failed)
            continue;
        Reach(m_fault, "check piece");
        stream.next_in = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_in = static_cast<uInt>(piece.size());
        while (stream.avail_in > 0 && !failed) {
            if (streamEnded) {
                failed = true;  // data after the end of the stream
                break;
            }
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            const int status = inflate(&stream, Z_NO_FLUSH);
            const uInt produced = static_cast<uInt>(out.size()) - stream.avail_out;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(out.constData()), produced);
            size += produced;
            if (status == Z_STREAM_END)
                streamEnded = true;
            else if (status != Z_OK && !(status == Z_BUF_ERROR && produced > 0))
                failed = true;
        }
    }
    // Output still held inside the inflater once all input is in.
    while (!failed && !streamEnded) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&stream, Z_FINISH);
        const uInt produced = static_cast<uInt>(out.size()) - stream.avail_out;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(out.constData()), produced);
        size += produced;
        if (status == Z_STREAM_END)
            streamEnded = true;
        else if (produced == 0)
            break;
    }
    // The results are published under the lock, after which m_done wakes matches.
    std::lock_guard lock(m_mutex);
    m_failed = failed;
    m_streamEnded = streamEnded;
    m_size = size;
    m_crc = static_cast<quint32>(crc);
    m_done = true;
    m_changed.notify_all();
}
