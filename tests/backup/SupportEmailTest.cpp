/*
 * Tests the support-email step of a backup, mostly by running BackupCommand over a SupportEmail
 * through the CommandHost fixture, and the rest by calling SupportEmail or SendmailMail directly.
 * FaultyMail keeps SendmailMail's rendering but can fail the attachment position or the hand-off,
 * which a real mail system cannot be made to do. Answers to boxes are queued on the ScriptedUser
 * in the order the boxes appear, and each test then compares the boxes shown, the settings file,
 * drive E and what was sent. The end-to-end tests send over msmtp into a MailSink and read the
 * result back with parse().
 */
#include "backup/SupportEmail.h"

#include "backup/BackupCommand.h"
#include "mail/SendmailMail.h"
#include "platform/SettingsFile.h"
#include "support/CommandHost.h"
#include "support/MailSink.h"
#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// Shown whenever the support ID is empty, whatever the description holds, since the ID is checked
// first.
const ShownMessage kMissingId{
    u"Support issue ID can not be blank when emailing your database to support. Please enter the "
    u"support ID given to you by the support technician."_s,
    u"Missing support ID"_s, 64};
// Shown only once the ID is present and the description is empty.
const ShownMessage kMissingDescription{
    u"Support issue description can not be blank when emailing your database to support. Please "
    u"enter a description of the issue you are having with your program."_s,
    u"Missing support description"_s, 64};
// The last box of a backup whose mail was handed over.
const ShownMessage kEmailed{
    u"Database backed up and emailed successfully. You may now start Varnholt. The Varnholt "
    u"Support Team will be contacting you if necessary."_s,
    u"Success!"_s, 64};
// Shown when the mail system refuses an attachment position; the test expects DARidu to be written
// as 0 along with it.
const ShownMessage kConfigurationNotice{
    u"Your email program does not contain an option to allow this backup procedure to dictate "
    u"where to attach the file. We have disabled this feature in this utility to allow it to "
    u"function properly. Please restart this utility and try backing up the database to email "
    u"again."_s,
    u"Email configuration notice"_s, 64};

// The real mail system's message, with the faults of a mail system that cannot be caused here.
struct FaultyMail : SendmailMail {
    // Checked before rendering and only when the mail names a position, so a refusal here leaves
    // sent at 0.
    std::optional<Failure> positionFails;
    // Returned only after a successful render has been counted, so a failed hand-off still shows
    // sent == 1.
    std::optional<Failure> sendFails;
    // Counts messages that rendered and reached the hand-off, whether or not sendFails then
    // refuses them.
    int sent = 0;
    Result<void> send(const Mail& mail) override {
        if (mail.attachmentPosition && positionFails)
            return *positionFails;
        if (Result<QByteArray> rendered = render(mail); !rendered)
            return rendered.failure();
        ++sent;
        if (sendFails)
            return *sendFails;
        return {};
    }
};

// What a mail program makes of a received message.
struct Received {
    // Empty when the To header is missing, because the JSON then holds null and field() finds no
    // string.
    QString to;
    QString subject;
    QByteArray body;
    QString attachmentName;
    // Bytes of the first entry of the zip attachment, as the script writes it to the scratch
    // folder.
    QByteArray database;  // the attachment, unzipped
    // One "text" or "attachment" per non-multipart part, in the order email.walk visits them.
    QStringList order;    // the parts, in order
};

