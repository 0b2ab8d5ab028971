#pragma once

#include "SupportMail.h"

class DriveMap;
class MailSystem;
class ProgramControl;
class UserInterface;
class WindowState;
struct SharedState;

// The support mailbox the archive goes to.
inline constexpr char16_t kSupportAddress[] = u"support@varnholt.example";

// The support e-mail of a file-database backup: the inputs, the registration record, and the
// archive sent to the support desk through the system's mail.
class SupportEmail : public SupportMail {
public:
    SupportEmail(SharedState& state, WindowState& window, UserInterface& user,
                 const ProgramControl& program, const DriveMap& drives, MailSystem& mail)
        : m_state(state),
          m_window(window),
          m_user(user),
          m_program(program),
          m_drives(drives),
          m_mail(mail) {}

    bool inputsComplete() override;
    Result<void> readRegistration(Database& database) override;
    void send(const QString& archivePath, bool compressTicked, BusyPointer& busy) override;

    const QString& companyName() const { return m_company; }
    const QString& contact() const { return m_contact; }
    const QString& phone() const { return m_phone; }

private:
    [[noreturn]] void mailFailed(const Failure& failure, const QString& archivePath,
                                 BusyPointer& busy);

    SharedState& m_state;
    WindowState& m_window;
    UserInterface& m_user;
    const ProgramControl& m_program;
    const DriveMap& m_drives;
    MailSystem& m_mail;
    QString m_company;
    QString m_contact;
    QString m_phone;
};
