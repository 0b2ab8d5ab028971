#include "ScratchFolder.h"

#include "StagedFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>

Result<ScratchFolder> ScratchFolder::create(const QString& parent) {
    // Named like a staged file, so that what a killed run left is cleared the same way.
    StagedFile::removeAbandoned(parent);
    QByteArray pattern =
        QFile::encodeName(StagedFile::temporaryPrefix(parent) + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return SystemFailure(errno);
    return ScratchFolder(QFile::decodeName(pattern));
}

ScratchFolder::~ScratchFolder() {
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}
