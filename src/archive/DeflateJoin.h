#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Raw deflate streams made apart, each complete, joined into one: every stream but the last has
// its last block's final bit cleared and is closed on a byte boundary by an empty stored block,
// as a sync flush would close it. Streams that refer to nothing before their own start join in
// any order; the one stream they make inflates to their data one after the other.
namespace DeflateJoin {

// Bit positions in a stream, counted from its first byte, least significant bit first.
struct LastBlock {
    qint64 headerBit = 0;  // where the final block's header starts
    qint64 endBit = 0;     // just past the final block's end-of-block code
    qint64 inflatedSize = 0;
};

// Where the last block of a complete raw deflate stream lies, found by inflating it; nothing
// when the data are not exactly one complete stream that inflates to exactly the expected data.
// The one inflate both proves the stream and finds where others can follow it.
std::optional<LastBlock> findLastBlock(const QByteArray& stream, QByteArrayView expected);

// Makes a complete stream one that others can follow, given its last block; false when the
// stream does not end as that block says (bits after the end-of-block code that are not zero
// padding).
bool makeJoinable(QByteArray& stream, const LastBlock& last);

}  // namespace DeflateJoin
