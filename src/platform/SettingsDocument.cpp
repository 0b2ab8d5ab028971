/*
 * Parses a sectioned settings file into one Line record per line, each holding code-unit offsets
 * into the untouched raw bytes, so lookups read decoded names and values while edits splice new
 * bytes between those offsets. parse settles the encoding and any byte-order mark before splitting
 * lines, because unitAt, rawUnits, decodeUnits and encode all depend on it. value and withValue
 * only search the first section of a given name. entries numbers key lines from 1, and without
 * matches taken entries by that number alone, so its list must come from this same document's
 * entries.
 */
#include "SettingsDocument.h"

#include "LegacyText.h"

#include <algorithm>

namespace {

// Space, tab and vertical tab are the only blanks; a form feed or a non-breaking space counts as
// text.
bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v';
}

// Section and key names match case-insensitively, so [settings] and [Settings] are one section.
bool sameName(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// A value that the reader would change (outer blanks, an outer pair of quotes) is quoted.
QString storedForm(const QString& value) {
    if (value.isEmpty())
        return value;
    const QChar first = value.front();
    const QChar last = value.back();
    const bool outerBlank = isBlank(first.unicode()) || isBlank(last.unicode());
    // A lone quote character is not a pair: the size test keeps a one-character value unquoted,
    // matching parseLine's own test.
    const bool outerQuotes =
        value.size() >= 2 && first == last && (first == u'"' || first == u'\'');
    // Example: a value with a leading blank gets wrapped in double quotes, since parseLine would
    // trim the blank. A value in single quotes gets wrapped in double quotes, so the reader strips
    // only the added pair.
    if (outerBlank || outerQuotes)
        return u'"' + value + u'"';
    return value;
}

}  // namespace

SettingsDocument SettingsDocument::parse(QByteArray raw) {
    SettingsDocument doc;
    doc.m_raw = std::move(raw);
    // Only the little-endian UTF-16 mark is recognised; any other content, marked or not, is read
    // as one byte per unit.
    if (doc.m_raw.startsWith("\xFF\xFE")) {
        doc.m_encoding = Encoding::Utf16Le;
        doc.m_bodyStart = 2;
    } else {
        // Windows does not skip a UTF-8 mark; skipping it only finds a first-line section.
        if (doc.m_raw.startsWith("\xEF\xBB\xBF"))
            doc.m_bodyStart = 3;
        // Only the body after any UTF-8 mark is checked; a single invalid sequence anywhere makes
        // the whole file Windows-1252.
        const bool utf8 =
            LegacyText::isValidUtf8(QByteArrayView(doc.m_raw).sliced(doc.m_bodyStart));
        doc.m_encoding = utf8 ? Encoding::Utf8 : Encoding::Windows1252;
    }

    const qsizetype count = doc.unitCount();
    qsizetype pos = 0;
    // Each line ends at CR, LF or CR LF, the break counted into end but not contentEnd; a last
    // line without a break has end == contentEnd. Example: "a\r\nb" gives lines start 0,
    // contentEnd 1, end 3 and start 3, contentEnd 4, end 4; "\n\r" gives an LF line, then a blank
    // CR line.
    while (pos < count) {
        Line line;
        line.start = pos;
        while (pos < count && doc.unitAt(pos) != u'\r' && doc.unitAt(pos) != u'\n')
            ++pos;
        line.contentEnd = pos;
        if (pos < count && doc.unitAt(pos) == u'\r')
            ++pos;
        if (pos < count && doc.unitAt(pos) == u'\n')
            ++pos;
        line.end = pos;
        doc.parseLine(line);
        doc.m_lines.append(line);
    }
    return doc;
}

qsizetype SettingsDocument::unitCount() const {
    const qsizetype bytes = m_raw.size() - m_bodyStart;
    return m_encoding == Encoding::Utf16Le ? bytes / 2 : bytes;
}

char16_t SettingsDocument::unitAt(qsizetype index) const {
    if (m_encoding == Encoding::Utf16Le) {
        // Units are little-endian, low byte first, matching the FF FE mark.
        const auto lo = static_cast<unsigned char>(m_raw[m_bodyStart + 2 * index]);
        const auto hi = static_cast<unsigned char>(m_raw[m_bodyStart + 2 * index + 1]);
        return char16_t(lo | (hi << 8));
    }
    // In the byte encodings a unit is one raw byte, so ASCII tests such as '[' or '=' never match
    // inside a UTF-8 multibyte sequence, whose bytes are all 0x80 or above.
    return static_cast<unsigned char>(m_raw[m_bodyStart + index]);
}

