/*
 * Checks that LegacyText decodes bytes as UTF-8 and falls back to Windows-1252 for each invalid
 * byte, that its validity check agrees, and that it encodes text back to Windows-1252.
 */
#include "platform/LegacyText.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct DecodeCase {
    QByteArray bytes;
    QString text;
    bool validUtf8;
};

TEST(LegacyText, DecodesUtf8AndFallsBackPerByte) {
    const DecodeCase cases[] = {
        {"plain", u"plain"_s, true},
        {"caf\xC3\xA9", u"caf\u00e9"_s, true},
        {"\xE2\x82\xAC", u"\u20ac"_s, true},
        {"\xF0\x9F\x98\x80", u"\U0001F600"_s, true},
        {"caf\xE9", u"caf\u00e9"_s, false},
        {"\x80\x81\x9F", u"\u20ac\u0081\u0178"_s, false},
        {"\xC3", u"\u00c3"_s, false},                      // cut sequence
        {"\xC0\xAF", u"\u00c0\u00af"_s, false},            // overlong
        {"\xED\xA0\x80", u"\u00ed\u00a0\u20ac"_s, false},  // encoded surrogate
        {"ok\xC3\xA9\xE9", u"ok\u00e9\u00e9"_s, false},    // both in one text
    };
    // The fallback applies to each bad sequence, not to the whole text: in the last case the valid
    // C3 A9 still decodes to é and the lone E9 also becomes é. Overlong forms and encoded
    // surrogates count as invalid.
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(LegacyText::decode(c.bytes), c.text) << c.bytes.toHex().toStdString();
        EXPECT_EQ(LegacyText::isValidUtf8(c.bytes), c.validUtf8) << c.bytes.toHex().toStdString();
    }
}

// A character that Windows-1252 cannot hold becomes a single '?', as the CJK case shows.
TEST(LegacyText, EncodesWindows1252) {
    EXPECT_EQ(LegacyText::encodeWindows1252(u"A\u00e9\u20ac\u0178"_s), QByteArray("A\xE9\x80\x9F"));
    EXPECT_EQ(LegacyText::encodeWindows1252(u"\u4e2d"_s), QByteArray("?"));
}

}  // namespace
