/*
 * Decodes a Windows host's 8-bit text one position at a time: a well-formed UTF-8 sequence there
 * becomes its code point, and any other byte becomes its Windows-1252 character, so files that mix
 * both decode without failing. The same sequence check decides validity, and encoding back uses
 * the one table for 0x80..0x9F.
 */
#include "LegacyText.h"

#include <array>

namespace {

// Windows-1252 0x80..0x9F; the five undefined bytes keep their C1 code points, as Windows does.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes outside 0x80..0x9F have the same value as their code point, so 0xE9 gives U+00E9; 0x80
// gives the table's first entry.
char16_t windows1252ToUnicode(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0)
        return kHighControls[byte - 0x80];
    return byte;
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at data[i] and its code point; 0 when it is not valid.
int utf8Sequence(QByteArrayView data, qsizetype i, char32_t& codePoint) {
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(data[k]); };
    const unsigned char lead = at(i);
    const qsizetype left = data.size() - i;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // Leads 0xC0 and 0xC1 are refused because they could only spell ASCII in two bytes.
    if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && isContinuation(at(i + 1))) {
        // For C3 A9 this gives (0x03 << 6) | 0x29 = 0xE9.
        codePoint = (char32_t(lead & 0x1F) << 6) | (at(i + 1) & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF && left >= 3) {
        const unsigned char b1 = at(i + 1);
        // After 0xE0 the second byte must be at least 0xA0, which refuses overlong three-byte
        // forms; after 0xED it may be at most 0x9F, which keeps U+D800..U+DFFF out.
        const unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        if (b1 >= lo && b1 <= hi && isContinuation(at(i + 2))) {
            codePoint =
                (char32_t(lead & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (at(i + 2) & 0x3F);
            return 3;
        }
    }
    if (lead >= 0xF0 && lead <= 0xF4 && left >= 4) {
        const unsigned char b1 = at(i + 1);
        // 0xF0 needs a second byte of at least 0x90, which refuses overlong forms, and 0xF4 allows
        // at most 0x8F, so nothing above U+10FFFF passes; leads 0xF5..0xFF fall through to 0.
        const unsigned char lo = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = lead == 0xF4 ? 0x8F : 0xBF;
        if (b1 >= lo && b1 <= hi && isContinuation(at(i + 2)) && isContinuation(at(i + 3))) {
            codePoint = (char32_t(lead & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) |
                        (char32_t(at(i + 2) & 0x3F) << 6) | (at(i + 3) & 0x3F);
            return 4;
        }
    }
    return 0;
}

}  // namespace

namespace LegacyText {

QString decode(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t codePoint = 0;
        const int length = utf8Sequence(bytes, i, codePoint);
        // An invalid sequence consumes only its first byte, so a valid sequence after it is still
        // found: E9 41 is too short for a three-byte form and decodes to U+00E9 followed by A.
        if (length == 0) {
            text.append(QChar(windows1252ToUnicode(static_cast<unsigned char>(bytes[i]))));
            ++i;
            continue;
        }
        // Code points above U+FFFF take two UTF-16 units.
        if (QChar::requiresSurrogates(codePoint)) {
            text.append(QChar(QChar::highSurrogate(codePoint)));
            text.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            text.append(QChar(char16_t(codePoint)));
        }
        i += length;
    }
    return text;
}

bool isValidUtf8(QByteArrayView bytes) {
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t codePoint = 0;
        const int length = utf8Sequence(bytes, i, codePoint);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

QByteArray encodeWindows1252(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        char byte = '?';
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            byte = static_cast<char>(u);
        } else {
            // A character equal to one of the kept C1 code points is found in the table and goes
            // back to its own byte, for example U+0081 gives 0x81.
            for (int k = 0; k < int(kHighControls.size()); ++k) {
                if (kHighControls[k] == u) {
                    byte = static_cast<char>(0x80 + k);
                    break;
                }
            }
        }
        bytes.append(byte);
    }
    return bytes;
}

}  // namespace LegacyText
