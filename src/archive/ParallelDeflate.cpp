#include "ParallelDeflate.h"

#include "DeflateJoin.h"

#include <libdeflate.h>
#include <zlib.h>

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>

namespace {

// The lowest priority there is.
constexpr int kWorkerNice = 19;

}  // namespace

struct ParallelDeflate::Job {
    QByteArray input;
    qint64 length = 0;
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
      m_crc(static_cast<quint32>(crc32(0, nullptr, 0))) {
    if (workers <= 0)
        workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    // Enough blocks in flight to keep every worker busy while the caller writes.
    m_maxInFlight = static_cast<size_t>(workers) + 2;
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
    // The workers take what the rest of the process leaves: work of one thread that runs beside
    // them (checking a database while its copy is archived) would otherwise end last, alone. On a
    // busy computer, the backup is what waits.
    (void)::setpriority(PRIO_PROCESS, ::gettid(), kWorkerNice);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(m_level);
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
            if (!compressor) {
                failure = Failure{Z_MEM_ERROR, QStringLiteral("Out of memory for compression.")};
            } else {
                output.resize(qsizetype(
                    libdeflate_deflate_compress_bound(compressor, size_t(job->input.size()))));
                const size_t made = libdeflate_deflate_compress(
                    compressor, job->input.constData(), size_t(job->input.size()), output.data(),
                    size_t(output.size()));
                output.resize(qsizetype(made));
                // Every block is inflated again and compared with what it was made of; the same
                // inflate finds where its last block lies, so that every block but the last can
                // be made joinable.
                std::optional<DeflateJoin::LastBlock> last;
                if (made != 0) {
                    Reach(m_fault, "check block");
                    last = DeflateJoin::findLastBlock(output, QByteArrayView(job->input));
                }
                if (!last || (!job->last && !DeflateJoin::makeJoinable(output, *last)))
                    failure = Failure{Z_ERRNO, QStringLiteral("Compression failed.")};
            }
        } catch (const std::bad_alloc&) {
            failure = Failure{Z_MEM_ERROR, QStringLiteral("Out of memory for compression.")};
        } catch (...) {
            failure = Failure{Z_ERRNO, QStringLiteral("Compression failed unexpectedly.")};
        }
        const quint32 crc = libdeflate_crc32(0, job->input.constData(), size_t(job->input.size()));

        {
            std::lock_guard lock(m_mutex);
            job->output = std::move(output);
            job->crc = crc;
            job->failure = failure;
            job->input = QByteArray();
            job->done = true;
        }
        m_changed.notify_all();
    }
    if (compressor)
        libdeflate_free_compressor(compressor);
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
        job->last = !*more;
        m_bytesIn += quint64(job->input.size());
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
    return std::optional<QByteArray>(std::move(job->output));
}
