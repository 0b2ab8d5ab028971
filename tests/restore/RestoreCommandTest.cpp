#include "restore/RestoreCommand.h"

#include "app/SettingsFile.h"
#include "backup/BackupCommand.h"
#include "support/CommandHost.h"
#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kRestore503 =
    u"Error 503: The zip file could not be found on the specified drive. Please verify that the "
    u"drive is valid, and that the file exists."_s;

struct RestoreCase {
    const char* name;
    // Makes the source (a native path) and returns it; empty for none.
    std::function<QString(CommandHost&)> arrange;
    QList<Answer> answers;
    std::function<QList<ShownMessage>(const QString& shownSource)> boxes;
    bool ends;
    bool restored;
    QString shownSource;
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.name;
}

class RestoreCommandTest : public CommandHost, public testing::WithParamInterface<RestoreCase> {
public:
    // A backup of a database with other rows than the current one, made by the component.
    QString backupOnE(const QString& name = u"VH612042026.zip"_s) {
        const QString folder = m_host.folder() + u"/backup-source"_s;
        QDir().mkpath(folder);
        SampleDatabase::create(folder + u"/WQUENLO.MDB"_s, 500, u"Backed Up Ltd"_s);
        m_backedUp = TempHost::readFile(folder + u"/WQUENLO.MDB"_s);
        LibZipComponent zip;
        zip.setArchivePath(driveE() + u'/' + name);
        zip.setSourceFolder(folder);
        zip.setFileSpec(u"WQUENLO.MDB"_s);
        EXPECT_EQ(zip.CreateArchive(), 0);
        return driveE() + u'/' + name;
    }

    QByteArray m_backedUp;
};

TEST_P(RestoreCommandTest, FollowsItsPath) {
    const RestoreCase& c = GetParam();
    const QString source = c.arrange(*this);
    m_window.source = source;
    for (Answer answer : c.answers)
        m_user.setNextAnswer(answer);
    const QByteArray settings = m_host.settingsBytes();
    const QByteArray before = TempHost::readFile(database());

    RestoreCommand command(m_context, nullptr);
    const bool ended = run([&] { command.run(); });

    const QString shown = c.shownSource == u"<outside>"_s ? source : c.shownSource;
    EXPECT_EQ(m_user.shown(), c.boxes(shown));
    EXPECT_TRUE(m_user.allAnswersUsed());
    EXPECT_EQ(ended, c.ends);
    EXPECT_FALSE(m_user.busy());
    for (const ShownMessage& box : m_user.shown())
        EXPECT_FALSE(box.busy) << box.title.toStdString();
    EXPECT_EQ(m_state.CurrentOperation, u"Restore"_s);
    if (source.isEmpty()) {
        EXPECT_EQ(m_user.busyChanges(), 0);  // the pointer is never touched
    }
    EXPECT_EQ(m_host.settingsBytes(), settings);  // a restore never writes the settings
    EXPECT_EQ(m_window.source, source);
    EXPECT_TRUE(TempHost::readFile(database()) == (c.restored ? m_backedUp : before));
    EXPECT_EQ(entries(dataFolder()), QStringList{u"WQUENLO.MDB"_s});
}