// Lets Python's email package decode the raw message and print one JSON line, then picks fields
// out of that line by plain text search instead of a JSON parser.
Received parse(const QString& path, const QString& scratch) {
    // The assert on testzip makes the script exit non-zero on a damaged archive, which the
    // exit-code check below reports. Text bodies are base64-encoded so that their CR and LF bytes
    // survive the JSON.
    const QString script =
        u"import email, sys, zipfile, io, json, base64\n"
        u"m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
        u"out = {'to': m['To'], 'subject': str(m['Subject']), 'body': '', 'order': []}\n"
        u"for part in m.walk():\n"
        u"    if part.is_multipart():\n"
        u"        continue\n"
        u"    data = part.get_payload(decode=True)\n"
        u"    if part.get_filename():\n"
        u"        out['order'].append('attachment')\n"
        u"        out['name'] = part.get_filename()\n"
        u"        z = zipfile.ZipFile(io.BytesIO(data))\n"
        u"        assert z.testzip() is None\n"
        u"        open(sys.argv[2], 'wb').write(z.read(z.namelist()[0]))\n"
        u"    else:\n"
        u"        out['order'].append('text')\n"
        u"        out['body'] += base64.b64encode(data).decode()\n"
        u"print(json.dumps(out))\n"_s;
    // Fixed name in the scratch folder, so each call overwrites the previous call's file.
    const QString unzipped = scratch + u"/received.mdb"_s;
    const TestData::ToolRun run =
        TestData::runTool(u"python3"_s, {u"-c"_s, script, path, unzipped});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // Only the last line is taken as JSON, so any earlier output lines are ignored.
    const QList<QByteArray> lines = run.output.trimmed().split('\n');
    const QByteArray json = lines.last();
    Received r;
    // Finds `"key": "` (json.dumps separates with ": ") and reads up to the next quote. A value
    // holding an escaped quote would be cut there, but the base64 body never holds one. For a key
    // that is absent or not a string, it returns empty.
    const auto field = [&json](const char* key) {
        const QByteArray marker = QByteArray("\"") + key + "\": \"";
        const qsizetype at = json.indexOf(marker);
        if (at < 0)
            return QByteArray();
        const qsizetype from = at + marker.size();
        return json.mid(from, json.indexOf('"', from) - from);
    };
    r.to = QString::fromUtf8(field("to"));
    r.subject = QString::fromUtf8(field("subject"));
    r.body = QByteArray::fromBase64(field("body"));
    r.attachmentName = QString::fromUtf8(field("name"));
    r.database = TempHost::readFile(unzipped);
    // 10 is the length of `"order": [`. For `"order": ["text", "attachment"]` the slice is
    // `"text", "attachment"`, which splitting, trimming and dropping quotes turns into text,
    // attachment.
    const qsizetype order = json.indexOf("\"order\": [");
    for (const QByteArray& item :
         json.mid(order + 10, json.indexOf(']', order) - order - 10).split(','))
        r.order.append(QString::fromUtf8(item.trimmed()).remove(u'"'));
    return r;
}

// Fixture whose window asks for an e-mailed backup with an ID and a two-line issue; tests change
// m_window before calling backup().
class SupportEmailTest : public CommandHost {
public:
    SupportEmailTest() {
        m_window.email = true;
        m_window.support = u"SR-1234"_s;
        m_window.issue = u"Invoices will not print\r\nsince Monday"_s;
    }

    // Every test in the suite stops here if the private sendmail is unavailable.
    void SetUp() override {
        ASSERT_TRUE(m_sendmail.ready()) << "msmtp is one of the test packages";
    }

    // A fresh SupportEmail and command on each call, over the fixture's shared state, so tests can
    // run backup() more than once. The result is run()'s.
    bool backup(MailSystem& system) {
        SupportEmail mail(m_state, m_window, m_user, m_program, m_drives, system);
        BackupCommand command(m_context, mail, nullptr);
        return run([&] { command.run(); });
    }

    PrivateSendmail m_sendmail;
};

// The ID is checked before the description, and each failure shows its box, opens the email page
// and focuses the missing field.
TEST_F(SupportEmailTest, MissingInputsAreAskedForBeforeAnything) {
    const struct {
        QString id, issue;
        ShownMessage box;
        WindowState::EmailField focus;
    } cases[] = {
        {QString(), QString(), kMissingId, WindowState::EmailField::SupportId},
        {QString(), u"text"_s, kMissingId, WindowState::EmailField::SupportId},
        {u"SR-1"_s, QString(), kMissingDescription, WindowState::EmailField::Issue},
    };
    for (const auto& c : cases) {
        ScriptedUser user;
        WindowStub window;
        window.email = true;
        window.support = c.id;
        window.issue = c.issue;
        SendmailMail message;
        SupportEmail mail(m_state, window, user, m_program, m_drives, message);
        // Queued for the one box inputsComplete() is expected to show.
        user.setNextAnswer(Answer::Ok);
        EXPECT_FALSE(mail.inputsComplete());
        EXPECT_EQ(user.shown(), QList<ShownMessage>{c.box});
        EXPECT_TRUE(window.emailPageShown);
        EXPECT_EQ(window.focused, c.focus);
    }
    // Blanks are text.
    WindowStub blanks;
    blanks.support = u"  "_s;
    blanks.issue = u" "_s;
    SendmailMail message;
    ScriptedUser user;
    EXPECT_TRUE(SupportEmail(m_state, blanks, user, m_program, m_drives, message).inputsComplete());

    // Through the command: the confirmation is never reached, and nothing changes.
    m_window.support.clear();
    m_user.setNextAnswer(Answer::Ok);
    EXPECT_FALSE(backup(message));
    EXPECT_EQ(m_user.shown(), QList<ShownMessage>{kMissingId});
    EXPECT_TRUE(entries(driveE()).isEmpty());
}