QByteArray SettingsDocument::rawUnits(qsizetype from, qsizetype to) const {
    const qsizetype width = m_encoding == Encoding::Utf16Le ? 2 : 1;
    // from and to count units; for UTF-16 they double into byte offsets, and the mark's bytes are
    // skipped.
    return m_raw.mid(m_bodyStart + from * width, (to - from) * width);
}

QString SettingsDocument::decodeUnits(qsizetype from, qsizetype to) const {
    const QByteArray bytes = rawUnits(from, to);
    if (m_encoding == Encoding::Utf16Le) {
        // Units are copied one by one, so a surrogate pair arrives as the two QChars that make it.
        QString text;
        for (qsizetype i = from; i < to; ++i)
            text.append(QChar(unitAt(i)));
        return text;
    }
    return LegacyText::decode(bytes);
}

QByteArray SettingsDocument::encode(const QString& text) const {
    switch (m_encoding) {
        case Encoding::Utf16Le: {
            QByteArray bytes;
            // Each unit goes out low byte first, the inverse of unitAt.
            for (const QChar c : text) {
                bytes.append(static_cast<char>(c.unicode() & 0xFF));
                bytes.append(static_cast<char>(c.unicode() >> 8));
            }
            return bytes;
        }
        case Encoding::Windows1252:
            return LegacyText::encodeWindows1252(text);
        case Encoding::Utf8:
            break;
    }
    return text.toUtf8();
}

QByteArray SettingsDocument::lineBreak() const {
    // The first line break in the file, whatever it is, is reused for every line an edit adds; a
    // file with no break at all, including an empty one, gets CR LF. Example: a file using bare LF
    // throughout gets LF.
    for (const Line& line : m_lines) {
        if (line.end > line.contentEnd)
            return encode(decodeUnits(line.contentEnd, line.end));
    }
    return encode(QStringLiteral("\r\n"));
}

void SettingsDocument::parseLine(Line& line) const {
    qsizetype p = line.start;
    while (p < line.contentEnd && isBlank(unitAt(p)))
        ++p;
    if (p == line.contentEnd) {
        line.kind = Kind::Blank;
        return;
    }
    // Anything after the closing ']' is ignored, and blanks inside the brackets are trimmed: "[
    // Offsite ] x" names Offsite.
    if (unitAt(p) == u'[') {
        // The name runs to the first ']', or to the end of a line that has none.
        qsizetype close = p + 1;
        while (close < line.contentEnd && unitAt(close) != u']')
            ++close;
        qsizetype from = p + 1;
        qsizetype to = close;
        while (from < to && isBlank(unitAt(from)))
            ++from;
        while (to > from && isBlank(unitAt(to - 1)))
            --to;
        line.kind = Kind::Section;
        line.name = decodeUnits(from, to);
        return;
    }
    // Only ';' starts a comment; a line starting with '#' is parsed as a key.
    if (unitAt(p) == u';') {
        line.kind = Kind::Comment;
        return;
    }
    // The name ends at the first '=', so a value may itself hold '='; a line with no '=' is a key
    // whose whole trimmed text is its name.
    qsizetype equals = p;
    while (equals < line.contentEnd && unitAt(equals) != u'=')
        ++equals;
    qsizetype nameEnd = equals;
    while (nameEnd > p && isBlank(unitAt(nameEnd - 1)))
        --nameEnd;
    line.kind = Kind::Key;
    line.name = decodeUnits(p, nameEnd);
    line.hasEquals = equals < line.contentEnd;
    if (!line.hasEquals) {
        // The empty value span sits right after the name, where withValue inserts '=' and the
        // value.
        line.valueStart = line.valueEnd = nameEnd;
        return;
    }
    qsizetype from = equals + 1;
    qsizetype to = line.contentEnd;
    while (from < to && isBlank(unitAt(from)))
        ++from;
    while (to > from && isBlank(unitAt(to - 1)))
        --to;
    line.valueStart = from;
    line.valueEnd = to;
    QString value = decodeUnits(from, to);
    // After trimming, one matching outer pair of quotes is stripped, so Path = "C:\x" reads C:\x.
    // The value span still covers the quotes, so a rewrite replaces them as well.
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == u'"' || value.front() == u'\''))
        value = value.mid(1, value.size() - 2);
    line.value = value;
}

// Only the first section of a name is found; a later one of the same name is never read or written
// through value or withValue.
qsizetype SettingsDocument::findSection(const QString& section) const {
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Kind::Section && sameName(m_lines[i].name, section))
            return i;
    }
    return -1;
}

