#include "SettingsFile.h"

#include "SettingsDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Nothing larger is a settings file; reading it would only waste memory.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// The platform's reader gives the caller a 255-character buffer, NUL included.
constexpr qsizetype kMaxValueLength = 254;

std::optional<QByteArray> readAll(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileSize)
        return std::nullopt;
    return f.readAll();
}

}  // namespace

QString ReadSetting(const QString& section, const QString& key, const QString& file) {
    const std::optional<QByteArray> raw = readAll(file);
    if (!raw)
        return {};
    QString value = SettingsDocument::parse(*raw).value(section, key).value_or(QString());
    if (value.size() > kMaxValueLength) {
        value.truncate(kMaxValueLength);
        if (value.back().isHighSurrogate())
            value.chop(1);
    }
    return value;
}

bool WriteSetting(const QString& section, const QString& key, const QString& value,
                  const QString& file) {
    QByteArray raw;
    if (QFileInfo::exists(file)) {
        // A file that exists but cannot be read must never be replaced by a new one.
        std::optional<QByteArray> existing = readAll(file);
        if (!existing)
            return false;
        raw = std::move(*existing);
    }
    // A value the reader could not give back as it was (a line break in it, too long, a
    // character the file's encoding lacks) is refused rather than stored changed.
    if (value.size() > kMaxValueLength)
        return false;
    const QByteArray updated = SettingsDocument::parse(raw).withValue(section, key, value);
    if (SettingsDocument::parse(updated).value(section, key) != std::optional<QString>(value))
        return false;
    if (updated == raw)
        return true;

    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(updated) != updated.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}