// Each missing field gets its own placeholder while the others keep their values. An empty name,
// as opposed to a missing one, stays empty.
TEST_F(SupportEmailTest, RegistrationFieldsFallBackOneByOne) {
    const struct {
        std::optional<QString> name, owner, phone;
        QStringList expected;
    } cases[] = {
        {u"Acme"_s, u"Jo"_s, u"1"_s, {u"Acme"_s, u"Jo"_s, u"1"_s}},
        {u"Acme"_s, std::nullopt, u"1"_s, {u"Acme"_s, u"No owner listed"_s, u"1"_s}},
        {std::nullopt,
         std::nullopt,
         std::nullopt,
         {u"No business name listed"_s, u"No owner listed"_s, u"No phone number listed"_s}},
        {u""_s, u"Jo"_s, std::nullopt, {u""_s, u"Jo"_s, u"No phone number listed"_s}},
    };
    SqliteEngine engine;
    for (const auto& c : cases) {
        // Removed first so each case's registration is the only one in a new file.
        const QString path = m_host.folder() + u"/reg.mdb"_s;
        QFile::remove(path);
        SampleDatabase::create(path, 10, c.name, c.owner, c.phone);
        Result<std::unique_ptr<Database>> db = engine.OpenDatabase(path, true, false);
        ASSERT_TRUE(db.ok());
        SendmailMail message;
        SupportEmail mail(m_state, m_window, m_user, m_program, m_drives, message);
        ASSERT_TRUE(mail.readRegistration(**db).ok());
        EXPECT_EQ((QStringList{mail.companyName(), mail.contact(), mail.phone()}), c.expected);
        // The fixture state records the query text readRegistration issued.
        EXPECT_EQ(m_state.QueryText,
                  u"SELECT DISTINCTROW RegistrationData.* From RegistrationData;"_s);
    }
}

// An empty RegistrationData table is reported as database error 3021. The backup still returns
// true, but nothing is sent.
TEST_F(SupportEmailTest, RegistrationTableWithoutARecordIsADatabaseError) {
    SampleDatabase::execute(database(), u"DELETE FROM RegistrationData"_s);
    FaultyMail message;
    // Yes answers the backup question; Ok closes the error box.
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    EXPECT_TRUE(backup(message));
    const QList<ShownMessage> expected = {Boxes::backupQuestion(u"E"_s),
                                          Boxes::databaseError(3021, u"No current record."_s)};
    EXPECT_EQ(m_user.shown(), expected);
    EXPECT_EQ(message.sent, 0);
}

// With DARidu=1 in the settings, a refused position shows the notice, sets DARidu to 0 and leaves
// DARiduDrive at C. The archive already made stays on drive E.
TEST_F(SupportEmailTest, PositionRefusedWritesTheSettingAndEnds) {
    m_host.writeSettings(m_host.settingsBytes() + "DARidu=1\r\n");
    FaultyMail message;
    message.positionFails = Failure{32002, u"not supported"_s};
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    EXPECT_TRUE(backup(message));
    EXPECT_EQ(m_user.shown(),
              (QList<ShownMessage>{Boxes::backupQuestion(u"E"_s), kConfigurationNotice}));
    EXPECT_EQ(
        ReadSetting(u"Settings"_s, u"DARidu"_s, HostSettings::readOrEmpty(m_host.settingsFile())),
        u"0"_s);
    EXPECT_EQ(ReadSetting(u"Settings"_s, u"DARiduDrive"_s,
                          HostSettings::readOrEmpty(m_host.settingsFile())),
              u"C"_s);
    EXPECT_EQ(message.sent, 0);
    EXPECT_FALSE(m_user.busy());
    EXPECT_EQ(entries(driveE()), QStringList{u"VH612042026.zip"_s});  // the archive stays

    // The next run leaves the placement to the mail system.
    m_user = ScriptedUser();
    message.positionFails.reset();
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    EXPECT_TRUE(backup(message));
    EXPECT_EQ(m_user.shown().last(), kEmailed);
    EXPECT_EQ(message.sent, 1);
}

