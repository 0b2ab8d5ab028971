#pragma once

#include "platform/Failure.h"

#include <QString>
#include <QStringList>

#include <optional>

// Error numbers of the mail layer, as the host platform's mail system numbered them.
namespace MailError {
constexpr int Failure = 32002;             // unspecified failure, and a refused attachment position
constexpr int NoMailSystem = 32003;        // no mail submission program on this computer
constexpr int AttachmentNotFound = 32011;  // the file to attach is not there
constexpr int AttachmentUnreadable = 32012;
constexpr int NotSent = 32023;  // the mail system did not take the message
}  // namespace MailError

// One outgoing message: a recipient, a subject, a note and one attached file, or none.
struct Mail {
    QString recipientName;
    QString recipientAddress;
    QString subject;
    QString note;
    QString attachmentName;  // as the user knows the file; the attachment takes its bare name
    QString attachmentPath;  // where the file lies; empty: the note alone
    // Where in the note the attachment stands, 0 to the note's length; none: after the note.
    std::optional<qint32> attachmentPosition = std::nullopt;
    // Further addresses the message goes to, beside the recipient.
    QStringList moreRecipients = {};
    // Who it is from; empty: whoever the mail system takes the sending user for.
    QString fromAddress = {};
};

// The computer's mail system.
class MailSystem {
public:
    virtual ~MailSystem() = default;
    virtual Result<void> send(const Mail& mail) = 0;
};
