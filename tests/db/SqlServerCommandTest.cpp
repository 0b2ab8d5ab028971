/*
 * Runs the backup and restore commands, with their SQL Server parts, against the TDS test server.
 * Each path is checked for its message boxes, the batches the server received, the value the run
 * returns and what it leaves in the settings file. The SqlServerTest fixture writes a settings
 * file naming the server and edition, and builds each command over a shared OdbcClient with short
 * timeouts. Backup and restore cases are tables whose box and batch expectations are functions of
 * the fixture, because they need its paths. Standalone tests cover the archive's contents,
 * time-outs and an unreachable server.
 */
#include "backup/BackupCommand.h"
#include "backup/SqlServerBackup.h"
#include "db/OdbcClient.h"
#include "restore/RestoreCommand.h"
#include "restore/SqlServerRestore.h"

#include "platform/SettingsFile.h"
#include "support/CommandHost.h"
#include "support/QtPrinters.h"
#include "support/TdsTestServer.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>

using namespace Qt::Literals::StringLiterals;

namespace {

// The box shown when the server's name does not match this computer, after either a backup or a
// restore question.
const QString kNotTheServerTitle = u"SQL version detected and computer is not the server!"_s;
const QString kNotTheServerText =
    u"Varnholt is using a SQL Server database. Backup of this Varnholt database can only be done "
    u"from the server."_s;
// Backup asks the server's name through serverproperty and restore through @@SERVERNAME; the batch
// lists compare these texts exactly.
const QString kServerNameQuery = u"SELECT serverproperty('servername') AS 'ServerName'"_s;
const QString kRestoreNameQuery = u"SELECT @@SERVERNAME AS 'ServerName'"_s;

// The question before a SQL Server backup to the E: drive, which all backup cases but one use.
ShownMessage sqlBackupQuestion() {
    return {
        u"This procedure will backup your Varnholt SQL Server database file to your E: drive. "
        u"Do you want to continue?"_s,
        u"Backup database?"_s, 68};
}
// source is the path as the box shows it, in drive-letter form such as E:\gone.bak.
ShownMessage sqlRestoreQuestion(const QString& source) {
    return {u"This procedure will restore your Varnholt SQL Server database file from "_s + source +
                u". Do you want to continue?"_s,
            u"Restore database?"_s, 68};
}
// The box a failed restore shows: the server's error number and description, separated by two
// CRLFs.
ShownMessage restoreFailed(int number, const QString& description) {
    return {u"An error "_s + QString::number(number) +
                u" has occurred while attempting your restore.\r\n\r\nDescription: "_s +
                description,
            u"Error"_s, 64};
}

class SqlServerTest : public CommandHost {
public:
    // Server names in these cases are matched against the computer name MYPC. The command timeout
    // of 2 lies below the 4 the slow cases ask of the server, so those runs time out.
    SqlServerTest() {
        m_probes.computer = u"MYPC"_s;
        m_timeouts.connectionTimeout = 5;
        m_timeouts.commandTimeout = 2;
    }

    // Writes a whole settings file with the database, server, edition and a remembered drive of C,
    // so remembered() shows whether a run changed it; the server setting comes from the helper and
    // the edition is written as given.
    void useServer(const TdsTestServer& server, const QString& sqlType = u"EXPRESS"_s) {
        m_host.writeSettings(QStringLiteral("[Parameters]\r\nDataDrive=C\r\nDataDir=VH6\\DATA\r\n"
                                            "DBName=WQUENLO.MDB\r\n[SQLServer]\r\nServer=%1\r\n"
                                            "SQLType=%2\r\nDatabase=wquenlo\r\n[Settings]\r\n"
                                            "DARiduDrive=C\r\n")
                                 .arg(server.serverSetting(), sqlType)
                                 .toUtf8());
    }

    // Builds the SQL Server backup part over the fixture's client and timeouts and hands it to
    // BackupCommand with a NoSupportMail; the returned value is what the fixture's run reports for
    // the command.
    bool backup() {
        SqlServerBackup sql(m_context, m_client, m_timeouts);
        NoSupportMail mail;
        BackupCommand command(m_context, mail, &sql);
        return run([&] { command.run(); });
    }

    bool restore(const QString& source) {
        m_window.source = source;
        SqlServerRestore sql(m_context, m_client, m_timeouts);
        RestoreCommand command(m_context, &sql);
        return run([&] { command.run(); });
    }

