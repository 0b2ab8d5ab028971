// Streams compressed apart by libdeflate, joined bit-exactly, and inflated as one by zlib.
#include "archive/DeflateJoin.h"
#include "archive/ParallelDeflate.h"
#include "support/QtPrinters.h"
#include "support/TestData.h"

#include <libdeflate.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <set>

using namespace Qt::Literals::StringLiterals;

namespace {

// Compresses into a buffer of libdeflate's worst-case bound, then shrinks the buffer to the bytes
// actually written.
QByteArray compressed(const QByteArray& data, int level = 6) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    QByteArray out(qsizetype(libdeflate_deflate_compress_bound(compressor, size_t(data.size()))),
                   '\0');
    out.resize(qsizetype(libdeflate_deflate_compress(
        compressor, data.constData(), size_t(data.size()), out.data(), size_t(out.size()))));
    libdeflate_free_compressor(compressor);
    return out;
}

// The whole of one raw stream inflated by zlib, and nothing after it; nothing otherwise.
std::optional<QByteArray> inflated(const QByteArray& stream) {
    z_stream inflater{};
    // Negative window bits make zlib read a raw deflate stream with no zlib header or trailer, the
    // form the joined chunks are in.
    inflateInit2(&inflater, -MAX_WBITS);
    inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    inflater.avail_in = uInt(stream.size());
    QByteArray out;
    int status = Z_OK;
    while (status == Z_OK) {
        char buffer[65536];
        inflater.next_out = reinterpret_cast<Bytef*>(buffer);
        inflater.avail_out = sizeof buffer;
        status = inflate(&inflater, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - inflater.avail_out));
        // When zlib has used all the input and still has output room without reaching the end, it
        // can only be waiting for more input. Marking this as an error ends the loop instead of
        // calling inflate again with nothing to give it.
        if (status == Z_OK && inflater.avail_in == 0 && inflater.avail_out != 0)
            status = Z_BUF_ERROR;
    }
    // The stream counts as whole only if it ended and no input was left over, so trailing bytes
    // also give nothing.
    const bool whole = status == Z_STREAM_END && inflater.avail_in == 0;
    inflateEnd(&inflater);
    return whole ? std::optional(out) : std::nullopt;
}

// Every chunk but the last made joinable, then all of them one after the other.
QByteArray joined(const QList<QByteArray>& chunks) {
    QByteArray stream;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        QByteArray part = compressed(chunks[i]);
        // The last chunk keeps its final block, so the joined stream ends exactly where the last
        // chunk ends.
        if (i + 1 < chunks.size()) {
            const std::optional<DeflateJoin::LastBlock> last =
                DeflateJoin::findLastBlock(part, chunks[i]);
            EXPECT_TRUE(last.has_value()) << "chunk " << i;
            if (!last)
                return {};
            // The inflatedSize found must equal the chunk's own length.
            EXPECT_EQ(last->inflatedSize, chunks[i].size());
            EXPECT_TRUE(DeflateJoin::makeJoinable(part, *last)) << "chunk " << i;
        }
        stream += part;
    }
    return stream;
}

// The end-of-block code of a chunk's last block can end on any of a byte's eight bits; the
// stored block that closes the chunk goes into the padding or needs a byte of its own.
TEST(DeflateJoin, ChunksEndingOnEveryBitOffsetJoin) {
    std::set<int> offsets;
    const QByteArray after = TestData::records(5000, 99);
    // Tries sizes from 200 in steps of 37, up to 4000, until the last block's end has fallen on
    // each of the eight bit positions.
    for (qint64 size = 200; offsets.size() < 8 && size < 4000; size += 37) {
        const QByteArray chunk = TestData::records(size, quint32(size));
        const QByteArray part = compressed(chunk);
        const std::optional<DeflateJoin::LastBlock> last = DeflateJoin::findLastBlock(part, chunk);
        ASSERT_TRUE(last.has_value());
        const int offset = int(last->endBit % 8);
        // A bit offset already seen is skipped, so each offset is joined and checked once.
        if (!offsets.insert(offset).second)
            continue;
        SCOPED_TRACE(offset);
        // What libdeflate leaves after the code is zero padding.
        EXPECT_EQ(part.size(), (last->endBit + 7) / 8);
        EXPECT_EQ(inflated(joined({chunk, after})), std::optional(chunk + after));
    }
    // Fails if some bit offset never came up in the sizes tried.
    EXPECT_EQ(offsets.size(), 8u);
}

