/*
 * Emails a backup archive to support. inputsComplete checks that the email page has a support ID
 * and an issue description. readRegistration reads the business name, owner and phone from
 * RegistrationData into members. send builds the mail from those members and the page, attaches
 * the archive and handles failure. readRegistration comes before send so that the company, contact
 * and phone are filled, and each failure path of send restores the busy pointer and calls
 * EndProgram.
 */
#include "SupportEmail.h"

#include "commands/ProgramControl.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/WindowState.h"
#include "db/FileDatabase.h"
#include "mail/MailSystem.h"
#include "platform/DriveMap.h"
#include "platform/SettingsFile.h"

namespace {

// Windows line break, used in the message and mail text.
const QString kCrLf = QStringLiteral("\r\n");

// Dereferences the Result without checking it, so the caller must first make sure the read
// succeeded. An empty optional, as from a null field, gives the fallback text.
QString orFallback(const Result<std::optional<QString>>& field, const char16_t* fallback) {
    return field->has_value() ? **field : QString::fromUtf16(fallback);
}

}  // namespace

bool SupportEmail::inputsComplete() {
    // The support ID is checked before the description, so with both blank only the ID's message
    // shows and its field gets focus.
    if (m_window.supportId().isEmpty()) {
        m_user.showMessage(QStringLiteral("Support issue ID can not be blank when emailing your "
                                          "database to support. Please enter the support ID "
                                          "given to you by the support technician."),
                           QStringLiteral("Missing support ID"),
                           MessageStyle::Ok | MessageStyle::Information);
        m_window.showEmailPage(WindowState::EmailField::SupportId);
        return false;
    }
    if (m_window.issueText().isEmpty()) {
        m_user.showMessage(QStringLiteral("Support issue description can not be blank when "
                                          "emailing your database to support. Please enter a "
                                          "description of the issue you are having with your "
                                          "program."),
                           QStringLiteral("Missing support description"),
                           MessageStyle::Ok | MessageStyle::Information);
        m_window.showEmailPage(WindowState::EmailField::Issue);
        return false;
    }
    return true;
}

Result<void> SupportEmail::readRegistration(Database& database) {
    // The query is kept in the shared state's QueryText as well as being run.
    m_state.QueryText =
        QStringLiteral("SELECT DISTINCTROW RegistrationData.* From RegistrationData;");
    Result<std::unique_ptr<Recordset>> rows = database.OpenRecordset(m_state.QueryText);
    if (!rows)
        return rows.failure();
    const auto field = [&rows](const char16_t* name) {
        return (*rows)->field(QString::fromUtf16(name));
    };
    const Result<std::optional<QString>> company = field(u"RDQuenloName");
    const Result<std::optional<QString>> owner = field(u"RDQuenloOwner");
    const Result<std::optional<QString>> phone = field(u"RDPhone");
    // All three reads are checked before any member is set. A failed read therefore leaves the
    // earlier values in place and returns the first failure, in the order company, owner, phone.
    for (const auto* read : {&company, &owner, &phone}) {
        if (!*read)
            return read->failure();
    }
    m_company = orFallback(company, u"No business name listed");
    m_contact = orFallback(owner, u"No owner listed");
    m_phone = orFallback(phone, u"No phone number listed");
    return {};
}

void SupportEmail::mailFailed(const Failure& failure, const QString& archivePath,
                              BusyPointer& busy) {
    // The pointer is restored before the message so the user sees it without the busy cursor.
    busy.restore();
    m_user.showMessage(QStringLiteral("Your database was backed up to ") + archivePath +
                           QStringLiteral(", but it could not be emailed to support.") + kCrLf +
                           kCrLf + QStringLiteral("Email error ") +
                           QString::number(failure.number) + QStringLiteral(": ") +
                           failure.description,
                       QStringLiteral("Email error"), MessageStyle::Ok | MessageStyle::Exclamation);
    m_program.EndProgram();
}

void SupportEmail::send(const QString& archivePath, bool compressTicked, BusyPointer& busy) {
    Mail mail;
    mail.recipientName = QStringLiteral("Varnholt Support Team");
    mail.recipientAddress = QString::fromUtf16(kSupportAddress);
    const QString supportId = m_window.supportId();
    QString description = m_window.issueText();
    // The archive goes as it was made; what opens it must never travel with it.
    if (m_state.Key.encrypts)
        description += kCrLf + kCrLf +
                       QStringLiteral(
                           "The attached archive is encrypted (AES-256). Its passphrase "
                           "is not in this e-mail: it must reach support another way, "
                           "such as by telephone.");
    // The encryption note is already in description, so it appears in both layouts. When ticked,
    // the subject names the company and the note carries the registration details; otherwise the
    // subject is just the support ID.
    if (compressTicked) {
        mail.subject = m_company + QStringLiteral("'s database file");
        mail.note = QStringLiteral("Support ID: ") + supportId + kCrLf +
                    QStringLiteral("Company name: ") + m_company + kCrLf +
                    QStringLiteral("Contact: ") + m_contact + kCrLf + QStringLiteral("Phone: ") +
                    m_phone + kCrLf + kCrLf + description + u'\r' + u' ';
    } else {
        mail.subject = supportId;
        mail.note = description + u'\r' + u' ';
    }
    mail.attachmentName = archivePath;
    // The attachment's shown name keeps the drive-map path, while the file read is its native
    // form.
    mail.attachmentPath = m_drives.toNative(archivePath);

    const bool guarded =
        ReadSetting(QStringLiteral("Settings"), QStringLiteral("DARidu"), m_state.Settings) == u"1";
    // With the setting on, the attachment is placed at the end of the note, after the trailing
    // carriage return and space; a note of 10 characters puts it at position 10.
    if (guarded)
        mail.attachmentPosition = qint32(mail.note.size());
    const Result<void> sent = m_mail.send(mail);
    if (sent)
        return;
    // A computer without a mail system is told in order, inside the mail guard too.
    if (!guarded || sent.failure().number == MailError::NoMailSystem)
        mailFailed(sent.failure(), archivePath, busy);

    // The mail guard: any other failure ends the program.
    busy.restore();
    // A general mail failure under the guard turns the setting to 0, so the next run leaves
    // attachmentPosition unset, and the user is told to restart.
    if (sent.failure().number == MailError::Failure) {
        WriteSetting(QStringLiteral("Settings"), QStringLiteral("DARidu"), QStringLiteral("0"),
                     m_state.Settings);
        m_user.showMessage(QStringLiteral("Your email program does not contain an option to allow "
                                          "this backup procedure to dictate where to attach the "
                                          "file. We have disabled this feature in this utility to "
                                          "allow it to function properly. Please restart this "
                                          "utility and try backing up the database to email "
                                          "again."),
                           QStringLiteral("Email configuration notice"),
                           MessageStyle::Ok | MessageStyle::Information);
    }
    m_program.EndProgram();
}
