// libFuzzer over the extract run: whatever the archive holds, the run ends with a result code,
// never a crash or a hang, and nothing but the one file is ever written, and only in the target.
#include "archive/LibZipComponent.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    const QString archive = dir.path() + QStringLiteral("/in.zip");
    const QString target = dir.path() + QStringLiteral("/target");
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    {
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    LibZipComponent zip;
    const qint32 result = zip.ExtractArchive({archive, QStringLiteral("WQUENLO.MDB"), target});

    const QStringList written = QDir(target).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot);
    const QStringList around =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const bool onlyTheFile =
        written.isEmpty() || (result == 0 && written == QStringList{QStringLiteral("WQUENLO.MDB")});
    if (!onlyTheFile || around.size() != 2)
        std::abort();
    return 0;
}
