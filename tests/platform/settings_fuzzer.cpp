// libFuzzer over the settings file: whatever the file holds, reading every key the utility reads
// never crashes or hangs, a write changes the one value and nothing else, or refuses, and taking
// the administrator's keys out leaves every key of the host's as it read.
// Input: one byte choosing the key, one the encoding, one the value's length, the value (UTF-8),
// then the file's bytes.
#include "platform/AdministratorSettings.h"
#include "platform/SettingsDocument.h"
#include "platform/SettingsFile.h"
#include "platform/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace {

// One write through a reading of the file as it is now, as each run makes one.
bool WriteSettingAt(const QString& section, const QString& key, const QString& value,
                    const QString& path) {
    HostSettings settings = HostSettings::readOrEmpty(path);
    return WriteSetting(section, key, value, settings);
}

struct Key {
    const char16_t* section;
    const char16_t* key;
};

// Every key the utility reads, one in another letter case, and the ones it writes.
constexpr Key kKeys[] = {
    {u"Parameters", u"DataDrive"}, {u"Parameters", u"DataDir"}, {u"Parameters", u"DBName"},
    {u"SQLServer", u"Server"},     {u"SQLServer", u"SQLType"},  {u"SQLServer", u"Database"},
    {u"Settings", u"DARiduDrive"}, {u"Settings", u"DARidu"},    {u"Settings", u"KeepBackups"},
    {u"settings", u"dariDUDRIVE"},
};

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// The file as the chosen encoding stores it.
QByteArray encoded(const QByteArray& body, std::uint8_t choice) {
    switch (choice % 4) {
        case 1: {  // UTF-16 LE with its mark, every byte one character
            QByteArray out("\xFF\xFE", 2);
            for (const char c : body) {
                out.append(c);
                out.append('\0');
            }
            return out;
        }
        case 2:  // a UTF-8 mark before the body
            return QByteArray("\xEF\xBB\xBF") + body;
        default:  // as it stands: UTF-8 where valid, else Windows-1252
            return body;
    }
}

void check(bool holds) {
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    static QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/WQUENLO.INI");
    const Key& key = kKeys[data[0] % std::size(kKeys)];
    const std::size_t valueLength = std::min<std::size_t>(data[2], size - 3);
    const QString value =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 3), qsizetype(valueLength));
    const QByteArray original =
        encoded(QByteArray(reinterpret_cast<const char*>(data + 3 + valueLength),
                           qsizetype(size - 3 - valueLength)),
                data[1]);
    writeFile(file, original);

    // Taking the administrator's keys out of the file leaves none of them, and every key of the
    // host's reading as it did.
    const SettingsDocument parsed = SettingsDocument::parse(original);
    const SettingsDocument moved = SettingsDocument::parse(
        parsed.without(AdministratorEntries(parsed.entries()), IsAdministratorSection));
    check(AdministratorEntries(moved.entries()).isEmpty());
    for (const Key& k : kKeys) {
        const QString section = QString::fromUtf16(k.section);
        const QString name = QString::fromUtf16(k.key);
        if (!IsAdministratorKey(section, name))
            check(moved.value(section, name) == parsed.value(section, name));
    }

    QList<QString> before;
    for (const Key& k : kKeys)
        before.append(ReadSetting(QString::fromUtf16(k.section), QString::fromUtf16(k.key),
                                  HostSettings::readOrEmpty(file)));

    const QString section = QString::fromUtf16(key.section);
    const QString name = QString::fromUtf16(key.key);
    const bool written = WriteSettingAt(section, name, value, file);
    const QByteArray after = readFile(file);
    if (!written) {
        check(after == original);
        return 0;
    }
    check(ReadSetting(section, name, HostSettings::readOrEmpty(file)) == value);
    // Every other key reads as it did.
    for (qsizetype i = 0; i < qsizetype(std::size(kKeys)); ++i) {
        const Key& k = kKeys[i];
        if (QString::compare(QString::fromUtf16(k.section), section, Qt::CaseInsensitive) == 0 &&
            QString::compare(QString::fromUtf16(k.key), name, Qt::CaseInsensitive) == 0)
            continue;
        check(ReadSetting(QString::fromUtf16(k.section), QString::fromUtf16(k.key),
                          HostSettings::readOrEmpty(file)) == before[i]);
    }
    // Outside the one changed place, every byte stands as it did: what changed is part of one
    // line of the original, or bytes added between two of its lines.
    qsizetype head = 0;
    while (head < original.size() && head < after.size() && original[head] == after[head])
        ++head;
    qsizetype tail = 0;
    while (tail < original.size() - head && tail < after.size() - head &&
           original[original.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const QByteArray replaced = original.mid(head, original.size() - head - tail);
    if (!original.startsWith("\xFF\xFE"))
        check(!replaced.contains('\n'));
    return 0;
}
