#include "DatabaseAsItLies.h"

#include "archive/ZipResult.h"
#include "commands/SharedState.h"
#include "commands/ZipRuns.h"
#include "db/FileDatabase.h"
#include "platform/DriveMap.h"

#include <QFileInfo>

DatabaseAsItLies::DatabaseAsItLies(CommandContext& context, const QString& dataFolder)
    : m(context),
      m_dataFolder(dataFolder),
      m_database(context.drives.toNative(dataFolder + context.state.DBName)) {}

DatabaseAsItLies::~DatabaseAsItLies() = default;

std::optional<ArchiveOutcome> DatabaseAsItLies::prepare() {
    Result<std::unique_ptr<Database>> held = holdForReading();
    if (held) {
        m_held = std::move(*held);
        return std::nullopt;
    }
    // What the archive run itself reports for a file that another program has open.
    if (held.failure().number == DbError::InUse)
        return ArchiveOutcome{.result = ResultCode(ZipFailure::FileInUse)};
    // A database the engine cannot open is archived as it lies, unless a side file would be
    // missing from the copy.
    if (!m.engine.sideFiles(m_database).isEmpty())
        return ArchiveOutcome{.guardFailure = held.failure()};
    return std::nullopt;
}

qint32 DatabaseAsItLies::archive(QString& archive) {
    return CreateNewArchive(m, archive, m_dataFolder, m.state.DBName);
}

std::optional<ArchiveOutcome> DatabaseAsItLies::settle(const QString&, qint32) {
    if (m_held)
        m_held->Close();
    return std::nullopt;
}

Result<std::unique_ptr<Database>> DatabaseAsItLies::holdForReading() {
    if (m.engine.isInUse(m_database))
        return Failure{DbError::InUse, QStringLiteral("The database is in use.")};
    if (!QFileInfo::exists(m_database))
        return Failure{DbError::FileNotFound, m_database};
    if (Result<void> settled = m.engine.settleDatabase(m_database); !settled)
        return settled.failure();
    // Read-write, though it writes nothing: only such a connection removes, as it closes, the log
    // that it opens for a database in write-ahead-log mode.
    Result<std::unique_ptr<Database>> opened = m.engine.OpenDatabase(m_database, false, false);
    if (!opened)
        return opened;
    if (Result<void> held = (*opened)->HoldReadLock(); !held)
        return held.failure();
    return opened;
}
