/*
 * Works out which users other than the trusted ones and root could read or change a path, by
 * modelling the kernel's permission check instead of trying it. wayTo walks the path from / one
 * folder at a time, following links and ".." as the kernel does, and records each folder's and
 * each entry's mode and access ACL. grants applies the kernel's order of owner, named user, groups
 * and other to every account in the password database and to one unnamed uid. Findings keeps each
 * grant once, with who holds it and a command that removes it, and DescribeOthers joins them into
 * one line.
 */
#include "OthersAccess.h"

#include "OwnFiles.h"

#include <QFile>
#include <QStringList>

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <vector>

namespace {

// Counts every name the walk takes, links included, so a loop of links ends after 41 names.
constexpr int kMaxLinks = 40;
// The bits of each rwx triple in a mode; kSearch is the execute bit, which on a folder lets one
// pass through it.
constexpr mode_t kRead = 4;
constexpr mode_t kWrite = 2;
constexpr mode_t kSearch = 1;

// A user as the kernel sees one: an account and every group it is in.
struct Principal {
    uid_t uid = 0;
    QList<gid_t> groups;
    bool in(gid_t group) const { return groups.contains(group); }
};

// The accounts the system names, besides the trusted ones, and one it does not name (a uid with
// no entry gets the rights of "other" alone).
QList<Principal> othersThan(const QList<uid_t>& trusted) {
    QList<Principal> others;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        if (trusted.contains(entry->pw_uid))
            continue;
        // Starts with room for 64 groups; when that is too few, getgrouplist returns -1 and sets
        // count to the number needed, and the second call fills the larger buffer.
        int count = 64;
        std::vector<gid_t> groups(static_cast<size_t>(count));
        if (::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) {
            groups.resize(size_t(count));
            ::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count);
        }
        groups.resize(size_t(std::max(count, 0)));
        others.append({entry->pw_uid, QList<gid_t>(groups.begin(), groups.end())});
    }
    ::endpwent();
    // With no groups this principal can match only entries for its own uid; otherwise it gets
    // other's rights.
    others.append(Principal{uid_t(-2), {}});
    return others;
}

// The rights a file or folder gives: its mode, and its access ACL where it has more than the
// mode says.
struct Rights {
    QString path;
    struct stat st {};
    bool extended = false;
    // mask starts at 7 so that it limits nothing until an ACL's mask entry is read, and extended
    // decides whether it applies at all.
    mode_t owner = 0, group = 0, other = 0, mask = 7;
    QList<std::pair<uid_t, mode_t>> users;
    QList<std::pair<gid_t, mode_t>> groups;

    bool isLink() const { return S_ISLNK(st.st_mode); }
    bool isFolder() const { return S_ISDIR(st.st_mode); }
};

mode_t permOf(acl_entry_t entry) {
    acl_permset_t set = nullptr;
    if (acl_get_permset(entry, &set) != 0)
        return 0;
    return (acl_get_perm(set, ACL_READ) == 1 ? kRead : 0) |
           (acl_get_perm(set, ACL_WRITE) == 1 ? kWrite : 0) |
           (acl_get_perm(set, ACL_EXECUTE) == 1 ? kSearch : 0);
}

void readAcl(Rights& rights) {
    acl_t acl = acl_get_file(QFile::encodeName(rights.path).constData(), ACL_TYPE_ACCESS);
    // Without an ACL, where none is supported or none can be read, the bits taken from the mode
    // stand.
    if (!acl)
        return;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_get_tag_type(entry, &tag);
        const mode_t perm = permOf(entry);
        switch (tag) {
            case ACL_USER_OBJ:
                rights.owner = perm;
                break;
            case ACL_GROUP_OBJ:
                rights.group = perm;
                break;
            case ACL_OTHER:
                rights.other = perm;
                break;
            case ACL_MASK:
                rights.mask = perm;
                // Only a mask or a named entry makes the ACL extended; a minimal ACL just repeats
                // the mode.
                rights.extended = true;
                break;
            case ACL_USER:
            case ACL_GROUP: {
                void* qualifier = acl_get_qualifier(entry);
                if (!qualifier)
                    break;
                if (tag == ACL_USER)
                    rights.users.append({*static_cast<uid_t*>(qualifier), perm});
                else
                    rights.groups.append({*static_cast<gid_t*>(qualifier), perm});
                // The id was copied out above, so the qualifier can be freed here.
                acl_free(qualifier);
                rights.extended = true;
                break;
            }
            default:
                break;
        }
    }
    acl_free(acl);
}

