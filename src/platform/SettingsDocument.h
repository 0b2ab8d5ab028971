#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The parsed shape of a settings file, kept against its raw bytes so that an edit can change
// one value and leave every other byte as it was.
class SettingsDocument {
public:
    static SettingsDocument parse(QByteArray raw);

    std::optional<QString> value(const QString& section, const QString& key) const;
    // The file's bytes with the value stored; a missing key or section is appended.
    QByteArray withValue(const QString& section, const QString& key, const QString& value) const;

    // A key line as it stands: its section (empty before the first), and its line, from 1.
    struct Entry {
        QString section;
        QString key;
        QString value;
        int line = 0;
    };
    QList<Entry> entries() const;
    // The file's bytes without the entries' lines, every other byte as it was; a section whose
    // lines were all taken leaves with them where mayDrop says so of its name (another of the
    // same name further on would be read in its place).
    QByteArray without(const QList<Entry>& taken,
                       const std::function<bool(const QString&)>& mayDrop) const;

private:
    enum class Encoding { Utf8, Windows1252, Utf16Le };
    enum class Kind { Blank, Comment, Section, Key };

    // Offsets count code units (bytes, or 16-bit units in a UTF-16 file) from the body's start.
    struct Line {
        Kind kind = Kind::Blank;
        QString name;
        QString value;
        qsizetype start = 0;
        qsizetype contentEnd = 0;  // before the line break
        qsizetype end = 0;         // after the line break
        qsizetype valueStart = 0;  // the stored value without the blanks around it
        qsizetype valueEnd = 0;
        bool hasEquals = false;
    };

    qsizetype unitCount() const;
    char16_t unitAt(qsizetype index) const;
    QString decodeUnits(qsizetype from, qsizetype to) const;
    QByteArray encode(const QString& text) const;
    QByteArray rawUnits(qsizetype from, qsizetype to) const;
    QByteArray lineBreak() const;
    void parseLine(Line& line) const;
    qsizetype findSection(const QString& section) const;

    QByteArray m_raw;
    Encoding m_encoding = Encoding::Utf8;
    qsizetype m_bodyStart = 0;  // bytes of a byte-order mark
    QList<Line> m_lines;
};
