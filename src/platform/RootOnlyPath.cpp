#include "RootOnlyPath.h"

#include "OwnFiles.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

constexpr int kMaxLinks = 40;

std::optional<OthersMayChange> othersMayWrite(const QString& place, const struct stat& st) {
    if (st.st_uid != 0)
        return OthersMayChange{place, QStringLiteral("the user ") + UserName(st.st_uid),
                               QStringLiteral("chown root ") + place, UserName(st.st_uid),
                               std::nullopt};
    // A link's own bits mean nothing: whoever may write its folder may change it.
    if (S_ISLNK(st.st_mode))
        return std::nullopt;
    if (st.st_mode & S_IWOTH)
        return OthersMayChange{place,
                               QStringLiteral("every user"),
                               QStringLiteral("chmod o-w ") + place,
                               {},
                               std::nullopt};
    if ((st.st_mode & S_IWGRP) && st.st_gid != 0)
        return OthersMayChange{place,
                               QStringLiteral("the group ") + GroupName(st.st_gid),
                               QStringLiteral("chmod g-w ") + place,
                               {},
                               st.st_gid};
    return std::nullopt;
}

// A folder that others may write, where only what root owns in it is safe from them.
bool rootsStickyFolder(const struct stat& st) {
    return st.st_uid == 0 && (st.st_mode & S_ISVTX);
}

QString joined(const QString& folder, const QString& name) {
    return folder == u'/' ? u'/' + name : folder + u'/' + name;
}

}  // namespace

std::optional<OthersMayChange> WhoElseMayChange(const QString& path) {
    QStringList pending = path.split(u'/', Qt::SkipEmptyParts);
    QStringList walked;  // the folders below / that lead to where the walk stands
    int links = 0;
    struct stat folder {};
    if (::lstat("/", &folder) != 0)
        return std::nullopt;
    if (auto others = othersMayWrite(QStringLiteral("/"), folder))
        return others;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == u'.')
            continue;
        if (name == QStringLiteral("..")) {
            if (!walked.isEmpty())
                walked.removeLast();
            continue;
        }
        const QString here = u'/' + walked.join(u'/');
        const QString place = joined(here, name);
        struct stat st {};
        if (::lstat(QFile::encodeName(place).constData(), &st) != 0)
            return std::nullopt;  // what is not there leads nowhere; its folder was checked
        // In a folder others may write only a sticky folder of root's keeps root's own entries.
        const bool folderOpen = othersMayWrite(here, folder).has_value();
        if (folderOpen && rootsStickyFolder(folder) && st.st_uid != 0)
            return OthersMayChange{place, QStringLiteral("the user ") + UserName(st.st_uid),
                                   QStringLiteral("chown root ") + place, UserName(st.st_uid),
                                   std::nullopt};
        // A sticky folder of root's on the way is checked through what root owns in it.
        const bool stickyOnTheWay =
            S_ISDIR(st.st_mode) && rootsStickyFolder(st) && !pending.isEmpty();
        if (auto others = othersMayWrite(place, st); others && !stickyOnTheWay)
            return others;
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks)
                return OthersMayChange{place,
                                       QStringLiteral("a loop of links"),
                                       QStringLiteral("rm ") + place,
                                       {},
                                       std::nullopt};
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(QFile::encodeName(place).constData(), target.data(),
                                              size_t(target.size()));
            if (length < 0)
                return std::nullopt;
            target.truncate(length);
            const QStringList parts = QFile::decodeName(target).split(u'/', Qt::SkipEmptyParts);
            if (target.startsWith('/')) {
                walked.clear();
                ::lstat("/", &folder);
            }
            pending = parts + pending;
            continue;
        }
        if (!pending.isEmpty() && !S_ISDIR(st.st_mode))
            return std::nullopt;
        walked.append(name);
        folder = st;
    }
    return std::nullopt;
}