std::optional<Rights> rightsOf(const QString& path) {
    Rights rights;
    rights.path = path;
    if (::lstat(QFile::encodeName(path).constData(), &rights.st) != 0)
        return std::nullopt;
    // The triples come from the mode, so 0754 gives owner 7, group 5 and other 4; readAcl replaces
    // them with the ACL's entries.
    rights.owner = (rights.st.st_mode >> 6) & 7;
    rights.group = (rights.st.st_mode >> 3) & 7;
    rights.other = rights.st.st_mode & 7;
    // A link gets no ACL read, since acl_get_file would follow it to its target.
    if (!rights.isLink())
        readAcl(rights);
    return rights;
}

// Which entry gives the principal the access, as the kernel picks it: the owner's, a named
// user's, the groups' (any matching group that grants), else other's; none where the first class
// that matches does not grant it.
enum class Entry { Owner, NamedUser, Group, NamedGroup, Other };
struct Granted {
    Entry entry;
    unsigned id;
};

// With an extended ACL, named users and every group are cut by the mask, while the owner and other
// never are.
std::optional<Granted> grants(const Rights& r, const Principal& p, mode_t want) {
    const auto has = [&](mode_t perm, bool masked) {
        return ((masked && r.extended ? perm & r.mask : perm) & want) == want;
    };
    // The first class that matches decides: an owner whose own bits deny is not rescued by group
    // or other.
    if (p.uid == r.st.st_uid)
        return has(r.owner, false) ? std::optional(Granted{Entry::Owner, p.uid}) : std::nullopt;
    for (const auto& [user, perm] : r.users) {
        if (user == p.uid)
            return has(perm, true) ? std::optional(Granted{Entry::NamedUser, user}) : std::nullopt;
    }
    // Every matching group is tried and any one that grants is enough; when some group matched and
    // none granted, other is not consulted.
    bool matched = false;
    if (p.in(r.st.st_gid)) {
        matched = true;
        if (has(r.group, true))
            return Granted{Entry::Group, r.st.st_gid};
    }
    for (const auto& [group, perm] : r.groups) {
        if (p.in(group)) {
            matched = true;
            if (has(perm, true))
                return Granted{Entry::NamedGroup, group};
        }
    }
    if (matched)
        return std::nullopt;
    // Other's id is 0 here; Findings does not use it.
    return has(r.other, false) ? std::optional(Granted{Entry::Other, 0}) : std::nullopt;
}

// The way to a path: every folder from /, and what stands at each name in it (nothing where the
// name does not exist), links followed as the kernel follows them.
struct Step {
    Rights folder;
    QString name;
    std::optional<Rights> entry;
};

QString joined(const QString& folder, const QString& name) {
    // Avoids "//name" at the root.
    return folder == u'/' ? u'/' + name : folder + u'/' + name;
}