std::optional<QString> SettingsDocument::value(const QString& section, const QString& key) const {
    const qsizetype start = findSection(section);
    if (start < 0)
        return std::nullopt;
    // Keys before the first header are never returned, since the search starts after a section
    // line.
    for (qsizetype i = start + 1; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (line.kind == Kind::Section)
            break;
        // The first matching key wins; a repeat further down the section is ignored.
        if (line.kind == Kind::Key && sameName(line.name, key))
            return line.value;
    }
    return std::nullopt;
}

QByteArray SettingsDocument::withValue(const QString& section, const QString& key,
                                       const QString& value) const {
    const QByteArray bom = m_raw.left(m_bodyStart);
    const QByteArray eol = lineBreak();
    const QString stored = storedForm(value);
    // Rebuilds the whole file: the mark, the units before from, the replacement, then the units
    // from to onward.
    const auto splice = [&](qsizetype from, qsizetype to, const QByteArray& replacement) {
        return bom + rawUnits(0, from) + replacement + rawUnits(to, unitCount());
    };

    const qsizetype start = findSection(section);
    if (start < 0) {
        QByteArray out = m_raw;
        // The last line having no break means one is added first, so the new header starts a line
        // of its own; an empty file gets no leading break.
        if (!m_lines.isEmpty() && m_lines.back().end == m_lines.back().contentEnd)
            out += eol;
        out += encode(u'[' + section + u']') + eol + encode(key + u'=' + stored) + eol;
        return out;
    }

    // lastContent starts at the header, so in a section of blank lines only the new key goes
    // straight under the header; comments count as content, so it lands after a trailing comment.
    qsizetype lastContent = start;
    for (qsizetype i = start + 1; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (line.kind == Kind::Section)
            break;
        if (line.kind == Kind::Key && sameName(line.name, key)) {
            // Only the value span is replaced: the name, the blanks around '=' and the blanks
            // after the value stay as written.
            if (line.hasEquals)
                return splice(line.valueStart, line.valueEnd, encode(stored));
            return splice(line.valueStart, line.valueEnd, encode(u'=' + stored));
        }
        if (line.kind != Kind::Blank)
            lastContent = i;
    }

    // A new key goes after the section's last line that is not blank.
    const Line& anchor = m_lines[lastContent];
    const QByteArray newLine = encode(key + u'=' + stored);
    // At the end of a file with no final break, the new line gets a break before it and none
    // after, keeping the file's ending as it was.
    if (anchor.end == anchor.contentEnd)
        return splice(anchor.end, anchor.end, eol + newLine);
    return splice(anchor.end, anchor.end, newLine + eol);
}

QList<SettingsDocument::Entry> SettingsDocument::entries() const {
    QList<Entry> found;
    QString section;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        // Keys before any header carry an empty section; duplicate keys and repeated sections each
        // give their own entry, unlike value.
        if (line.kind == Kind::Section)
            section = line.name;
        else if (line.kind == Kind::Key)
            found.append({section, line.name, line.value, int(i + 1)});
    }
    return found;
}

QByteArray SettingsDocument::without(const QList<Entry>& taken,
                                     const std::function<bool(const QString&)>& mayDrop) const {
    // Entries are matched by line number only; their section, key and value are not compared.
    const auto isTaken = [&](qsizetype i) {
        return std::any_of(taken.begin(), taken.end(),
                           [&](const Entry& entry) { return entry.line == i + 1; });
    };
    QList<bool> keep(m_lines.size(), true);
    for (qsizetype i = 0; i < m_lines.size(); ++i)
        keep[i] = !isTaken(i);
    // A section all of whose keys were taken, and that holds nothing else, goes too.
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        // A header goes, with its blank lines, only when mayDrop agrees, at least one of its keys
        // was taken and nothing but blanks remains. Example: [Old] with one taken key and a blank
        // line loses all three lines; with a comment beside the key, only the key line goes.
        if (m_lines[i].kind != Kind::Section || !mayDrop(m_lines[i].name))
            continue;
        bool tookAny = false;
        bool holdsMore = false;
        qsizetype j = i + 1;
        // j stops at the next header or the end, the section's extent that is dropped below.
        for (; j < m_lines.size() && m_lines[j].kind != Kind::Section; ++j) {
            if (!keep[j])
                tookAny = true;
            else if (m_lines[j].kind != Kind::Blank)
                holdsMore = true;
        }
        if (tookAny && !holdsMore)
            for (qsizetype k = i; k < j; ++k)
                keep[k] = false;
    }
    // The mark and each kept line's bytes, its own break included, are copied unchanged.
    QByteArray out = m_raw.left(m_bodyStart);
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (keep[i])
            out += rawUnits(m_lines[i].start, m_lines[i].end);
    }
    return out;
}