const RestoreCase kCases[] = {
    {"no source picked",
     [](CommandHost&) { return QString(); },
     {Answer::Ok},
     [](const QString&) { return QList<ShownMessage>{Boxes::missingFile()}; },
     false,
     false,
     {}},
    {"no to the first question",
     [](CommandHost& h) { return static_cast<RestoreCommandTest&>(h).backupOnE(); },
     {Answer::No},
     [](const QString& s) { return QList<ShownMessage>{Boxes::restoreQuestion(s)}; },
     false,
     false,
     u"E:\\VH612042026.zip"_s},
    {"no to the warning",
     [](CommandHost& h) { return static_cast<RestoreCommandTest&>(h).backupOnE(); },
     {Answer::Yes, Answer::No},
     [](const QString& s) {
         return QList<ShownMessage>{Boxes::restoreQuestion(s), Boxes::restoreWarning()};
     },
     false,
     false,
     u"E:\\VH612042026.zip"_s},
    {"yes and yes",
     [](CommandHost& h) { return static_cast<RestoreCommandTest&>(h).backupOnE(); },
     {Answer::Yes, Answer::Yes, Answer::Ok},
     [](const QString& s) {
         return QList<ShownMessage>{Boxes::restoreQuestion(s), Boxes::restoreWarning(),
                                    Boxes::restored()};
     },
     true,
     true,
     u"E:\\VH612042026.zip"_s},
    {"archive missing",
     [](CommandHost& h) { return h.driveE() + u"/VH612042026.zip"_s; },
     {Answer::Yes, Answer::Yes, Answer::Ok},
     [](const QString& s) {
         return QList<ShownMessage>{Boxes::restoreQuestion(s), Boxes::restoreWarning(),
                                    Boxes::zipError(kRestore503, u"Restore error message"_s)};
     },
     false,
     false,
     u"E:\\VH612042026.zip"_s},
    {"archive without the database",
     [](CommandHost& h) {
         const QString other = h.m_host.folder() + u"/other"_s;
         QDir().mkpath(other);
         TempHost::writeFile(other + u"/NOTES.TXT"_s, "notes");
         TestData::runTool(u"zip"_s,
                           {u"-qj"_s, h.driveE() + u"/notes.zip"_s, other + u"/NOTES.TXT"_s});
         return h.driveE() + u"/notes.zip"_s;
     },
     {Answer::Yes, Answer::Yes, Answer::Ok},
     [](const QString& s) {
         return QList<ShownMessage>{
             Boxes::restoreQuestion(s), Boxes::restoreWarning(),
             Boxes::zipError(u"Error 509: Nothing to do! Perhaps the VH6 file is not in the root "
                             u"folder?"_s)};
     },
     false,
     false,
     u"E:\\notes.zip"_s},
    {"archive cut short",
     [](CommandHost& h) {
         const QString archive = static_cast<RestoreCommandTest&>(h).backupOnE();
         const QByteArray whole = TempHost::readFile(archive);
         TempHost::writeFile(archive, whole.left(whole.size() / 2));
         return archive;
     },
     {Answer::Yes, Answer::Yes, Answer::Ok},
     [](const QString& s) {
         return QList<ShownMessage>{
             Boxes::restoreQuestion(s), Boxes::restoreWarning(),
             Boxes::zipError(u"Error 502: Premature end of the zip file encountered."_s)};
     },
     false,
     false,
     u"E:\\VH612042026.zip"_s},
    {"archive of another tool, under a folder",
     [](CommandHost& h) {
         auto& t = static_cast<RestoreCommandTest&>(h);
         const QString made = t.backupOnE(u"ours.zip"_s);
         const QString staging = h.m_host.folder() + u"/staging/VH6/DATA"_s;
         QDir().mkpath(staging);
         TestData::runTool(u"unzip"_s, {u"-q"_s, made, u"-d"_s, staging});
         TestData::runTool(u"zip"_s, {u"-qr"_s, h.driveE() + u"/tool.zip"_s, u"VH6"_s},
                           h.m_host.folder() + u"/staging"_s);
         QFile::remove(made);
         return h.driveE() + u"/tool.zip"_s;
     },
     {Answer::Yes, Answer::Yes, Answer::Ok},
     [](const QString& s) {
         return QList<ShownMessage>{Boxes::restoreQuestion(s), Boxes::restoreWarning(),
                                    Boxes::restored()};
     },
     true,
     true,
     u"E:\\tool.zip"_s},
    {"source outside every drive",
     [](CommandHost& h) {
         const QString archive = static_cast<RestoreCommandTest&>(h).backupOnE();
         const QString outside = h.m_host.folder() + u"/VH6 backup.zip"_s;
         QFile::rename(archive, outside);
         return outside;
     },
     {Answer::Yes, Answer::Yes, Answer::Ok},
     [](const QString& s) {
         return QList<ShownMessage>{Boxes::restoreQuestion(s), Boxes::restoreWarning(),
                                    Boxes::restored()};
     },
     true,
     true,
     u"<outside>"_s},
};

