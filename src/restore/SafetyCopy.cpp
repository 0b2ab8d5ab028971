/*
 * Makes the archive of the database a restore is about to replace, either now or on a thread of
 * its own, and removes it again unless the restore keeps it. The future set by startBeside() and
 * the result cached by made() are the shared state: made() is the one place that waits, so keep(),
 * the destructor and callers all see the same Made. make() settles the database, collects it and
 * its side files by name, picks a free archive name and runs the zip component with a listener
 * that keeps only the final counts. Where readThrough() has given a held database, its contents
 * are read through the engine.
 */
#include "SafetyCopy.h"

#include "archive/ZipComponent.h"
#include "archive/ZipResult.h"
#include "commands/BackupNames.h"
#include "commands/Clock.h"
#include "commands/DatabaseLocation.h"
#include "commands/UserInterface.h"
#include "commands/ZipRuns.h"
#include "db/FileDatabase.h"
#include "platform/Beside.h"
#include "platform/DriveMap.h"
#include "platform/OwnFiles.h"
#include "platform/PhaseTimer.h"

#include <QFileInfo>
#include <QStorageInfo>

namespace {

// What a run on another thread tells at its end, kept for the window's own thread; the rest it
// tells while it works is of no use there.
struct CompletionKept : ZipListener {
    void ProgressUpdate(const QString&, qint16) override {}
    // A request for another disk stops the run; an archive entry of the same name is always
    // overwritten.
    void InsertDisk(qint32, bool& continueRun) override { continueRun = false; }
    void OverwriteQuery(const QString&, const QString&, bool& replace) override { replace = true; }
    void ProcessCompleted(qint32 counted, qint32 processed, qint32 skipped,
                          qint32 result) override {
        counts = {counted, processed, skipped, result};
    }
    std::optional<std::array<qint32, 4>> counts;
};

}  // namespace

SafetyCopy::SafetyCopy(CommandContext& context, QString database)
    : m(context), m_database(std::move(database)) {}

SafetyCopy::~SafetyCopy() {
    // Nothing to remove when the copy was kept, or was neither started nor made; otherwise made()
    // waits for a run still going, so the thread is done with this object before its members go.
    if (m_kept || (!m_made && !m_making.valid()))
        return;
    const Made& copy = made();
    if (copy.result == 0 && !copy.copy.isEmpty())
        (void)RemoveOwnEntry(m.drives.toNative(copy.copy));
}

void SafetyCopy::keep() {
    if (m_kept)
        return;
    m_kept = true;
    if (const Made& copy = made(); !copy.copy.isEmpty())
        m.user.detail(FileDetail(m, QStringLiteral("Kept"), copy.copy, true) +
                      QStringLiteral(": the database as it was before the restore"));
}

void SafetyCopy::startBeside() {
    m_startedBeside = true;
    m_making = StartBeside([this] {
        try {
            return make();
        } catch (...) {
            // No copy is no restore: the failure names the copy that was to be made.
            Made failed;
            // Any exception becomes a failed Made, so the run on the other thread always ends with
            // a result.
            failed.copy = firstName();
            failed.result = ResultCode(ZipFailure::Unexpected);
            return failed;
        }
    });
}

const SafetyCopy::Made& SafetyCopy::made() {
    // get() may be called only once on a future, so its result is kept here; where no run was
    // started, the copy is made on this thread.
    if (!m_made)
        m_made = m_making.valid() ? m_making.get() : make();
    return *m_made;
}

SafetyCopy::Made SafetyCopy::make() {
    const PhaseTimer timer("safety copy");
    Made made;
    // A database that a program left in the middle of a write is brought to its last committed
    // state first, so that the copy holds a database that restores. When the engine cannot do
    // that, the copy holds the side files too.
    const bool present = QFileInfo(m_database).isFile();
    if (present) {
        if (Result<void> settled = m.engine.settleDatabase(m_database);
            !settled && settled.failure().number == DbError::InUse) {
            made.inUse = true;
            return made;
        }
    }
    made.sides = m.engine.sideFiles(m_database);
    const QStringList kept = names(made, present);
    // Neither database nor side files: result stays 0 and copy empty, so nothing is named in
    // keep() or removed later.
    if (kept.isEmpty())
        return made;

    const QString base = firstName();
    const std::optional<QString> picked = PickFreeNameOn(m, base);
    made.copy = picked.value_or(base);
    // copy still holds the base name, but the failed result keeps the destructor from removing a
    // file of that name.
    if (!picked) {
        made.result = ResultCode(ZipFailure::FinalMove);
        return made;
    }
    CompletionKept told;
    m.besideZip.setListener(&told);
    // names() puts the database first when it is present, so it is the first entry and the side
    // files follow.
    CreateRequest request{{}, DataFolder(m.state), kept.first(), kept.mid(1)};
    request.level = level(kept);
    if (m_held && present) {
        Result<qint64> size = m_held->HeldFileSize();
        if (!size) {
            made.result = ResultCode(ZipFailure::SourceUnreadable);
            return made;
        }
        // The hold keeps other connections out, so the database is read through it rather than
        // opened again.
        request.firstReadThrough =
            ReadThrough{*size, [held = m_held](char* buffer, qint64 offset, qint64 length) {
                            return held->ReadHeldFile(buffer, offset, length);
                        }};
    }
    made.result = CreateNewArchive(m, m.besideZip, made.copy, request);
    // The listener points at a local, so it is cleared before told goes out of scope.
    m.besideZip.setListener(nullptr);
    made.completed = told.counts;
    return made;
}

QString SafetyCopy::firstName() const {
    return DataFolder(m.state) + QStringLiteral("VH6-before-restore-") +
           DateStamp(m.clock.today()) + QStringLiteral(".zip");
}

QStringList SafetyCopy::names(const Made& made, bool present) const {
    QStringList names;
    if (present)
        names.append(QFileInfo(m_database).fileName());
    for (const QString& side : made.sides)
        names.append(QFileInfo(side).fileName());
    return names;
}

int SafetyCopy::level(const QStringList& names) const {
    const QString folder = QFileInfo(m_database).absolutePath();
    qint64 size = 0;
    for (const QString& kept : names)
        size += QFileInfo(folder + u'/' + kept).size();
    const QStorageInfo disk(folder);
    // Example: 200 MB to copy is stored only with at least 600 MB free; with 500 MB free, or a
    // disk that cannot be read, it is deflated at the quick level.
    const bool roomToSpare = disk.isValid() && disk.bytesAvailable() >= 3 * size;
    return roomToSpare ? kStoredLevel : kQuickLevel;
}
