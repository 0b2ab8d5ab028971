#include "ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>

namespace {

constexpr qsizetype kWindow = 32 * 1024;

}  // namespace

struct ParallelDeflate::Job {
    QByteArray input;
    qint64 length = 0;
    QByteArray dictionary;
    bool last = false;
    bool done = false;
    QByteArray output;
    quint32 crc = 0;
    std::optional<Failure> failure;
};

ParallelDeflate::ParallelDeflate(Reader reader, int level, int workers, qint64 blockSize,
                                 FaultPoint fault)
    : m_reader(std::move(reader)),
      m_fault(std::move(fault)),
      m_level(level),
      m_blockSize(blockSize),
      m_crc(static_cast<quint32>(crc32(0, nullptr, 0))),
      m_streamCrc(m_crc) {
    if (workers <= 0)
        workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    // Enough blocks in flight to keep every worker busy while the caller writes.
    m_maxInFlight = static_cast<size_t>(workers) * 2 + 1;
    m_workers.reserve(static_cast<size_t>(workers));
    try {
        for (int i = 0; i < workers; ++i) {
            Reach(m_fault, "deflate thread");
            m_workers.emplace_back([this] { work(); });
        }
    } catch (...) {
        // A destructor does not run for a half-made object, and a joinable thread ends the
        // process.
        stop();
        throw;
    }
}

ParallelDeflate::~ParallelDeflate() {
    stop();
}

void ParallelDeflate::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
}

void ParallelDeflate::work() {
    z_stream stream{};
    const bool ready =
        deflateInit2(&stream, m_level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping)
                break;
            job = m_waiting.front();
            m_waiting.pop_front();
        }

        std::optional<Failure> failure;
        QByteArray output;
        // Nothing may leave a worker: an exception there would end the process.
        try {
            Reach(m_fault, "deflate block");
            if (!ready || deflateReset(&stream) != Z_OK) {
                failure = Failure{Z_MEM_ERROR, QStringLiteral("Out of memory for compression.")};
            } else {
                if (!job->dictionary.isEmpty()) {
                    deflateSetDictionary(
                        &stream, reinterpret_cast<const Bytef*>(job->dictionary.constData()),
                        static_cast<uInt>(job->dictionary.size()));
                }
                // Room for the whole block, plus the byte-aligning marker of a sync flush.
                output.resize(
                    static_cast<qsizetype>(deflateBound(&stream, uLong(job->input.size()))) + 16);
                stream.next_in = reinterpret_cast<Bytef*>(job->input.data());
                stream.avail_in = static_cast<uInt>(job->input.size());
                stream.next_out = reinterpret_cast<Bytef*>(output.data());
                stream.avail_out = static_cast<uInt>(output.size());
                const int flush = job->last ? Z_FINISH : Z_SYNC_FLUSH;
                for (;;) {
                    const int status = deflate(&stream, flush);
                    if (status == Z_STREAM_END || (flush == Z_SYNC_FLUSH && status == Z_OK &&
                                                   stream.avail_in == 0 && stream.avail_out > 0))
                        break;
                    if (status != Z_OK && status != Z_BUF_ERROR) {
                        failure = Failure{status, QStringLiteral("Compression failed.")};
                        break;
                    }
                    const qsizetype used = output.size() - stream.avail_out;
                    output.resize(output.size() * 2);
                    stream.next_out = reinterpret_cast<Bytef*>(output.data() + used);
                    stream.avail_out = static_cast<uInt>(output.size() - used);
                }
                output.resize(output.size() - stream.avail_out);
            }
        } catch (const std::bad_alloc&) {
            failure = Failure{Z_MEM_ERROR, QStringLiteral("Out of memory for compression.")};
        } catch (...) {
            failure = Failure{Z_ERRNO, QStringLiteral("Compression failed unexpectedly.")};
        }
        const quint32 crc = static_cast<quint32>(crc32(
            0, reinterpret_cast<const Bytef*>(job->input.constData()), uInt(job->input.size())));

        {
            std::lock_guard lock(m_mutex);
            job->output = std::move(output);
            job->crc = crc;
            job->failure = failure;
            job->input = QByteArray();
            job->dictionary = QByteArray();
            job->done = true;
        }
        m_changed.notify_all();
    }
    if (ready)
        deflateEnd(&stream);
}

Result<bool> ParallelDeflate::readBlock(QByteArray& block) {
    block.resize(m_blockSize);
    qint64 filled = 0;
    while (filled < m_blockSize) {
        Result<qint64> got = m_reader(block.data() + filled, m_blockSize - filled);
        if (!got)
            return got.failure();
        if (*got == 0)
            break;
        filled += *got;
    }
    block.resize(filled);
    return filled > 0;
}

Result<void> ParallelDeflate::fill() {
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_inputDone || m_inOrder.size() >= m_maxInFlight)
                return {};
        }
        // One block of lookahead tells whether the current one is the last.
        if (!m_lookaheadValid) {
            Result<bool> got = readBlock(m_lookahead);
            if (!got)
                return got.failure();
            m_lookaheadValid = true;
        }
        QByteArray next;
        Result<bool> more = readBlock(next);
        if (!more)
            return more.failure();

        auto job = std::make_shared<Job>();
        job->input = std::move(m_lookahead);
        job->length = job->input.size();
        job->dictionary = m_dictionary;
        job->last = !*more;
        m_bytesIn += quint64(job->input.size());
        m_dictionary = job->input.right(kWindow);
        if (m_dictionary.size() < kWindow && !job->dictionary.isEmpty())
            m_dictionary = (job->dictionary + job->input).right(kWindow);
        m_lookahead = std::move(next);
        {
            std::lock_guard lock(m_mutex);
            m_inOrder.push_back(job);
            m_waiting.push_back(job);
            m_inputDone = job->last;
        }
        m_changed.notify_all();
    }
}

Result<std::optional<QByteArray>> ParallelDeflate::next() {
    if (Result<void> filled = fill(); !filled)
        return filled.failure();

    std::shared_ptr<Job> job;
    {
        std::unique_lock lock(m_mutex);
        if (m_inOrder.empty())
            return std::optional<QByteArray>();
        job = m_inOrder.front();
        m_changed.wait(lock, [&job] { return job->done; });
        m_inOrder.pop_front();
    }
    if (job->failure)
        return *job->failure;
    m_crc = static_cast<quint32>(crc32_combine(m_crc, job->crc, z_off_t(job->length)));
    m_bytesOut += quint64(job->output.size());
    m_streamCrc = static_cast<quint32>(
        crc32(m_streamCrc, reinterpret_cast<const Bytef*>(job->output.constData()),
              uInt(job->output.size())));
    return std::optional<QByteArray>(std::move(job->output));
}
