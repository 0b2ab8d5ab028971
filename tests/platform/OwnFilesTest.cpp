// Files in folders that other users may write: what the run removes, makes and shares there is
// reached through descriptors, and a link or FIFO put in its way is never followed or waited on.
#include "platform/OwnFiles.h"
#include "platform/ScratchFolder.h"
#include "platform/StagedFile.h"
#include "support/TempHost.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t kNobody = 65534;

bool root() {
    return ::geteuid() == 0;
}

// A folder of root's that a planted link leads to: it must come out of every case whole.
struct Victim {
    QTemporaryDir dir;
    QString file() const { return dir.path() + u"/precious"_s; }
    Victim() { TempHost::writeFile(file(), "keep me"); }
    bool whole() const { return TempHost::readFile(file()) == "keep me"; }
};

struct RemovalCase {
    const char* name;
    bool needsRoot;
    // Makes the entry "leftover" in folder; the victim's folder is where a link may lead.
    std::function<void(const QString& folder, const Victim& victim)> make;
    bool removed;
};

void chownPath(const QString& path, uid_t uid) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), uid, uid), 0);
}

const RemovalCase kRemovals[] = {
    {"own file", false,
     [](const QString& folder, const Victim&) {
         TempHost::writeFile(folder + u"/leftover"_s, "partial archive");
     },
     true},
    {"own folder with a link inside", false,
     [](const QString& folder, const Victim& victim) {
         QDir().mkpath(folder + u"/leftover/deeper"_s);
         TempHost::writeFile(folder + u"/leftover/deeper/WQUENLO.MDB"_s, "copy");
         // A link inside goes, and what it leads to stays.
         QFile::link(victim.dir.path(), folder + u"/leftover/deeper/into"_s);
     },
     true},
    {"link to a folder", false,
     [](const QString& folder, const Victim& victim) {
         QFile::link(victim.dir.path(), folder + u"/leftover"_s);
     },
     false},
    {"link to a file", false,
     [](const QString& folder, const Victim& victim) {
         QFile::link(victim.file(), folder + u"/leftover"_s);
     },
     false},
    {"FIFO", false,
     [](const QString& folder, const Victim&) {
         ::mkfifo(QFile::encodeName(folder + u"/leftover"_s).constData(), 0600);
     },
     false},
    {"another user's file", true,
     [](const QString& folder, const Victim&) {
         TempHost::writeFile(folder + u"/leftover"_s, "theirs");
         chownPath(folder + u"/leftover"_s, kNobody);
     },
     false},
    {"another user's folder", true,
     [](const QString& folder, const Victim&) {
         QDir().mkpath(folder + u"/leftover"_s);
         TempHost::writeFile(folder + u"/leftover/theirs"_s, "theirs");
         chownPath(folder + u"/leftover"_s, kNobody);
     },
     false},
};

class OwnFilesRemoval : public testing::TestWithParam<RemovalCase> {};

TEST_P(OwnFilesRemoval, RemovesOnlyWhatThisUserMade) {
    const RemovalCase& c = GetParam();
    if (c.needsRoot && !root())
        GTEST_SKIP() << "needs root to make another user's file";
    QTemporaryDir dir;
    const Victim victim;
    c.make(dir.path(), victim);
    Result<Descriptor> folder = OpenFolder(dir.path());
    ASSERT_TRUE(folder);
    const Result<void> removed = RemoveOwnTree({folder->get(), "leftover"});
    EXPECT_EQ(bool(removed), c.removed);
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(dir.path() + u"/leftover"_s).constData(), &st) == 0,
              !c.removed);
    EXPECT_TRUE(victim.whole());
}

INSTANTIATE_TEST_SUITE_P(Entries, OwnFilesRemoval, testing::ValuesIn(kRemovals),
                         [](const testing::TestParamInfo<RemovalCase>& info) {
                             return TestData::testName(info.param.name);
                         });

// What a killed run left is removed by the next one; a leftover swapped for a link, or one of
// another user's, is left alone and named on standard error.
TEST(OwnFiles, LeftoversOfDeadRunsGoAndNothingElse) {
    QTemporaryDir dir;
    const Victim victim;
    const QString dead =
        QString::fromLatin1(TestData::runTool(u"sh"_s, {u"-c"_s, u"echo $$"_s}).output.trimmed());
    ASSERT_FALSE(dead.isEmpty());
    const QString prefix =
        dir.path() + u"/.vh6backup-"_s + dead + u'@' + QSysInfo::machineHostName() + u'@';
    // A whole archive in the folder of a run killed just before it took its name.
    QDir().mkpath(prefix + u"Ab12Cd"_s);
    TempHost::writeFile(prefix + u"Ab12Cd/VH6.zip"_s, QByteArray(1 << 20, 'z'));
    TempHost::writeFile(prefix + u"Ef34Gh.tmp"_s, "partial");
    ASSERT_TRUE(QFile::link(victim.dir.path(), prefix + u"Ij56Kl"_s));

    testing::internal::CaptureStderr();
    StagedFile::removeAbandoned(dir.path());
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(QFileInfo::exists(prefix + u"Ab12Cd"_s));
    EXPECT_FALSE(QFileInfo::exists(prefix + u"Ef34Gh.tmp"_s));
    EXPECT_TRUE(QFileInfo(prefix + u"Ij56Kl"_s).isSymLink());
    EXPECT_TRUE(victim.whole());
    EXPECT_EQ(said, "Left alone: " + dir.path().toStdString() + "/.vh6backup-" +
                        dead.toStdString() + "@" + QSysInfo::machineHostName().toStdString() +
                        "@Ij56Kl: is neither a file nor a folder\n");
}

