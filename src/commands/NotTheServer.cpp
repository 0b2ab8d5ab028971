/*
 * Shows the critical, OK-only message for a SQL Server command that is started on a computer other
 * than the server.
 */
#include "NotTheServer.h"

#include "UserInterface.h"

void TellNotTheServer(UserInterface& user) {
    user.showMessage(QStringLiteral("Varnholt is using a SQL Server database. Backup of this "
                                    "Varnholt database can only be done from the server."),
                     QStringLiteral("SQL version detected and computer is not the server!"),
                     MessageStyle::Ok | MessageStyle::Critical);
}