// With DARidu=1, a failed hand-off ends with no box after the question, so only one answer is
// queued, and DARidu stays 1.
TEST_F(SupportEmailTest, FailedSendingNeverShowsSuccess) {
    // Inside the mail guard: the program ends without a word, as the guard does.
    m_host.writeSettings(m_host.settingsBytes() + "DARidu=1\r\n");
    FaultyMail guarded;
    guarded.sendFails = Failure{32023, u"The mail system did not take the message."_s};
    m_user.setNextAnswer(Answer::Yes);
    EXPECT_TRUE(backup(guarded));
    EXPECT_EQ(m_user.shown(), QList<ShownMessage>{Boxes::backupQuestion(u"E"_s)});
    EXPECT_EQ(
        ReadSetting(u"Settings"_s, u"DARidu"_s, HostSettings::readOrEmpty(m_host.settingsFile())),
        u"1"_s);

    // Outside it: the user is told what failed, and where the archive is.
    writeSettings(u"C"_s, u"VH6\\DATA"_s, u"WQUENLO.MDB"_s);
    QDir(driveE()).removeRecursively();
    QDir().mkpath(driveE());
    m_user = ScriptedUser();
    FaultyMail unguarded;
    unguarded.sendFails = Failure{32023, u"The mail system did not take the message."_s};
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    EXPECT_TRUE(backup(unguarded));
    const QList<ShownMessage> expected = {
        Boxes::backupQuestion(u"E"_s),
        {u"Your database was backed up to E:\\VH612042026.zip, but it could not be emailed to "
         u"support.\r\n\r\nEmail error 32023: The mail system did not take the message."_s,
         u"Email error"_s, 48}};
    EXPECT_EQ(m_user.shown(), expected);
    EXPECT_FALSE(m_user.busy());
    // DARiduDrive stays C when sending fails; the successful run in ArchiveArrivesAtTheSupportDesk
    // sets it to E.
    EXPECT_EQ(ReadSetting(u"Settings"_s, u"DARiduDrive"_s,
                          HostSettings::readOrEmpty(m_host.settingsFile())),
              u"C"_s);
    EXPECT_EQ(entries(driveE()), QStringList{u"VH612042026.zip"_s});
}

// No mail, and no word of a backup, when there is no archive; inside the mail guard too.
TEST_F(SupportEmailTest, NothingIsSentForAnArchiveThatFailed) {
    // The same run without and with DARidu=1 in the settings.
    for (const QByteArray& guard : {QByteArray(), QByteArray("DARidu=1\r\n")}) {
        SCOPED_TRACE(guard.isEmpty() ? "outside the mail guard" : "inside the mail guard");
        writeSettings(u"C"_s, u"VH6\\DATA"_s, u"WQUENLO.MDB"_s);
        m_host.writeSettings(m_host.settingsBytes() + guard);
        m_window.drive = u"Q"_s;  // a drive that does not exist
        m_user = ScriptedUser();
        m_user.setNextAnswer(Answer::Yes);
        m_user.setNextAnswer(Answer::Ok);
        FaultyMail message;
        // No archive, so backup() is false and sent stays 0 in both modes; only the question and
        // the zip error appear.
        EXPECT_FALSE(backup(message));
        EXPECT_EQ(message.sent, 0);
        const QList<ShownMessage> expected = {
            Boxes::backupQuestion(u"Q"_s),
            Boxes::zipError(
                u"Error 503: The zip file could not be created to the specified drive. Please set "
                u"the destination to a local, writable drive. If this is your local hard drive, "
                u"make sure you have permissions to write to that drive. If it is a removeable "
                u"drive, make sure you have the permissions to write to it, and that the drive is "
                u"valid and working properly."_s)};
        EXPECT_EQ(m_user.shown(), expected);
        EXPECT_FALSE(m_user.busy());
        EXPECT_EQ(ReadSetting(u"Settings"_s, u"DARiduDrive"_s,
                              HostSettings::readOrEmpty(m_host.settingsFile())),
                  u"C"_s);
    }
}

