/*
 * Verifies an archive and reports the verdict in a message box. readLocations runs first because
 * it decides IsSqlServer. A .bak under SQL Server is handed to the server with RESTORE VERIFYONLY;
 * anything else is read through as a zip, and without SQL Server the database is also extracted to
 * a scratch folder and given a full integrity check. Only a sound verdict sets Outcome.succeeded.
 */
#include "VerifyCommand.h"

#include "archive/ZipComponent.h"
#include "archive/ZipResult.h"
#include "commands/DatabaseLocation.h"
#include "commands/EnterCommand.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/ZipRuns.h"
#include "db/FileDatabase.h"
#include "db/SqlText.h"
#include "platform/DriveMap.h"
#include "platform/FileNames.h"
#include "platform/ScratchFolder.h"
#include "platform/SettingsFile.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace {

// Where an extracted file does not fit, or its writing ran out of room.
constexpr qint32 kNoRoom = 506;

}  // namespace

void VerifyCommand::run(const QString& archive) {
    EnterCommand(m, QStringLiteral("Verify"));
    const QString server = readLocations();
    // The drive-letter form of the path is used in every message.
    const QString shown = m.drives.toDrivePath(archive);
    // The suffix test ignores case, so "X.BAK" goes to the server. A zip under SQL Server still
    // goes through verifyZip, which stops after reading the archive.
    if (m.state.IsSqlServer && archive.endsWith(QStringLiteral(".bak"), Qt::CaseInsensitive))
        verifyServerBackup(server, archive, shown);
    else
        verifyZip(archive, shown);
}

QString VerifyCommand::readLocations() {
    ReadDatabaseLocation(m.state);
    const QString server =
        ReadSetting(QStringLiteral("SQLServer"), QStringLiteral("Server"), m.state.Settings);
    // A non-empty Server value in the SQLServer section is what marks SQL Server.
    m.state.IsSqlServer = !server.isEmpty();
    return server;
}

void VerifyCommand::verifyZip(const QString& archive, const QString& shown) {
    BusyPointer busy(m.user);
    const Verdict verdict = testZip(archive, shown);
    // The busy state ends before the verdict box, which waits for the user.
    busy.restore();
    if (verdict.sound)
        verified(verdict.text);
    else
        failed(verdict.text);
}

VerifyCommand::Verdict VerifyCommand::testZip(const QString& archive, const QString& shown) {
    const qint32 read = TestArchiveOf(m, m.zip, archive);
    // A refused passphrase is reported by its description alone, without an error number.
    if (read == kPassphraseRefused)
        return {false, m.zip.DescribeResult(0, read)};
    if (read != 0)
        return {false, QStringLiteral("Error %1: %2 is damaged or cannot be read: %3")
                           .arg(QString::number(read), shown, m.zip.DescribeResult(0, read))};
    if (m.state.IsSqlServer)
        return {true, QStringLiteral("%1 is sound: every file in it reads back whole.").arg(shown)};

    const QString name = FileNames::bareName(m.state.DBName);
    std::optional<ScratchFolder> copy;
    if (const std::optional<QString> why = takeOutCopy(archive, shown, copy))
        return {false, *why};
    // The check runs on the extracted file, named by DBName's bare name, inside the scratch
    // folder.
    const Result<void> sound =
        m.engine.checkDatabase(copy->path() + u'/' + name, FileDatabaseEngine::Check::Full);
    if (!sound)
        return {false,
                QStringLiteral("Error %1: %2 does not hold a usable database: its %3 is damaged "
                               "or is not a database.")
                    .arg(QString::number(sound.failure().number), shown, name)};
    return {true, QStringLiteral("%1 is sound: every file in it reads back whole, and %2 opens "
                                 "as a database and passes its integrity check.")
                      .arg(shown, name)};
}

std::optional<QString> VerifyCommand::takeOutCopy(const QString& archive, const QString& shown,
                                                  std::optional<ScratchFolder>& copy) {
    // The database is checked on a copy of its own, never on the one in use, wherever there is
    // room for it: the temporary folder, else beside the data folder or the archive.
    const QString name = FileNames::bareName(m.state.DBName);
    QStringList places = {QDir::tempPath(), DataFolderOnDisk(m.state, m.drives),
                          QFileInfo(archive).absolutePath()};
    // Duplicates go so that one folder is not tried twice, for instance when the archive itself
    // lies in the temporary folder.
    places.removeDuplicates();
    // Starting from the temp-create code means that, if no place yields a scratch folder, the
    // message reports that.
    qint32 taken = ResultCode(ZipFailure::TempCreate);
    for (const QString& place : places) {
        Result<ScratchFolder> scratch = ScratchFolder::create(place);
        if (!scratch)
            continue;
        taken = ExtractArchiveFrom(m, archive, m.state.DBName, scratch->path());
        if (taken == 0) {
            copy.emplace(std::move(*scratch));
            return std::nullopt;
        }
        // Only no room or a failed temporary file moves on to the next place; any other extraction
        // error ends the search. With A out of room and B failing otherwise, C is never tried and
        // B's code is reported.
        if (taken != kNoRoom && taken != ResultCode(ZipFailure::TempCreate))
            break;
    }
    // The no-room text lists every place, since each was tried in turn.
    if (taken == kNoRoom) {
        QStringList shownPlaces;
        for (const QString& place : places)
            shownPlaces.append(m.drives.toDrivePath(place));
        return QStringLiteral(
                   "Error %1: There is no room to verify %2: its %3 fits in none of "
                   "%4.")
            .arg(QString::number(taken), shown, name, shownPlaces.join(QStringLiteral(", ")));
    }
    return QStringLiteral("Error %1: %2 does not hold the database %3: %4")
        .arg(QString::number(taken), shown, name, m.zip.DescribeResult(0, taken));
}

void VerifyCommand::verifyServerBackup(const QString& server, const QString& backup,
                                       const QString& shown) {
    BusyPointer busy(m.user);
    // A copy of the stored settings, with only the server replaced by the one read from the
    // settings.
    SqlConnectionSettings settings = m_settings;
    settings.server = server;
    // Ends the busy state, then reports the failure's number and description.
    const auto serverSaid = [&](const Failure& failure) {
        busy.restore();
        failed(QStringLiteral("Error %1: %2")
                   .arg(QString::number(failure.number), failure.description));
    };
    Result<std::unique_ptr<SqlConnection>> connection = m_client.open(settings);
    if (!connection) {
        serverSaid(connection.failure());
        return;
    }
    // SqlText::literal turns the backup path into the SQL text after DISK =.
    if (Result<void> read = (*connection)
                                ->execute(QStringLiteral("RESTORE VERIFYONLY FROM DISK = ") +
                                          SqlText::literal(backup));
        !read) {
        serverSaid(read.failure());
        return;
    }
    (void)(*connection)->close();
    busy.restore();
    verified(QStringLiteral("%1 is sound: the server read the backup through and found it whole.")
                 .arg(shown));
}

void VerifyCommand::verified(const QString& text) {
    m.state.Outcome.succeeded = true;
    m.user.showMessage(text, QStringLiteral("Archive verified"),
                       MessageStyle::Ok | MessageStyle::Information);
}

// Unlike verified, this leaves Outcome untouched.
void VerifyCommand::failed(const QString& text) {
    m.user.showMessage(text, QStringLiteral("Verification failed"),
                       MessageStyle::Ok | MessageStyle::Exclamation);
}