std::optional<std::vector<Step>> wayTo(const QString& path) {
    std::vector<Step> steps;
    // Empty parts fall away, so "/a//b/" walks a and then b.
    QStringList pending = path.split(u'/', Qt::SkipEmptyParts);
    QStringList walked;
    std::optional<Rights> folder = rightsOf(QStringLiteral("/"));
    if (!folder)
        return std::nullopt;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == u'.')
            continue;
        if (name == QStringLiteral("..")) {
            // ".." at / stays at /; the folder's rights are read again from the names walked so
            // far.
            if (!walked.isEmpty())
                walked.removeLast();
            folder = rightsOf(u'/' + walked.join(u'/'));
            if (!folder)
                return std::nullopt;
            continue;
        }
        const QString place = joined(folder->path, name);
        std::optional<Rights> entry = rightsOf(place);
        // Every name looked up is recorded with the folder it was looked up in, even a missing
        // one, whose absence ends the walk.
        steps.push_back({*folder, name, entry});
        if (!entry || ++links > kMaxLinks)
            break;
        if (entry->isLink()) {
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(QFile::encodeName(place).constData(), target.data(),
                                              size_t(target.size()));
            if (length < 0)
                break;
            target.truncate(length);
            // An absolute target restarts from /, a relative one from the folder that holds the
            // link; its parts come before what is left, so in /x a link to ../c with d left leaves
            // "..", "c", "d" pending.
            if (target.startsWith('/'))
                walked.clear();
            pending = QFile::decodeName(target).split(u'/', Qt::SkipEmptyParts) + pending;
            folder = rightsOf(u'/' + walked.join(u'/'));
            if (!folder)
                return std::nullopt;
            continue;
        }
        // A name that is not a folder ends the walk, since no name can be looked up inside it.
        if (!entry->isFolder())
            break;
        walked.append(name);
        folder = entry;
    }
    return steps;
}

class Findings {
public:
    explicit Findings(QList<uid_t> trusted) : m_trusted(std::move(trusted)) {}

    // The owner, where it is not trusted: it may change the mode, and so anything.
    void owner(const Rights& r) {
        if (m_trusted.contains(r.st.st_uid))
            return;
        const QString user = UserName(r.st.st_uid);
        // m_trusted always holds root here, so first() has a user to name; chown -h changes a link
        // itself, not its target.
        add({r.path, QStringLiteral("the user ") + user,
             (r.isLink() ? QStringLiteral("chown -h %1 %2") : QStringLiteral("chown %1 %2"))
                 .arg(UserName(m_trusted.first()), r.path),
             user, std::nullopt},
            false);
    }

    void granted(const Rights& r, const Granted& g, bool reads) {
        const QString place = r.path;
        // The fix takes away only the bit asked about, read or write, never a folder's search bit.
        const char* bit = reads ? "r" : "w";
        switch (g.entry) {
            case Entry::Owner:
                owner(r);
                break;
            case Entry::NamedUser:
                add({place, QStringLiteral("the user ") + UserName(g.id),
                     QStringLiteral("setfacl -x u:%1 %2").arg(UserName(g.id), place),
                     UserName(g.id), std::nullopt},
                    reads);
                break;
            case Entry::Group:
                add({place,
                     QStringLiteral("the group ") + GroupName(g.id),
                     QStringLiteral("chmod g-%1 %2").arg(QLatin1String(bit), place),
                     {},
                     gid_t(g.id)},
                    reads);
                break;
            case Entry::NamedGroup:
                add({place,
                     QStringLiteral("the group ") + GroupName(g.id),
                     QStringLiteral("setfacl -x g:%1 %2").arg(GroupName(g.id), place),
                     {},
                     gid_t(g.id)},
                    reads);
                break;
            case Entry::Other:
                add({place,
                     QStringLiteral("every user"),
                     QStringLiteral("chmod o-%1 %2").arg(QLatin1String(bit), place),
                     {},
                     std::nullopt},
                    reads);
                break;
        }
    }

    // A name others may make in a sticky folder: only making it first keeps it.
    void mayCreate(const Rights& folder, const Granted& g, const QString& missing) {
        // The count is compared because add may drop a duplicate; only a new finding gets the
        // advice to make the name first.
        const qsizetype count = m_found.size();
        granted(folder, g, false);
        if (m_found.size() > count)
            m_found.last().fix =
                QStringLiteral("make %1 yourself before anyone else does").arg(missing);
    }

    QList<OthersMayChange> found() const { return m_found; }

private:
    void add(OthersMayChange others, bool reads) {
        others.reads = reads;
        // A place, holder and kind that were already found are kept once, so many accounts that
        // share a group, or other, give a single line.
        for (const OthersMayChange& known : m_found) {
            if (known.place == others.place && known.who == others.who &&
                known.reads == others.reads)
                return;
        }
        m_found.append(others);
    }

    QList<uid_t> m_trusted;
    QList<OthersMayChange> m_found;
};

