/*
 * Reads how archives are sealed from the [Backup] section into an ArchiveKey, and turns a refused
 * passphrase file into a settings-error message. The message names the file, the section and the
 * place the setting came from.
 */
#include "ArchiveKey.h"

#include "platform/SettingsFile.h"

namespace {

const QString kSection = QStringLiteral("Backup");

}  // namespace

ArchiveKey ReadArchiveKey(const HostSettings& settings, ArchiveKey::Read read) {
    ArchiveKey key;
    // Encrypt counts only when, trimmed, it equals AES-256 in any case: "aes-256 " encrypts, while
    // "AES256" or an empty value does not.
    key.encrypts = ReadSetting(kSection, QStringLiteral("Encrypt"), settings)
                       .trimmed()
                       .compare(QStringLiteral("AES-256"), Qt::CaseInsensitive) == 0;
    key.file = ReadSetting(kSection, QStringLiteral("PassphraseFile"), settings).trimmed();
    // With no file named, or with only the settings asked for, passphrase stays empty and refused
    // unset, so UnusablePassphraseFile then returns nothing.
    if (key.file.isEmpty() || read == ArchiveKey::Read::SettingsAlone)
        return key;
    PassphraseFileRead passphrase = ReadPassphraseFile(key.file);
    key.passphrase = std::move(passphrase.passphrase);
    key.refused = std::move(passphrase.refused);
    return key;
}

std::optional<QString> UnusablePassphraseFile(const ArchiveKey& key, const HostSettings& settings) {
    if (!key.refused)
        return std::nullopt;
    QString text = QStringLiteral("PassphraseFile=%1 in [%2] of %3 cannot be used: %4.")
                       .arg(key.file, kSection, settings.sourceOf(kSection, QStringLiteral("PassphraseFile")), key.refused->why);
    // The command hint is added only where the refusal carries one.
    if (!key.refused->fix.isEmpty())
        text += QStringLiteral(" Run: %1").arg(key.refused->fix);
    return text;
}
