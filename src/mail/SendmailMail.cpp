/*
 * Builds a MIME message from a Mail with GMime and hands it to the system's sendmail program.
 * writeMessage is the shared builder: it checks the attachment, sets the headers through
 * addressed, makes each text part with textPart and writes the whole message to a GMime stream.
 * send writes that stream to a temporary file and feeds the file to `sendmail -t -i`, while render
 * writes it to memory instead. initialiseMime runs before any message is built, and GPtr releases
 * every GMime object on each return path.
 */
#include "SendmailMail.h"

#include "platform/ChildProcess.h"
#include "platform/FileNames.h"
#include "platform/OwnFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <gmime/gmime.h>

#include <unistd.h>
#include <mutex>

namespace {

// Long enough for a large archive to reach a slow mail system.
constexpr int kSendTimeoutMs = 10 * 60 * 1000;

void initialiseMime() {
    // std::call_once makes g_mime_init run once in the process, even when several threads send at
    // the same time.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
struct Unref {
    // A null pointer is skipped, so a GPtr that holds nothing can still be destroyed.
    void operator()(T* object) const {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

Failure mailFailure(int number, const QString& text) {
    return {number, text};
}

GMimeObject* textPart(const QString& text) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype("plain");
    g_mime_text_part_set_charset(part, "utf-8");
    const QByteArray bytes = text.toUtf8();
    GPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    GPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(part), content.get());
    // Quoted-printable keeps a note readable in a mail program's preview and to grep on a
    // mailbox; a note with CR in it (CR LF breaks, a lone CR) goes as base64, which alone keeps
    // its bytes as they are.
    g_mime_part_set_content_encoding(GMIME_PART(part),
                                     bytes.contains('\r') ? GMIME_CONTENT_ENCODING_BASE64
                                                          : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return GMIME_OBJECT(part);
}

// The message, written to a stream as it goes to the mail system.
// The recipients and the subject of a message.
void addressed(GMimeMessage* message, const Mail& mail) {
    // The recipient's name may be empty; each further recipient is added as a bare address, also
    // under To.
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO,
                               mail.recipientName.toUtf8().constData(),
                               mail.recipientAddress.toUtf8().constData());
    for (const QString& address : mail.moreRecipients)
        g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO, "",
                                   address.toUtf8().constData());
    if (!mail.fromAddress.isEmpty())
        g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_FROM, "",
                                   mail.fromAddress.toUtf8().constData());
    // Giving the charset lets GMime encode a non-ASCII subject for the header.
    g_mime_message_set_subject(message, mail.subject.toUtf8().constData(), "utf-8");
}

// A message of the note alone.
Result<void> writeNote(const Mail& mail, GMimeStream* out) {
    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    addressed(message.get(), mail);
    // The temporary GPtr drops its reference straight after the call, leaving the message to keep
    // the part alive.
    g_mime_message_set_mime_part(message.get(), GPtr<GMimeObject>(textPart(mail.note)).get());
    if (g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), nullptr, out) < 0 ||
        g_mime_stream_flush(out) < 0)
        return mailFailure(MailError::Failure, QStringLiteral("The message could not be built."));
    return {};
}

