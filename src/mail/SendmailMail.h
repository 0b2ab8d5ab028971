#pragma once

#include "MailControls.h"

#include <QStringList>

#include <optional>

// The mail system of a Unix computer: the message is handed to `sendmail -t -i`, which every
// mail transfer agent and msmtp provide, so the utility keeps no server or password of its own.
class SendmailSession : public MailSession {
public:
    void setSessionSetting3(bool value) override { m_setting3 = value; }
    Result<void> SignOn() override;
    qint32 SessionId() const override { return m_id; }
    Result<void> SignOff() override;

    // The submission program; empty when the system has none.
    static QString sendmailProgram();

private:
    bool m_setting3 = false;
    qint32 m_id = 0;
};

// A MIME message: the note as a text part, the archive as a base64 attachment.
class SendmailMessage : public MailMessage {
public:
    void setSessionId(qint32 id) override { m_sessionId = id; }
    Result<void> Compose() override;
    void setRecipientName(const QString& name) override { m_recipientName = name; }
    void setRecipientAddress(const QString& address) override { m_recipientAddress = address; }
    void setSubject(const QString& subject) override { m_subject = subject; }
    void setNoteText(const QString& text) override { m_note = text; }
    QString NoteText() const override { return m_note; }
    Result<void> setAttachmentPosition(qint32 position) override;
    void setAttachmentSetting11(qint16 value) override { m_setting11 = value; }
    void setAttachmentName(const QString& name) override { m_attachmentName = name; }
    void setAttachmentPath(const QString& path) override { m_attachmentPath = path; }
    Result<void> Send() override;

    // The whole message as it goes to the mail system.
    Result<QByteArray> render() const;

private:
    Result<void> writeTo(struct _GMimeStream* out) const;

    qint32 m_sessionId = 0;
    QString m_recipientName;
    QString m_recipientAddress;
    QString m_subject;
    QString m_note;
    std::optional<qint32> m_position;
    qint16 m_setting11 = 0;
    QString m_attachmentName;
    QString m_attachmentPath;
};
