#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Readable failures for Qt strings in GoogleTest output.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << b.toStdString() << '"';
}