TEST(DeflateJoin, ChunksOfEveryKindJoinIntoOneStream) {
    // A 3 MiB run of one byte, split at 1,500,000, puts the chunk boundary inside matches that
    // would otherwise run across it.
    const QByteArray run(3 << 20, 'A');
    const struct {
        const char* name;
        QList<QByteArray> chunks;
    } cases[] = {
        {"records", {TestData::records(300000, 1), TestData::records(300000, 2)}},
        {"a chunk that does not compress (stored blocks)",
         {TestData::records(100000), TestData::noise(200000), TestData::records(1000, 3)}},
        {"an empty chunk", {TestData::records(1000), QByteArray(), TestData::records(1000, 4)}},
        {"an empty file", {QByteArray()}},
        {"one byte", {QByteArray("x")}},
        {"one byte, then more", {QByteArray("x"), QByteArray("y"), TestData::records(999)}},
        {"a boundary inside a long run of equal bytes", {run.left(1500000), run.mid(1500000)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray whole;
        for (const QByteArray& chunk : c.chunks)
            whole += chunk;
        EXPECT_EQ(inflated(joined(c.chunks)), std::optional(whole));
    }
}

TEST(DeflateJoin, WhatIsNotOneCompleteStreamHasNoLastBlock) {
    const QByteArray data = TestData::records(100000);
    const QByteArray part = compressed(data);
    ASSERT_TRUE(DeflateJoin::findLastBlock(part, data).has_value());
    // A cut stream, trailing bytes, random noise and an empty buffer are each not one complete
    // stream.
    EXPECT_FALSE(DeflateJoin::findLastBlock(part.left(part.size() / 2), data).has_value());
    EXPECT_FALSE(DeflateJoin::findLastBlock(part + "trailing", data).has_value());
    EXPECT_FALSE(DeflateJoin::findLastBlock(TestData::noise(1000), data).has_value());
    EXPECT_FALSE(DeflateJoin::findLastBlock(QByteArray(), data).has_value());
    // A stream already made joinable is no longer complete: it has no final block.
    QByteArray joinable = part;
    // After makeJoinable the stream no longer ends in a final block, so findLastBlock rejects it.
    ASSERT_TRUE(DeflateJoin::makeJoinable(joinable, *DeflateJoin::findLastBlock(part, data)));
    EXPECT_FALSE(DeflateJoin::findLastBlock(joinable, data).has_value());
}

// The inflate that finds the last block is also the proof that the block gives back its data.
TEST(DeflateJoin, AStreamThatGivesBackOtherDataHasNoLastBlock) {
    const QByteArray data = TestData::records(300000, 5);
    const QByteArray part = compressed(data);
    QByteArray changed = data;
    changed[250000] = char(changed[250000] ^ 1);
    const struct {
        const char* name;
        QByteArray expected;
    } cases[] = {
        {"one byte differs", changed},
        {"one byte fewer", data.left(data.size() - 1)},
        {"one byte more", data + "x"},
        {"nothing", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The compressed stream is right each time, but the data it is checked against differs, so
        // no last block is found.
        EXPECT_FALSE(DeflateJoin::findLastBlock(part, c.expected).has_value());
    }
    // Compressed empty data still holds a final block, and it matches empty data.
    EXPECT_TRUE(DeflateJoin::findLastBlock(compressed(QByteArray()), QByteArray()).has_value());
}

// The compressor on every core, with blocks small enough that every join is tried many times.
TEST(DeflateJoin, TheParallelCompressorMakesOneStream) {
    const QByteArray data = TestData::records(700000) + TestData::noise(90000) +
                            QByteArray(250000, '\0') + TestData::records(123457, 7);
    // The block sizes are a small power of two, an odd size just past 64 KiB, and 1 MiB.
    for (const qint64 block : {qint64(4096), qint64(65537), qint64(1 << 20)}) {
        SCOPED_TRACE(block);
        qint64 at = 0;
        ParallelDeflate deflate(
            [&](char* buffer, qint64 size) -> Result<qint64> {
                const qint64 n = std::min(size, data.size() - at);
                memcpy(buffer, data.constData() + at, size_t(n));
                at += n;
                return n;
            },
            6, 2, block);
        QByteArray stream;
        for (;;) {
            // Pieces are gathered in the order next() gives them, until it returns an empty
            // optional.
            Result<std::optional<QByteArray>> piece = deflate.next();
            ASSERT_TRUE(piece.ok());
            if (!piece->has_value())
                break;
            stream += **piece;
        }
        EXPECT_EQ(inflated(stream), std::optional(data));
        EXPECT_EQ(deflate.bytesIn(), quint64(data.size()));
        EXPECT_EQ(deflate.bytesOut(), quint64(stream.size()));
        // The compressor's CRC must equal zlib's CRC-32 of the whole input, computed in one pass.
        EXPECT_EQ(deflate.crc(), quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()),
                                               uInt(data.size()))));
    }
}

}  // namespace
