#pragma once

#include "platform/Failure.h"

#include <QString>

// Error numbers of the mail layer, as the host platform's mail controls numbered them.
namespace MailError {
constexpr int Failure = 32002;             // unspecified failure, and a refused attachment position
constexpr int NoMailSystem = 32003;        // no mail submission program to sign on to
constexpr int AttachmentNotFound = 32011;  // the file to attach is not there
constexpr int AttachmentUnreadable = 32012;
constexpr int NotSent = 32023;  // the mail system did not take the message
}  // namespace MailError

// A session with the system's mail submission program.
class MailSession {
public:
    virtual ~MailSession() = default;
    virtual void setSessionSetting3(bool value) = 0;
    virtual Result<void> SignOn() = 0;
    virtual qint32 SessionId() const = 0;
    virtual Result<void> SignOff() = 0;
};

// One outgoing message: a recipient, a subject, a note and one attachment.
class MailMessage {
public:
    virtual ~MailMessage() = default;
    virtual void setSessionId(qint32 id) = 0;
    virtual Result<void> Compose() = 0;
    virtual void setRecipientName(const QString& name) = 0;
    virtual void setRecipientAddress(const QString& address) = 0;
    virtual void setSubject(const QString& subject) = 0;
    virtual void setNoteText(const QString& text) = 0;
    virtual QString NoteText() const = 0;
    // Where in the note the attachment stands, 0 to the note's length.
    virtual Result<void> setAttachmentPosition(qint32 position) = 0;
    virtual void setAttachmentSetting11(qint16 value) = 0;
    virtual void setAttachmentName(const QString& name) = 0;
    virtual void setAttachmentPath(const QString& path) = 0;
    virtual Result<void> Send() = 0;
};
