#pragma once

#include <QByteArray>
#include <QString>

// The 8-bit text of files that a Windows host writes: UTF-8 where the bytes form valid UTF-8,
// Windows-1252 for every byte that does not.
namespace LegacyText {

QString decode(QByteArrayView bytes);
bool isValidUtf8(QByteArrayView bytes);
// Characters that Windows-1252 cannot hold become '?'.
QByteArray encodeWindows1252(QStringView text);

}  // namespace LegacyText
