#pragma once

#include "MailSystem.h"

#include <QByteArray>

// The mail system of a Unix computer: the message is handed to `sendmail -t -i`, which every
// mail transfer agent and msmtp provide, so the utility keeps no server or password of its own.
class SendmailMail : public MailSystem {
public:
    Result<void> send(const Mail& mail) override;

    // The whole message as it goes to the mail system: the note as text, the file as a base64
    // attachment.
    static Result<QByteArray> render(const Mail& mail);
    // The submission program; empty when the system has none.
    static QString sendmailProgram();
};