// Points HOME at an empty folder so msmtp finds no user configuration, and skips if a system-wide
// one would let delivery succeed.
TEST_F(SupportEmailTest, MailSystemThatRefusesIsToldInOrder) {
    // msmtp without any configuration: the real sendmail, refusing the message.
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    if (QFile::exists(u"/etc/msmtprc"_s))
        GTEST_SKIP() << "a system-wide msmtp configuration would deliver the message";
    SendmailMail message;
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    EXPECT_TRUE(backup(message));
    // Restored after backup(); the EXPECT checks above do not stop the test before this line.
    qputenv("HOME", oldHome);
    ASSERT_EQ(m_user.shown().size(), 2);
    const ShownMessage& told = m_user.shown()[1];
    EXPECT_EQ(told.title, u"Email error"_s);
    EXPECT_EQ(told.style, 48);
    // Only the start is compared, since the text goes on with the exit code msmtp happened to
    // return.
    EXPECT_TRUE(told.text.startsWith(
        u"Your database was backed up to E:\\VH612042026.zip, but it could not be emailed to "
        u"support.\r\n\r\nEmail error 32023: The mail system did not take the message (exit "
        u"code "_s))
        << told.text.toStdString();
    EXPECT_EQ(ReadSetting(u"Settings"_s, u"DARiduDrive"_s,
                          HostSettings::readOrEmpty(m_host.settingsFile())),
              u"C"_s);
}

// The whole way: a backup with e-mail, over msmtp and SMTP, into a local sink.
TEST_F(SupportEmailTest, ArchiveArrivesAtTheSupportDesk) {
    MailSink sink;
    ASSERT_TRUE(sink.ready());
    // Run with and without compaction; each pass clears the sink and drive E so exactly one
    // message and one archive are checked.
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "with compaction" : "without");
        for (const QString& old : sink.messages())
            QFile::remove(old);
        QDir(driveE()).removeRecursively();
        QDir().mkpath(driveE());
        m_window.compress = compress;
        m_user = ScriptedUser();
        m_user.setNextAnswer(Answer::Yes);
        m_user.setNextAnswer(Answer::Ok);
        SendmailMail message;
        EXPECT_TRUE(backup(message));
        EXPECT_EQ(m_user.shown(), (QList<ShownMessage>{Boxes::backupQuestion(u"E"_s), kEmailed}));
        EXPECT_EQ(ReadSetting(u"Settings"_s, u"DARiduDrive"_s,
                              HostSettings::readOrEmpty(m_host.settingsFile())),
                  u"E"_s);

        const QStringList received = sink.messages();
        ASSERT_EQ(received.size(), 1);
        const QByteArray raw = TempHost::readFile(received[0]);
        // The sink's envelope header shows the recipient msmtp was given, apart from the To
        // header.
        EXPECT_TRUE(raw.contains("X-Envelope-To: <support@varnholt.example>"));
        const Received mail = parse(received[0], m_host.folder());
        EXPECT_EQ(mail.to, u"Varnholt Support Team <support@varnholt.example>"_s);
        EXPECT_EQ(mail.attachmentName, u"VH612042026.zip"_s);
        // The archive holds the database as backed up: compacted, the same rows.
        QTemporaryDir look;
        TempHost::writeFile(look.path() + u"/mailed.mdb"_s, mail.database);
        EXPECT_EQ(SampleDatabase::contents(look.path() + u"/mailed.mdb"_s),
                  SampleDatabase::contents(database()));
        EXPECT_EQ(mail.database.size(), QFileInfo(database()).size());
        EXPECT_EQ(mail.order, (QStringList{u"text"_s, u"attachment"_s}));
        // With compaction the subject carries the company name and the body opens with the
        // registration lines. Without it, the subject is the support ID and the body is the issue
        // alone.
        if (compress) {
            EXPECT_EQ(mail.subject, u"Demo Trading Ltd's database file"_s);
            EXPECT_EQ(mail.body, QByteArray("Support ID: SR-1234\r\nCompany name: Demo Trading "
                                            "Ltd\r\nContact: Alex Example\r\nPhone: 0113 496 "
                                            "0000\r\n\r\nInvoices will not print\r\nsince "
                                            "Monday\r "));
        } else {
            EXPECT_EQ(mail.subject, u"SR-1234"_s);
            EXPECT_EQ(mail.body, QByteArray("Invoices will not print\r\nsince Monday\r "));
        }
    }
}

