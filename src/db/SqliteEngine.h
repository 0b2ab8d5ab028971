/*
 * Declares the SQLite-backed implementation of FileDatabaseEngine, overriding its open,
 * compaction, checking and side-file operations, with the ini path as its only state.
 */
#pragma once

#include "FileDatabase.h"

// The file-database engine over SQLite.
class SqliteEngine : public FileDatabaseEngine {
public:
    // The path is only stored and handed back by iniPath(); nothing else in this class reads it.
    void setIniPath(const QString& path) override { m_iniPath = path; }
    QString iniPath() const override { return m_iniPath; }
    Result<std::unique_ptr<Database>> OpenDatabase(const QString& path, bool exclusive,
                                                   bool readOnly) override;
    Result<std::unique_ptr<Database>> OpenForCompaction(const QString& path) override;
    Result<std::unique_ptr<Database>> OpenCommitted(const QString& path) override;
    bool isInUse(const QString& path) const override;
    Result<void> CompactDatabase(const QString& source, const QString& target,
                                 const QString& destinationLocale) override;
    QStringList sideFiles(const QString& path) const override;
    Result<void> settleDatabase(const QString& path) override;
    Result<void> checkDatabase(const QString& path, Check depth) override;

private:
    QString m_iniPath;  // SQLite reads no settings file; kept for the caller's sake
};
