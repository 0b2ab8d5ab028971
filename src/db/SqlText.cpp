/*
 * Turns outside text into SQL and connection-string pieces that each stay a single token, and
 * compares the server's reported name with this computer's name.
 */
#include "SqlText.h"

namespace SqlText {

QString literal(const QString& text) {
    // replace works in place, so the const argument is copied first: O'Neil becomes 'O''Neil'.
    return u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
}

QString identifier(const QString& name) {
    return u'[' + QString(name).replace(u']', QStringLiteral("]]")) + u']';
}

}  // namespace SqlText

bool IsThisComputerTheServer(const std::optional<QString>& reportedName,
                             const QString& computerName) {
    if (!reportedName)
        return false;
    const QString computer = computerName.toUpper().trimmed();
    return !computer.isEmpty() && reportedName->toUpper().trimmed().contains(computer);
}

QString SqlConnectionString(const QString& server) {
    QString value = server;
    // For example, a;b}c becomes {a;b}}c}, while a value without these characters goes in
    // unchanged.
    if (value.contains(u';') || value.contains(u'{') || value.contains(u'}'))
        value = u'{' + value.replace(u'}', QStringLiteral("}}")) + u'}';
    return QStringLiteral("Driver={SQL Server};Server=") + value +
           QStringLiteral(";Database=master;Trusted=yes");
}