// The file itself, where only its owner's group may share it: anyone else who may open it.
void judgeOpen(const Rights& file, const QList<Principal>& principals, Findings& findings) {
    // Grants through the owner or the owning group are left out here, whatever they give.
    for (const Principal& p : principals) {
        const std::optional<Granted> g = grants(file, p, kRead);
        if (g && (g->entry == Entry::Other || g->entry == Entry::NamedUser ||
                  g->entry == Entry::NamedGroup))
            findings.granted(file, *g, true);
    }
}

}  // namespace

QList<OthersMayChange> OthersWhoMay(Access access, const QString& path, const QList<uid_t>& trusted,
                                    const QString& base) {
    // Root is always trusted, which also keeps Findings' list of trusted users non-empty for its
    // chown fix.
    QList<uid_t> trustedAndRoot = trusted;
    if (!trustedAndRoot.contains(0))
        trustedAndRoot.append(0);
    // A relative path is taken from base; with no base, it is walked from / anyway, since wayTo
    // always starts there.
    const QString absolute = path.startsWith(u'/') || base.isEmpty() ? path : base + u'/' + path;
    const std::optional<std::vector<Step>> way = wayTo(absolute);
    if (!way)
        return {};
    Findings findings(trustedAndRoot);
    const QList<Principal> principals = othersThan(trustedAndRoot);
    // An empty way, as for the path "/" itself, judges / as the last entry.
    const std::optional<Rights>& last =
        way->empty() ? std::optional<Rights>(rightsOf(QStringLiteral("/"))) : way->back().entry;
    // Open asks only who besides the owner's group may read the file itself; the folders on the
    // way are not weighed.
    if (access == Access::Open) {
        if (last && !last->isLink())
            judgeOpen(*last, principals, findings);
        return findings.found();
    }
    for (const Step& step : *way) {
        // Owners are judged once, apart from the loop over accounts, because an untrusted owner
        // matters whoever else may act.
        findings.owner(step.folder);
        if (step.entry)
            findings.owner(*step.entry);
    }
    for (const Principal& p : principals) {
        std::optional<Rights> root = rightsOf(QStringLiteral("/"));
        // reach tells whether this account can still get to the current folder; search rights on
        // each folder of the way are needed to go on.
        bool reach = root && grants(*root, p, kSearch).has_value();
        for (const Step& step : *way) {
            if (!reach)
                break;
            const Rights& folder = step.folder;
            // Write together with search on a folder lets one remove or replace a name in it.
            if (const std::optional<Granted> g = grants(folder, p, kWrite | kSearch)) {
                const bool sticky = folder.st.st_mode & S_ISVTX;
                // In a sticky folder only a name's owner may remove it, so an existing name is not
                // at risk; a missing one can still be made first by anyone who may write there.
                if (!step.entry && sticky)
                    findings.mayCreate(folder, *g, joined(folder.path, step.name));
                else if (!sticky)
                    findings.granted(folder, *g, false);
            }
            // A missing name or a link leaves reach as it was; the walk recorded a link's target
            // as later steps.
            if (!step.entry || step.entry->isLink())
                continue;
            if (step.entry->isFolder())
                reach = grants(*step.entry, p, kSearch).has_value();
        }
        // The final entry is judged only where the account can reach it; a link as the last entry
        // means the walk stopped there, and nothing is judged.
        if (!reach || !last || last->isLink())
            continue;
        if (const std::optional<Granted> g = grants(*last, p, kWrite))
            findings.granted(*last, *g, false);
        // Only Access::Read also asks who may read the final entry.
        if (access == Access::Read)
            if (const std::optional<Granted> g = grants(*last, p, kRead))
                findings.granted(*last, *g, true);
    }
    return findings.found();
}

// Gives one clause for each finding, for example "every user may change /srv/x (chmod o-w
// /srv/x)", joined by "; ".
QString DescribeOthers(const QList<OthersMayChange>& others) {
    QStringList lines;
    for (const OthersMayChange& one : others)
        lines << QStringLiteral("%1 may %2 %3 (%4)")
                     .arg(one.who, one.reads ? QStringLiteral("read") : QStringLiteral("change"),
                          one.place, one.fix);
    return lines.join(QStringLiteral("; "));
}