INSTANTIATE_TEST_SUITE_P(Paths, RestoreCommandTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RestoreCase>& info) {
                             return TestData::testName(info.param.name);
                         });

class RestoreCommandEdges : public RestoreCommandTest {};

TEST_F(RestoreCommandEdges, EmptyDataFolderIsTheDrivesRoot) {
    const QString archive = backupOnE();
    const QString d = m_host.addDrive(u'd');
    TempHost::writeFile(d + u"/WQUENLO.MDB"_s, "old");
    writeSettings(u"D"_s, QString(), u"WQUENLO.MDB"_s);
    m_window.source = archive;
    for (Answer a : {Answer::Yes, Answer::Yes, Answer::Ok})
        m_user.setNextAnswer(a);
    RestoreCommand command(m_context, nullptr);
    EXPECT_TRUE(run([&] { command.run(); }));
    EXPECT_TRUE(TempHost::readFile(d + u"/WQUENLO.MDB"_s) == m_backedUp);
}

TEST_F(RestoreCommandEdges, SecondAttemptAfterAFailureWorksWithoutRestarting) {
    RestoreCommand command(m_context, nullptr);
    m_window.source = driveE() + u"/missing.zip"_s;
    for (Answer a : {Answer::Yes, Answer::Yes, Answer::Ok})
        m_user.setNextAnswer(a);
    EXPECT_FALSE(run([&] { command.run(); }));
    m_window.source = backupOnE();
    for (Answer a : {Answer::Yes, Answer::Yes, Answer::Ok})
        m_user.setNextAnswer(a);
    EXPECT_TRUE(run([&] { command.run(); }));
    EXPECT_EQ(m_user.shown().last(), Boxes::restored());
    EXPECT_TRUE(TempHost::readFile(database()) == m_backedUp);
}

TEST_F(RestoreCommandEdges, SqlServerModeAsksTheSqlServerQuestion) {
    writeSettings(u"C"_s, u"VH6\\DATA"_s, u"WQUENLO.MDB"_s, u"MYPC\\SQLEXPRESS"_s);
    m_window.source = driveE() + u"/VH6SQL12042026.bak"_s;
    m_user.setNextAnswer(Answer::No);
    RestoreCommand command(m_context, nullptr);
    EXPECT_FALSE(run([&] { command.run(); }));
    const QList<ShownMessage> expected = {
        {u"This procedure will restore your Varnholt SQL Server database file from "
         u"E:\\VH6SQL12042026.bak. Do you want to continue?"_s,
         u"Restore database?"_s, 68}};
    EXPECT_EQ(m_user.shown(), expected);
    EXPECT_TRUE(m_state.IsSqlServer);
}

// Back up with compaction, restore into an emptied data folder: every row comes back.
TEST_F(RestoreCommandEdges, RoundTripKeepsEveryRow) {
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "with compaction" : "without compaction");
        QDir(driveE()).removeRecursively();
        QDir().mkpath(driveE());
        SampleDatabase::create(database() + u".new"_s, 4000);
        QFile::remove(database());
        QFile::rename(database() + u".new"_s, database());
        const QStringList rows = SampleDatabase::contents(database());
        const QByteArray bytes = TempHost::readFile(database());

        m_window.compress = compress;
        m_user.setNextAnswer(Answer::Yes);
        m_user.setNextAnswer(Answer::Ok);
        NoSupportMail mail;
        BackupCommand backup(m_context, mail, nullptr);
        ASSERT_TRUE(run([&] { backup.run(); }));

        QFile::remove(database());
        ASSERT_TRUE(entries(dataFolder()).isEmpty());
        m_window.source = driveE() + u"/VH612042026.zip"_s;
        for (Answer a : {Answer::Yes, Answer::Yes, Answer::Ok})
            m_user.setNextAnswer(a);
        RestoreCommand restore(m_context, nullptr);
        ASSERT_TRUE(run([&] { restore.run(); }));
        EXPECT_EQ(SampleDatabase::contents(database()), rows);
        EXPECT_TRUE(SampleDatabase::integrityOk(database()));
        if (!compress) {
            EXPECT_TRUE(TempHost::readFile(database()) == bytes);
        }
    }
}

}  // namespace
