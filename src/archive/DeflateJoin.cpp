#include "DeflateJoin.h"

#include <zlib.h>

#include <array>
#include <cstring>

namespace DeflateJoin {

std::optional<LastBlock> findLastBlock(const QByteArray& stream, QByteArrayView expected) {
    z_stream inflater{};
    if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    std::array<Bytef, 1 << 16> scratch;
    inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    inflater.avail_in = uInt(stream.size());
    LastBlock last;
    bool ended = false;
    bool same = true;
    int status = Z_OK;
    // Stopping at every block boundary: there, data_type holds the unused bits of the last byte
    // read, plus 64 in the final block, plus 128 right after an end-of-block code. The end of the
    // final block must be taken there: by the stream's end, its padding bits are dropped.
    while (status == Z_OK) {
        inflater.next_out = scratch.data();
        inflater.avail_out = uInt(scratch.size());
        status = inflate(&inflater, Z_BLOCK);
        const qint64 produced = qint64(scratch.size() - inflater.avail_out);
        if (last.inflatedSize + produced > expected.size() ||
            (produced > 0 && std::memcmp(scratch.data(), expected.data() + last.inflatedSize,
                                         size_t(produced)) != 0)) {
            same = false;
            break;
        }
        last.inflatedSize += produced;
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        if (inflater.data_type & 128) {
            const qint64 bit = qint64(inflater.total_in) * 8 - (inflater.data_type & 7);
            if (inflater.data_type & 64) {
                last.endBit = bit;
                ended = true;
            } else {
                last.headerBit = bit;
            }
        }
        if (status == Z_OK && inflater.avail_in == 0 && inflater.avail_out != 0 && !ended)
            status = Z_BUF_ERROR;  // the stream stops short
    }
    const bool complete = same && status == Z_STREAM_END && ended && inflater.avail_in == 0 &&
                          last.inflatedSize == expected.size();
    inflateEnd(&inflater);
    return complete ? std::optional(last) : std::nullopt;
}

bool makeJoinable(QByteArray& stream, const LastBlock& last) {
    const qint64 bytes = (last.endBit + 7) / 8;
    const int used = int(last.endBit % 8);
    if (stream.size() != bytes || last.headerBit >= last.endBit)
        return false;
    auto* data = reinterpret_cast<unsigned char*>(stream.data());
    // What follows the end-of-block code in its byte must be padding, which the stored block's
    // header takes over.
    if (used != 0 && (data[bytes - 1] >> used) != 0)
        return false;
    data[last.headerBit / 8] &= static_cast<unsigned char>(~(1u << (last.headerBit % 8)));
    // The stored block's three header bits, all zero (not final, stored), go into the padding
    // where it has room for them, else into a byte of their own; then the empty block's length
    // and its complement.
    const int room = used == 0 ? 0 : 8 - used;
    if (room < 3)
        stream.append('\0');
    stream.append("\x00\x00\xff\xff", 4);
    return true;
}

}  // namespace DeflateJoin