Result<void> writeMessage(const Mail& mail, GMimeStream* out) {
    initialiseMime();
    // Only when both the path and the name are empty does the note go alone; a name with no path
    // goes on and fails the file check below.
    if (mail.attachmentPath.isEmpty() && mail.attachmentName.isEmpty())
        return writeNote(mail, out);
    // With no position the attachment goes after the whole note: for the note "Hello world" that
    // is 11. Any value outside 0 to 11 is refused with MailError::Failure.
    const qint32 at = mail.attachmentPosition.value_or(qint32(mail.note.size()));
    if (at < 0 || at > mail.note.size())
        return mailFailure(MailError::Failure,
                           QStringLiteral("The attachment position %1 lies outside the message "
                                          "text.")
                               .arg(at));
    if (!QFileInfo(mail.attachmentPath).isFile())
        return mailFailure(
            MailError::AttachmentNotFound,
            QStringLiteral("The file to attach was not found: %1").arg(mail.attachmentPath));
    QFile file(mail.attachmentPath);
    if (!file.open(QIODevice::ReadOnly))
        return mailFailure(
            MailError::AttachmentUnreadable,
            QStringLiteral("The file to attach cannot be read: %1").arg(mail.attachmentPath));

    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    addressed(message.get(), mail);

    GPtr<GMimePart> attachment(g_mime_part_new_with_type("application", "zip"));
    // The name is set on the part and again as the disposition's filename parameter, so that both
    // headers carry it.
    const QByteArray name = FileNames::bareName(mail.attachmentName).toUtf8();
    g_mime_part_set_filename(attachment.get(), name.constData());
    g_mime_object_set_content_disposition_parameter(GMIME_OBJECT(attachment.get()), "filename",
                                                    name.constData());
    // The archive is read while the message is written, not loaded whole.
    const int attached = DuplicateDescriptor(file.handle());
    // A negative descriptor is reported like a file that cannot be opened.
    if (attached < 0)
        return mailFailure(
            MailError::AttachmentUnreadable,
            QStringLiteral("The file to attach cannot be read: %1").arg(mail.attachmentPath));
    GPtr<GMimeStream> data(g_mime_stream_fs_new(attached));
    GPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(data.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(attachment.get(), content.get());
    // Base64 carries the file's bytes unchanged, whatever they are.
    g_mime_part_set_content_encoding(attachment.get(), GMIME_CONTENT_ENCODING_BASE64);

    // The attachment stands where the position says; without one, after the note.
    GPtr<GMimeMultipart> body(g_mime_multipart_new_with_subtype("mixed"));
    // For the note "Hello world" at 5, the parts are "Hello", the attachment, then " world". At 0
    // the attachment comes first, followed by the whole note. At 11 the attachment comes after the
    // whole note. An empty note still gets an empty text part before the attachment.
    if (at > 0 || mail.note.isEmpty())
        g_mime_multipart_add(body.get(), GPtr<GMimeObject>(textPart(mail.note.left(at))).get());
    // The multipart takes its own reference, so the attachment stays in the message when its GPtr
    // is released.
    g_mime_multipart_add(body.get(), GMIME_OBJECT(attachment.get()));
    if (at < mail.note.size())
        g_mime_multipart_add(body.get(), GPtr<GMimeObject>(textPart(mail.note.mid(at))).get());
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(body.get()));

    // The file is read while the message is written, so a read error on it shows up here as a
    // failed write.
    if (g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), nullptr, out) < 0 ||
        g_mime_stream_flush(out) < 0)
        return mailFailure(MailError::Failure, QStringLiteral("The message could not be built."));
    return {};
}

}  // namespace

// Gives the first sendmail found, or an empty string when neither search finds one.
QString SendmailMail::sendmailProgram() {
    // The PATH first, then where mail transfer agents put it, which is often outside the PATH.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("sendmail"));
    if (!onPath.isEmpty())
        return onPath;
    return QStandardPaths::findExecutable(
        QStringLiteral("sendmail"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/lib"), QStringLiteral("/sbin")});
}

// Builds the same bytes that send would pass to sendmail, but holds the whole message, attachment
// included, in memory.
Result<QByteArray> SendmailMail::render(const Mail& mail) {
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    if (Result<void> written = writeMessage(mail, out.get()); !written)
        return written.failure();
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    // The memory stream owns the byte array, so its contents are copied into a QByteArray before
    // the stream is released.
    return QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
}

Result<void> SendmailMail::send(const Mail& mail) {
    const QString program = sendmailProgram();
    if (program.isEmpty())
        return mailFailure(MailError::NoMailSystem,
                           QStringLiteral("There is no mail system on this computer: the program "
                                          "sendmail was not found."));
    // The message goes through a file, so that a large archive is never held in memory whole.
    QTemporaryFile spool;
    if (!spool.open())
        return mailFailure(MailError::Failure, QStringLiteral("No room to build the message."));
    {
        const int spooled = DuplicateDescriptor(spool.handle());
        if (spooled < 0)
            return mailFailure(MailError::Failure, QStringLiteral("No room to build the message."));
        GPtr<GMimeStream> out(g_mime_stream_fs_new(spooled));
        if (Result<void> written = writeMessage(mail, out.get()); !written)
            return written.failure();
    }

    QProcess sendmail;
    InheritStandardStreamsOnly(sendmail);
    // Merging the channels lets the readAll below pick up sendmail's error output along with its
    // standard output.
    sendmail.setProcessChannelMode(QProcess::MergedChannels);
    // spool stays alive until send returns, so the file is still there while sendmail reads it.
    sendmail.setStandardInputFile(spool.fileName());
    // -t takes the recipients from the To header written by addressed. -i stops a line holding a
    // lone dot from ending the message early.
    sendmail.start(program, {QStringLiteral("-t"), QStringLiteral("-i")});
    if (!sendmail.waitForStarted())
        return mailFailure(MailError::NoMailSystem,
                           QStringLiteral("The mail system could not be started: %1").arg(program));
    // After the timeout the process is killed and then waited for, so it has ended before send
    // returns.
    if (!sendmail.waitForFinished(kSendTimeoutMs)) {
        sendmail.kill();
        sendmail.waitForFinished();
        return mailFailure(MailError::NotSent, QStringLiteral("The mail system did not answer."));
    }
    // A crash counts as a failure even if its exit code reads 0.
    if (sendmail.exitStatus() != QProcess::NormalExit || sendmail.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(sendmail.readAll()).trimmed();
        return mailFailure(
            MailError::NotSent,
            QStringLiteral("The mail system did not take the message (exit code "
                           "%1)%2")
                .arg(sendmail.exitCode())
                .arg(said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + said));
    }
    return {};
}