    // Reads the remembered drive back from the file as it now stands.
    QString remembered() const {
        return ReadSetting(u"Settings"_s, u"DARiduDrive"_s,
                           HostSettings::readOrEmpty(m_host.settingsFile()));
    }

    OdbcClient m_client;
    SqlConnectionSettings m_timeouts;
};

// One backup path. arrange runs after the settings are written and before the answers are queued.
// boxes and batches are functions because some need the fixture's paths, and remembered is the
// drive left in the file.
struct BackupCase {
    const char* name;
    QStringList serverOptions;
    std::function<void(SqlServerTest&)> arrange;
    QList<Answer> answers;
    bool compress;
    std::function<QList<ShownMessage>(SqlServerTest&)> boxes;
    std::function<QStringList(SqlServerTest&)> batches;
    bool ends;
    QString remembered;
};

void PrintTo(const BackupCase& c, std::ostream* os) {
    *os << c.name;
}

class SqlServerBackupTest : public SqlServerTest, public testing::WithParamInterface<BackupCase> {
public:
    QString bak(const QString& name) const { return driveE() + u'/' + name; }
    QString backupStatement(const QString& name) const {
        return u"BACKUP DATABASE [wquenlo] TO DISK = '"_s + bak(name) + u"'"_s;
    }
};

// The cast relies on being called from SqlServerBackupTest, as every backup case is.
const auto queryThenBackupToTheBak = [](SqlServerTest& t) {
    return QStringList{kServerNameQuery, static_cast<SqlServerBackupTest&>(t).backupStatement(
                                             u"VH6SQL12042026.bak"_s)};
};

TEST_P(SqlServerBackupTest, FollowsItsPath) {
    const BackupCase& c = GetParam();
    TdsTestServer server(c.serverOptions);
    ASSERT_TRUE(server.ready());
    useServer(server);
    m_window.compress = c.compress;
    c.arrange(*this);
    for (Answer answer : c.answers)
        m_user.setNextAnswer(answer);

    const bool ended = backup();

    EXPECT_EQ(m_user.shown(), c.boxes(*this));
    // Every queued answer must be used, so a path that shows fewer boxes than scripted fails.
    EXPECT_TRUE(m_user.allAnswersUsed());
    EXPECT_EQ(server.batches(), c.batches(*this));
    EXPECT_EQ(ended, c.ends);
    EXPECT_EQ(remembered(), c.remembered);
    EXPECT_FALSE(m_user.busy());
    // No box may be shown while the busy pointer is up.
    for (const ShownMessage& box : m_user.shown())
        EXPECT_FALSE(box.busy) << box.title.toStdString();
    EXPECT_TRUE(m_state.IsSqlServer);
}

const auto none = [](SqlServerTest&) {};
const auto backedUpIntoTheBak = [](SqlServerTest&) {
    return QList<ShownMessage>{sqlBackupQuestion(),
                               {u"Your Varnholt database has been backed up successfully into "
                                u"E:\\VH6SQL12042026.bak."_s,
                                u"Backup successful"_s, 48}};
};
const auto notTheServerAfterTheQuestion = [](SqlServerTest&) {
    return QList<ShownMessage>{sqlBackupQuestion(), {kNotTheServerText, kNotTheServerTitle, 16}};
};
const auto nothingSent = [](SqlServerTest&) { return QStringList(); };

// Server names match the computer ignoring case and outer spaces, and a computer name found inside
// the server's name, such as pc in MYPC\SQLEXPRESS, also counts. Only the cases where No is
// answered or no row comes back return false. A plain success remembers E in the file, while the
// archive case and the failures leave C.
const BackupCase kBackupCases[] = {
    {"the server, no archive",
     {u"--server-name"_s, u"MYPC\\SQLEXPRESS"_s},
     none,
     {Answer::Yes, Answer::Ok},
     false,
     backedUpIntoTheBak,
     queryThenBackupToTheBak,
     true,
     u"E"_s},
    {"no",
     {},
     none,
     {Answer::No},
     false,
     [](SqlServerTest&) { return QList<ShownMessage>{sqlBackupQuestion()}; },
     nothingSent,
     false,
     u"C"_s},
    {"the server, with an archive, second of the day",
     {u"--server-name"_s, u"  mypc\\sqlexpress "_s},
     [](SqlServerTest& t) {
         // An existing .bak and .zip of the same name make the new backup take the -1 suffix while
         // the archive keeps its name, as the expected box shows.
         TempHost::writeFile(t.driveE() + u"/VH6SQL12042026.bak"_s, "first backup");
         TempHost::writeFile(t.driveE() + u"/VH6SQL12042026.zip"_s, "first archive");
     },
     {Answer::Yes, Answer::Ok},
     true,
     [](SqlServerTest&) {
         return QList<ShownMessage>{
             sqlBackupQuestion(),
             {u"Your Varnholt database has been zipped successfully backed up "
              u"(E:\\VH6SQL12042026-1.bak), and zipped into E:\\VH6SQL12042026.zip."_s,
              u"Backup successful"_s, 48}};
     },
     [](SqlServerTest& t) {
         return QStringList{kServerNameQuery, static_cast<SqlServerBackupTest&>(t).backupStatement(
                                                  u"VH6SQL12042026-1.bak"_s)};
     },
     true,
     u"C"_s},
    {"computer name inside the server's",
     {u"--server-name"_s, u"MYPC\\SQLEXPRESS"_s},
     [](SqlServerTest& t) { t.m_probes.computer = u" pc "_s; },
     {Answer::Yes, Answer::Ok},
     false,
     backedUpIntoTheBak,
     queryThenBackupToTheBak,
     true,
     u"E"_s},
    {"another computer",
     {u"--server-name"_s, u"MYPC\\SQLEXPRESS"_s},
     [](SqlServerTest& t) { t.m_probes.computer = u"MYPC2"_s; },
     {Answer::Yes, Answer::Ok},
     false,
     notTheServerAfterTheQuestion,
     [](SqlServerTest&) { return QStringList{kServerNameQuery}; },
     true,
     u"C"_s},
    {"server without a name",
     {u"--null-name"_s},
     none,
     {Answer::Yes, Answer::Ok},
     false,
     notTheServerAfterTheQuestion,
     [](SqlServerTest&) { return QStringList{kServerNameQuery}; },
     true,
     u"C"_s},
    {"no row",
     {u"--no-row"_s},
     none,
     {Answer::Yes},
     false,
     [](SqlServerTest&) { return QList<ShownMessage>{sqlBackupQuestion()}; },
     [](SqlServerTest&) { return QStringList{kServerNameQuery}; },
     false,
     u"C"_s},
    {"login refused",
     {u"--refuse-login"_s},
     none,
     {Answer::Yes, Answer::Ok},
     false,
     [](SqlServerTest&) {
         // A refused login sends no batch and shows the server's number and text as a database
         // error.
         return QList<ShownMessage>{
             sqlBackupQuestion(),
             Boxes::databaseError(18456, u"Login failed for user 'VH6\\tester'."_s)};
     },
     nothingSent,
     true,
     u"C"_s},
    {"the server cannot write there",
     {u"--server-name"_s, u"MYPC"_s},
     [](SqlServerTest& t) { t.m_window.drive = u"Q"_s; },
     {Answer::Yes, Answer::Ok},
     false,
     [](SqlServerTest& t) {
         // Drive Q is passed to the server as the host folder's dosdevices/q: path, and the
         // server's refusal to open it is shown as a database error.
         return QList<ShownMessage>{
             {u"This procedure will backup your Varnholt SQL Server database file to your Q: "
              u"drive. Do you want to continue?"_s,
              u"Backup database?"_s, 68},
             Boxes::databaseError(3201, u"Cannot open backup device '"_s + t.m_host.folder() +
                                            u"/dosdevices/q:/VH6SQL12042026.bak'. Operating system "
                                            u"error 5(Access is denied.)."_s)};
     },
     [](SqlServerTest& t) {
         return QStringList{kServerNameQuery, u"BACKUP DATABASE [wquenlo] TO DISK = '"_s +
                                                  t.m_host.folder() +
                                                  u"/dosdevices/q:/VH6SQL12042026.bak'"_s};
     },
     true,
     u"C"_s},
};

INSTANTIATE_TEST_SUITE_P(Paths, SqlServerBackupTest, testing::ValuesIn(kBackupCases),
                         [](const testing::TestParamInfo<BackupCase>& info) {
                             return TestData::testName(info.param.name);
                         });

// unzip -t must pass and list the backup under its bare file name, and unzip -p must give back the
// .bak bytes unchanged.
TEST_F(SqlServerTest, ArchiveHoldsTheBackupUnderItsBareName) {
    TdsTestServer server({u"--server-name"_s, u"MYPC"_s});
    ASSERT_TRUE(server.ready());
    useServer(server);
    m_window.compress = true;
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    EXPECT_TRUE(backup());
    const QString archive = driveE() + u"/VH6SQL12042026.zip"_s;
    const TestData::ToolRun test = TestData::runTool(u"unzip"_s, {u"-t"_s, archive});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    EXPECT_TRUE(test.output.contains("testing: VH6SQL12042026.bak")) << test.output.toStdString();
    EXPECT_EQ(TestData::runTool(u"unzip"_s, {u"-p"_s, archive}).output,
              TempHost::readFile(driveE() + u"/VH6SQL12042026.bak"_s));
}

// The server takes 4 against a command timeout of 2. The second box is the database error carrying
// the number the time-out gives, and the run still returns true.
TEST_F(SqlServerTest, BackupThatTakesTooLongEndsWithTheTimeOut) {
    TdsTestServer server({u"--server-name"_s, u"MYPC"_s, u"--slow"_s, u"4"_s});
    ASSERT_TRUE(server.ready());
    useServer(server);
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    EXPECT_TRUE(backup());
    ASSERT_EQ(m_user.shown().size(), 2);
    EXPECT_EQ(m_user.shown()[1].title, u"Database error"_s);
    EXPECT_TRUE(m_user.shown()[1].text.startsWith(u"Database error -2147217871: "_s))
        << m_user.shown()[1].text.toStdString();
}

// The server is started and then stopped, so the setting names a server that no longer answers;
// the failed connection shows as a database error with a negative number.
TEST_F(SqlServerTest, UnreachableServerIsADatabaseError) {
    TdsTestServer gone;
    ASSERT_TRUE(gone.ready());
    gone.stop();
    m_host.writeSettings((u"[SQLServer]\r\nServer="_s + gone.serverSetting() + u"\r\n"_s).toUtf8());
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    EXPECT_TRUE(backup());
    ASSERT_EQ(m_user.shown().size(), 2);
    EXPECT_EQ(m_user.shown()[1].title, u"Database error"_s);
    EXPECT_TRUE(m_user.shown()[1].text.startsWith(u"Database error -"_s))
        << m_user.shown()[1].text.toStdString();
}

// One restore path; busyAtLastBox is whether the busy pointer is still up when the last box
// appears.
struct RestoreCase {
    const char* name;
    QStringList serverOptions;
    QString sqlType;
    // Makes the source and returns its native path.
    std::function<QString(SqlServerTest&)> source;
    QList<Answer> answers;
    std::function<QList<ShownMessage>(SqlServerTest&, const QString& source)> boxes;
    std::function<QStringList(SqlServerTest&, const QString& source)> batches;
    bool ends;
    bool busyAtLastBox;
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.name;
}

class SqlServerRestoreTest : public SqlServerTest,
                             public testing::WithParamInterface<RestoreCase> {};

TEST_P(SqlServerRestoreTest, FollowsItsPath) {
    const RestoreCase& c = GetParam();
    TdsTestServer server(c.serverOptions);
    ASSERT_TRUE(server.ready());
    useServer(server, c.sqlType);
    const QString source = c.source(*this);
    for (Answer answer : c.answers)
        m_user.setNextAnswer(answer);
    // Kept to show that a restore leaves the settings file byte for byte as it was.
    const QByteArray settings = m_host.settingsBytes();

    const bool ended = restore(source);

    EXPECT_EQ(m_user.shown(), c.boxes(*this, source));
    EXPECT_TRUE(m_user.allAnswersUsed());
    // The serializable isolation level is the driver's first statement on every connection.
    QStringList expectedBatches = c.batches(*this, source);
    // The isolation statement is prepended only where some batch is expected, so an empty list
    // means the server saw nothing at all.
    if (!expectedBatches.isEmpty())
        expectedBatches.prepend(u"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"_s);
    EXPECT_EQ(server.batches(), expectedBatches);
    EXPECT_EQ(ended, c.ends);
    EXPECT_EQ(m_host.settingsBytes(), settings);
    ASSERT_FALSE(m_user.shown().isEmpty());
    EXPECT_EQ(m_user.shown().last().busy, c.busyAtLastBox);
    // Where the last box is shown busy, whether the pointer is still up afterwards is not checked.
    if (!c.busyAtLastBox) {
        EXPECT_FALSE(m_user.busy());
    }
}

// Writes the contents the succeeding cases restore from; the case that writes other contents into
// a .zip gets error 3241 instead.
QString serverBackup(SqlServerTest& t) {
    const QString path = t.driveE() + u"/VH6SQL12042026.bak"_s;
    TempHost::writeFile(path, "VH6-TEST-SERVER-BACKUP\nwquenlo\n");
    return path;
}

// Apostrophes in the path are doubled inside the quoted literal, so it's becomes it''s.
QString expressStatement(const QString& source) {
    return u"RESTORE DATABASE wquenlo FROM DISK = '"_s + QString(source).replace(u"'"_s, u"''"_s) +
           u"' WITH REPLACE"_s;
}

// The two boxes a restore shows before it works, its question and the warning; kYesYesOk answers
// both and then the final box.
const auto confirmed = [](const QString& shown) {
    return QList<ShownMessage>{sqlRestoreQuestion(shown), Boxes::restoreWarning()};
};
const ShownMessage kRestored{
    u"Varnholt database successfully restored. You may now start Varnholt."_s,
    u"Restore successful"_s, 64};
// SQLType must be exactly EXPRESS or STANDARD; the lower-case and missing cases get this box after
// both confirmations, and nothing reaches the server.
const ShownMessage kMissingType{
    u"The SQL Server parameter for 'SQLType' hasn't been set properly in the WQUENLO.INI file. The "
    u"values are either EXPRESS or STANDARD. Please rerun the configuration utility so that this "
    u"parameter is properly set. The migration utility will not run properly until this value is "
    u"set."_s,
    u"Missing SQL parameter"_s, 16};
const QList<Answer> kYesYesOk = {Answer::Yes, Answer::Yes, Answer::Ok};
// What the server receives: the name query, then the restore statement; or nothing at all.
const auto queriedThenRestored = [](SqlServerTest&, const QString& source) {
    return QStringList{kRestoreNameQuery, expressStatement(source)};
};
const auto nothingRestored = [](SqlServerTest&, const QString&) { return QStringList(); };

// STANDARD adds Move clauses that place the data and log files in the host folder. The box shows
// the source with its apostrophes as typed, while the statement doubles them. For another computer
// or a nameless server the busy pointer is still up at the last box. When no row comes back, the
// run shows no further box and returns false.
const RestoreCase kRestoreCases[] = {
    {"express",
     {u"--server-name"_s, u"MYPC\\SQLEXPRESS"_s},
     u"EXPRESS"_s,
     serverBackup,
     kYesYesOk,
     [](SqlServerTest&, const QString&) {
         return confirmed(u"E:\\VH6SQL12042026.bak"_s) + QList<ShownMessage>{kRestored};
     },
     queriedThenRestored,
     true,
     false},
    {"standard",
     {u"--server-name"_s, u"MYPC"_s},
     u"STANDARD"_s,
     serverBackup,
     kYesYesOk,
     [](SqlServerTest&, const QString&) {
         return confirmed(u"E:\\VH6SQL12042026.bak"_s) + QList<ShownMessage>{kRestored};
     },
     [](SqlServerTest& t, const QString& source) {
         const QString folder = t.m_host.folder();
         return QStringList{kRestoreNameQuery,
                            expressStatement(source) + u", Move 'wquenlo_data' to '"_s + folder +
                                u"/wquenlo_data.mdf', Move 'wquenlo_log' to '"_s + folder +
                                u"/wquenlo_log.ldf' "_s};
     },
     true,
     false},
    {"edition in lower case",
     {u"--server-name"_s, u"MYPC"_s},
     u"express"_s,
     serverBackup,
     kYesYesOk,
     [](SqlServerTest&, const QString&) {
         return confirmed(u"E:\\VH6SQL12042026.bak"_s) + QList<ShownMessage>{kMissingType};
     },
     nothingRestored,
     true,
     false},
    {"edition missing",
     {u"--server-name"_s, u"MYPC"_s},
     QString(),
     serverBackup,
     kYesYesOk,
     [](SqlServerTest&, const QString&) {
         return confirmed(u"E:\\VH6SQL12042026.bak"_s) + QList<ShownMessage>{kMissingType};
     },
     nothingRestored,
     true,
     false},
    {"not a backup file",
     {u"--server-name"_s, u"MYPC"_s},
     u"EXPRESS"_s,
     [](SqlServerTest& t) {
         const QString path = t.driveE() + u"/VH612042026.zip"_s;
         TempHost::writeFile(path, "PK not a backup");
         return path;
     },
     kYesYesOk,
     [](SqlServerTest&, const QString& source) {
         return confirmed(u"E:\\VH612042026.zip"_s) +
                QList<ShownMessage>{restoreFailed(
                    3241, u"The media family on device '"_s + source +
                              u"' is incorrectly formed. SQL Server cannot process this media "
                              u"family."_s)};
     },
     queriedThenRestored,
     true,
     false},
    {"backup file missing",
     {u"--server-name"_s, u"MYPC"_s},
     u"EXPRESS"_s,
     [](SqlServerTest& t) { return t.driveE() + u"/gone.bak"_s; },
     kYesYesOk,
     [](SqlServerTest&, const QString& source) {
         return confirmed(u"E:\\gone.bak"_s) +
                QList<ShownMessage>{restoreFailed(
                    3201, u"Cannot open backup device '"_s + source +
                              u"'. Operating system error 2(The system cannot find the file "
                              u"specified.)."_s)};
     },
     queriedThenRestored,
     true,
     false},
    {"apostrophe in the path",
     {u"--server-name"_s, u"MYPC"_s},
     u"EXPRESS"_s,
     [](SqlServerTest& t) {
         // The name holds apostrophes, a semicolon and a comment marker; doubling keeps all of it
         // inside the statement's one quoted path.
         const QString path = t.driveE() + u"/it's'; DROP DATABASE wquenlo; --.bak"_s;
         TempHost::writeFile(path, "VH6-TEST-SERVER-BACKUP\n");
         return path;
     },
     kYesYesOk,
     [](SqlServerTest&, const QString&) {
         return confirmed(u"E:\\it's'; DROP DATABASE wquenlo; --.bak"_s) +
                QList<ShownMessage>{kRestored};
     },
     queriedThenRestored,
     true,
     false},
    {"another computer",
     {u"--server-name"_s, u"OTHERPC\\SQLEXPRESS"_s},
     u"EXPRESS"_s,
     serverBackup,
     kYesYesOk,
     [](SqlServerTest&, const QString&) {
         return confirmed(u"E:\\VH6SQL12042026.bak"_s) +
                QList<ShownMessage>{{kNotTheServerText, kNotTheServerTitle, 16}};
     },
     [](SqlServerTest&, const QString&) { return QStringList{kRestoreNameQuery}; },
     true,
     true},
    {"server without a name",
     {u"--null-name"_s},
     u"EXPRESS"_s,
     serverBackup,
     kYesYesOk,
     [](SqlServerTest&, const QString&) {
         return confirmed(u"E:\\VH6SQL12042026.bak"_s) +
                QList<ShownMessage>{{kNotTheServerText, kNotTheServerTitle, 16}};
     },
     [](SqlServerTest&, const QString&) { return QStringList{kRestoreNameQuery}; },
     true,
     true},
    {"no row",
     {u"--no-row"_s},
     u"EXPRESS"_s,
     serverBackup,
     {Answer::Yes, Answer::Yes},
     [](SqlServerTest&, const QString&) { return confirmed(u"E:\\VH6SQL12042026.bak"_s); },
     [](SqlServerTest&, const QString&) { return QStringList{kRestoreNameQuery}; },
     false,
     false},
    {"login refused",
     {u"--refuse-login"_s},
     u"EXPRESS"_s,
     serverBackup,
     kYesYesOk,
     [](SqlServerTest&, const QString&) {
         return confirmed(u"E:\\VH6SQL12042026.bak"_s) +
                QList<ShownMessage>{
                    restoreFailed(18456, u"Login failed for user 'VH6\\tester'."_s)};
     },
     nothingRestored,
     true,
     false},
};

INSTANTIATE_TEST_SUITE_P(Paths, SqlServerRestoreTest, testing::ValuesIn(kRestoreCases),
                         [](const testing::TestParamInfo<RestoreCase>& info) {
                             return TestData::testName(info.param.name);
                         });

// Restore under the same time-out: the third box, after the two confirmations, is the restore
// failure with the time-out's number.
TEST_F(SqlServerTest, RestoreThatTakesTooLongEndsWithTheTimeOut) {
    TdsTestServer server({u"--server-name"_s, u"MYPC"_s, u"--slow"_s, u"4"_s});
    ASSERT_TRUE(server.ready());
    useServer(server);
    for (Answer a : kYesYesOk)
        m_user.setNextAnswer(a);
    EXPECT_TRUE(restore(serverBackup(*this)));
    ASSERT_EQ(m_user.shown().size(), 3);
    EXPECT_EQ(m_user.shown()[2].title, u"Error"_s);
    EXPECT_TRUE(m_user.shown()[2].text.startsWith(
        u"An error -2147217871 has occurred while attempting your restore.\r\n\r\nDescription: "_s))
        << m_user.shown()[2].text.toStdString();
}

}  // namespace