// An encrypted archive goes as it was made; the text says so, and what opens it is not there.
TEST_F(SupportEmailTest, AnEncryptedArchiveGoesSealedAndTheTextSaysSo) {
    // The passphrase file's text is later searched for in the raw message to show it was not sent.
    MailSink sink;
    ASSERT_TRUE(sink.ready());
    const QString passphraseFile = m_host.folder() + u"/passphrase"_s;
    TempHost::writeFile(passphraseFile, "only by telephone");
    ::chmod(QFile::encodeName(passphraseFile).constData(), 0600);
    // Appends a [Backup] section naming AES-256 and the passphrase file.
    TempHost::writeFile(m_host.settingsFile(),
                        TempHost::readFile(m_host.settingsFile()) +
                            "[Backup]\r\nEncrypt=AES-256\r\nPassphraseFile=" +
                            QFile::encodeName(passphraseFile) + "\r\n");
    // Without compaction the body is the issue, followed by the encryption note.
    m_window.compress = false;
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    SendmailMail message;
    EXPECT_TRUE(backup(message));
    const QStringList received = sink.messages();
    ASSERT_EQ(received.size(), 1);
    // Writes each non-multipart part to a file named text or attachment in the host folder; a
    // later part of the same kind would overwrite an earlier one.
    const TestData::ToolRun parts = TestData::runTool(
        u"python3"_s, {u"-c"_s,
                       u"import email, sys\n"
                       u"m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
                       u"for part in m.walk():\n"
                       u"    if not part.is_multipart():\n"
                       u"        data = part.get_payload(decode=True)\n"
                       u"        name = 'attachment' if part.get_filename() else 'text'\n"
                       u"        open(sys.argv[2] + '/' + name, 'wb').write(data)\n"_s,
                       received[0], m_host.folder()});
    ASSERT_EQ(parts.exitCode, 0) << parts.output.toStdString();
    EXPECT_EQ(TempHost::readFile(m_host.folder() + u"/text"_s),
              QByteArray("Invoices will not print\r\nsince Monday\r\n\r\nThe attached archive is "
                         "encrypted (AES-256). Its passphrase is not in this e-mail: it must reach "
                         "support another way, such as by telephone.\r "));
    // The attachment is byte for byte the archive on drive E, so it was not re-packed.
    EXPECT_EQ(TempHost::readFile(m_host.folder() + u"/attachment"_s),
              TempHost::readFile(driveE() + u"/VH612042026.zip"_s));
    // With no passphrase given, SealingOf reports the sent archive as one that refuses to open.
    EXPECT_EQ(m_zip.SealingOf(driveE() + u"/VH612042026.zip"_s, {}), Sealing::Refuses);
    EXPECT_FALSE(TempHost::readFile(received[0]).contains("only by telephone"));
}

// Calls render() directly; the archive is any bytes, since the rendering checks below only look at
// the parts.
TEST_F(SupportEmailTest, AttachmentStandsWhereThePositionSays) {
    const QString archive = m_host.folder() + u"/a.zip"_s;
    TempHost::writeFile(archive, "zip bytes");
    const struct {
        std::optional<qint32> position;
        QStringList parts;
    } cases[] = {
        {std::nullopt, {u"text"_s, u"attachment"_s}},
        {5, {u"text"_s, u"attachment"_s}},
        {0, {u"attachment"_s, u"text"_s}},
        {2, {u"text"_s, u"attachment"_s, u"text"_s}},
    };
    for (const auto& c : cases) {
        const Mail mail{u"Varnholt Support Team"_s,
                        u"support@varnholt.example"_s,
                        {},
                        u"ab\r c"_s,
                        u"E:\\a.zip"_s,
                        archive,
                        c.position};
        Result<QByteArray> rendered = SendmailMail::render(mail);
        ASSERT_TRUE(rendered.ok());
        QStringList parts;
        // Parts are counted by their Content-Type lines, in the order they appear in the rendered
        // message.
        for (const QByteArray& line : rendered->split('\n')) {
            if (line.startsWith("Content-Type: text/plain")) {
                parts.append(u"text"_s);
            } else if (line.startsWith("Content-Type: application/zip")) {
                parts.append(u"attachment"_s);
            }
        }
        EXPECT_EQ(parts, c.parts);
    }
    // Body "abc" has 3 characters, so 4 lies past its end and fails with 32002, as -1 does.
    Mail outside{{}, {}, {}, u"abc"_s, u"E:\\a.zip"_s, archive, 4};
    EXPECT_EQ(SendmailMail::render(outside).failure().number, 32002);
    outside.attachmentPosition = -1;
    EXPECT_EQ(SendmailMail::render(outside).failure().number, 32002);
    // A source file that does not exist fails the render with 32011.
    const Mail missing{{}, {}, {}, u"abc"_s, u"E:\\a.zip"_s, m_host.folder() + u"/missing.zip"_s};
    EXPECT_EQ(SendmailMail::render(missing).failure().number, 32011);
}

}  // namespace