// A scratch folder whose name is given to a link while it is in use: whatever is made through
// it lands in the folder itself, and its removal never reaches where the link leads.
TEST(OwnFiles, AScratchFolderIsReachedThroughItsDescriptor) {
    QTemporaryDir dir;
    const Victim victim;
    QString moved = dir.path() + u"/moved"_s;
    {
        Result<ScratchFolder> scratch = ScratchFolder::create(dir.path());
        ASSERT_TRUE(scratch);
        const QString real = QFileInfo(scratch->path()).symLinkTarget();
        ASSERT_TRUE(real.startsWith(dir.path() + u"/.vh6backup-"_s)) << real.toStdString();
        struct stat st {};
        ASSERT_EQ(::fstat(scratch->descriptor(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        ASSERT_EQ(
            ::rename(QFile::encodeName(real).constData(), QFile::encodeName(moved).constData()), 0);
        ASSERT_TRUE(QFile::link(victim.dir.path(), real));
        TempHost::writeFile(scratch->path() + u"/NEWQNLO.MDB"_s, "copy");
        EXPECT_TRUE(QFileInfo::exists(moved + u"/NEWQNLO.MDB"_s));
        EXPECT_FALSE(QFileInfo::exists(victim.dir.path() + u"/NEWQNLO.MDB"_s));
    }
    // Emptied through its descriptor; the link at its old name is not its to remove.
    EXPECT_EQ(QDir(moved).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    EXPECT_TRUE(victim.whole());
}

// The files every run of a host folder shares: a link or a FIFO at their name is refused at once,
// and a new one is never writable by all.
TEST(OwnFiles, SharedFilesAreRegularAndNeverWritableByAll) {
    QTemporaryDir dir;
    const Victim victim;
    const QString name = dir.path() + u"/shared"_s;

    ASSERT_EQ(::mkfifo(QFile::encodeName(name).constData(), 0666), 0);
    for (const int access : {O_RDWR, O_RDONLY, O_RDWR | O_APPEND}) {
        const Result<Descriptor> fifo = OpenSharedFile(name, access);
        ASSERT_FALSE(fifo);
        EXPECT_EQ(fifo.failure().number, ENXIO);
    }
    QFile::remove(name);
    ASSERT_TRUE(QFile::link(victim.file(), name));
    const Result<Descriptor> link = OpenSharedFile(name, O_RDWR);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.failure().number, ELOOP);
    QFile::remove(name);

    // The office group writes the host folder: the new file is the group's to write as well.
    const gid_t office = root() ? kNobody : ::getegid();
    ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), uid_t(-1), office), 0);
    const auto made = [&](mode_t folderMode) {
        QFile::remove(name);
        ::chmod(QFile::encodeName(dir.path()).constData(), folderMode);
        Result<Descriptor> file = OpenSharedFile(name, O_RDWR);
        struct stat st {};
        if (file)
            ::fstat(file->get(), &st);
        return st;
    };
    // Never open to others: whoever may open the lock may hold it, and the history is the
    // office's business.
    EXPECT_EQ(made(0700).st_mode & 0777, 0640u);
    EXPECT_EQ(made(0755).st_mode & 0777, 0640u);
    const struct stat shared = made(02770);
    EXPECT_EQ(shared.st_mode & 0777, 0660u);
    EXPECT_EQ(shared.st_gid, office);
    EXPECT_TRUE(victim.whole());
}

// Which file systems have owners is read from the mount table: NTFS or exFAT through FUSE
// (fuseblk) has none, and every file there counts as the run's own; sshfs, bindfs and rclone
// mounts are FUSE too, and have owners. The table as /proc/self/mountinfo writes it.
TEST(OwnFiles, OnlyFuseBlockDevicesHaveNoOwners) {
    const QByteArray mountinfo =
        "21 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "40 21 0:35 / /mnt/usb rw,nosuid,nodev,relatime shared:20 - fuseblk /dev/sdb1 "
        "rw,user_id=0,group_id=0,allow_other,blksize=4096\n"
        "41 21 0:36 / /mnt/office rw,nosuid,nodev,relatime - fuse.sshfs office@nas:/ "
        "rw,user_id=1000,group_id=1000\n"
        "42 21 0:37 / /mnt/remote rw,relatime shared:22 master:3 - fuse.rclone off: rw\n";
    const struct {
        int mount;
        QByteArray type;
    } cases[] = {
        {21, "ext4"}, {40, "fuseblk"}, {41, "fuse.sshfs"}, {42, "fuse.rclone"}, {99, QByteArray()}};
    for (const auto& c : cases)
        EXPECT_EQ(MountTypeIn(mountinfo, c.mount), c.type) << c.mount;

    // The file system the test's own folder lies on is read through a descriptor.
    QTemporaryDir dir;
    Result<Descriptor> folder = OpenFolder(dir.path());
    ASSERT_TRUE(folder);
    EXPECT_FALSE(FileSystemTypeOf(folder->get()).isEmpty());
}

}  // namespace
