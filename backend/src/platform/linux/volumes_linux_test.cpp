/*
 * Checks the mount-table functions in two ways. The first tests feed hand-written table text or
 * records to the parser and to the functions that filter, classify and place mounts, so they need
 * nothing from the machine. The later ones go through the live table and real mounts, and skip
 * themselves where mounting is not permitted. The last two work against a FUSE mount made for the
 * test, one of them stalling it on purpose to see that waiting stays bounded. Order matters there:
 * state is recorded before a mount appears or stalls, then compared afterwards.
 */
#include "platform/files.hpp"
#include "platform/linux/mount_table.hpp"
#include "platform/mount_calls.hpp"
#include "testing/process.hpp"
#include "testing/stalling_fuse.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sys/mount.h>

namespace corvane::platform::mounts {
namespace {

// A desktop's table: pseudo file systems, system mounts, a USB stick whose label holds a
// blank (escaped as \040 in the table), a network share and a mount point mounted over.
constexpr std::string_view fixture =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
    "25 23 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "30 27 8:1 / /boot/efi rw shared:3 - vfat /dev/sda1 rw\n"
    "31 27 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
    "32 27 8:17 / /media/me/MY\\040STICK rw,nosuid shared:9 - vfat /dev/sdb1 rw\n"
    "33 27 0:50 / /mnt/share rw - nfs4 server:/export rw\n"
    "34 27 0:51 / /run/media/me/ram rw - tmpfs tmpfs rw\n"
    "35 27 8:33 / /data rw - ext4 /dev/sdc1 rw\n"
    "36 27 8:34 / /data rw - xfs /dev/sdc2 rw\n"
    "37 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "38 27 11:0 / /home/me/.cache/x rw - ext4 /dev/sdd1 rw\n"
    "bad line\n";

TEST(MountTable, ParsesFieldsAndDecodesEscapes) {
    const auto records = parse_mountinfo(fixture);
    // The fixture has 14 lines; "bad line" has two fields and no "-" separator, so the parser
    // drops it and goes on. Both /data lines are still here, because hiding a covered mount is
    // left to browsable_mounts.
    ASSERT_EQ(records.size(), 13u);
    EXPECT_EQ(records[6].id, 32u);
    EXPECT_EQ(records[6].device, "8:17");
    // The line is split at blanks before escapes are decoded, so \040 (4 * 8 = 32, a blank) cannot
    // break the field in two.
    EXPECT_EQ(records[6].mount_point, "/media/me/MY STICK");
    EXPECT_EQ(records[6].fs_type, "vfat");
    EXPECT_EQ(records[6].source, "/dev/sdb1");
    EXPECT_EQ(records[3].mount_point, "/");
}

TEST(MountTable, ReadsTheFoldersAnOverlayWritesInto) {
    const auto records =
        parse_mountinfo("50 27 0:60 / /merged rw - overlay overlay "
                        "rw,lowerdir=/l1:/l2,upperdir=/up\\054per,workdir=/w\\075ork,uuid=on\n"
                        "27 1 254:0 / / rw - ext4 /dev/vda rw,upperdir=/not-an-overlay\n");
    ASSERT_EQ(records.size(), 2u);
    // Options are cut at commas first and decoded afterwards: \054 is 5 * 8 + 4 = 44, a comma, and
    // \075 is 7 * 8 + 5 = 61, an equals sign. Decoding first would cut the upper folder down to
    // "/up". The lowerdir entry is passed over.
    EXPECT_EQ(records[0].write_dirs, (std::vector<std::string>{"/up,per", "/w=ork"}));
    // An upperdir option counts for the type "overlay" alone; this ext4 line carries one and must
    // yield nothing.
    EXPECT_TRUE(records[1].write_dirs.empty());
}

TEST(MountTable, KeepsBrowsableMountsWithRootFirst) {
    std::vector<std::string> points;
    for (const auto& m : browsable_mounts(parse_mountinfo(fixture))) {
        points.push_back(m.mount_point + " " + m.fs_type);
    }
    // Root is moved to the front and the others keep table order. The ext4 /data gives way to the
    // xfs one mounted later at the same point. The tmpfs under /run/media/ survives although its
    // type is on the pseudo list, while /boot/efi falls to the system points and /home/me/.cache/x
    // to the hidden-folder rule.
    EXPECT_EQ(points,
              (std::vector<std::string>{"/ ext4", "/media/me/MY STICK vfat", "/mnt/share nfs4",
                                        "/run/media/me/ram tmpfs", "/data xfs"}));
}

TEST(MountTable, RootIsListedEvenWhenTheTableLacksIt) {
    // With no records a bare "/" entry is put in, so callers can rely on a first element.
    const auto mounts = browsable_mounts({});
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].mount_point, "/");
}

TEST(MountTable, KindsFollowTypeSourceAndMedia) {
    const auto kind = [](std::string type, std::string source, std::string point, bool rem) {
        // The record is filled by position: root, mount point, type, source. Reordering its
        // members would break this silently, since these four are strings.
        return kind_of(MountRecord{"/", std::move(point), std::move(type), std::move(source)}, rem);
    };
    EXPECT_EQ(kind("ext4", "/dev/sda2", "/", false), VolumeKind::Fixed);
    EXPECT_EQ(kind("ext4", "/dev/sdb1", "/data", true), VolumeKind::Removable);
    // The disk does not report itself removable here; the /media/ mount point is enough.
    EXPECT_EQ(kind("vfat", "/dev/sdb1", "/media/me/STICK", false), VolumeKind::Removable);
    EXPECT_EQ(kind("nfs4", "srv:/x", "/mnt/x", false), VolumeKind::Network);
    EXPECT_EQ(kind("fuse.sshfs", "me@host:", "/home/me/h", false), VolumeKind::Network);
    // The optical test comes before the removable one, so a disc stays Cdrom even with the flag
    // set and a media mount point. The tmpfs below wins over /media/ for the same reason.
    EXPECT_EQ(kind("iso9660", "/dev/sr0", "/media/me/CD", true), VolumeKind::Cdrom);
    EXPECT_EQ(kind("tmpfs", "tmpfs", "/media/ram", false), VolumeKind::Ramdisk);
}

TEST(MountTable, TellsTheFileSystemsThatMayStopAnswering) {
    const auto may_stop = [](std::string type, std::string source) {
        return may_stop_answering(MountRecord{"/", "/mnt/x", std::move(type), std::move(source)});
    };
    // Three routes lead to true: nfs4, cifs and fuse.sshfs count as network kinds, fuse and
    // fuseblk match the "fuse" prefix, and autofs is in the list of served types.
    for (const auto& [type, source] : {std::pair{"nfs4", "srv:/x"},
                                       {"cifs", "//srv/x"},
                                       {"fuse.sshfs", "me@host:"},
                                       {"fuse", "corvane-test"},
                                       {"fuseblk", "/dev/sdb1"},
                                       {"autofs", "systemd-1"}}) {
        EXPECT_TRUE(may_stop(type, source)) << type;
    }
    for (const auto& [type, source] :
         {std::pair{"ext4", "/dev/sda2"}, {"tmpfs", "tmpfs"}, {"vfat", "/dev/sdb1"}}) {
        EXPECT_FALSE(may_stop(type, source)) << type;
    }
}

TEST(MountTable, PlacesAPathInsideTheFileSystemThatHoldsIt) {
    // /srv/d/tree/sub of the root file system is also shown at /mnt/m; /data is mounted twice.
    const auto records =
        parse_mountinfo("27 1 254:0 / / rw - ext4 /dev/vda rw\n"
                        "40 27 254:0 /srv/d/tree/sub /mnt/m rw - ext4 /dev/vda rw\n"
                        "41 27 8:33 / /data rw - ext4 /dev/sdc1 rw\n"
                        "42 27 8:34 / /data rw - xfs /dev/sdc2 rw\n");
    // For /mnt/m/x/y both "/" and /mnt/m match and the longer point wins; the rest, /x/y, is
    // appended to that mount's root, giving /srv/d/tree/sub/x/y. In /mnt/mm the character after
    // /mnt/m is "m" and not "/", so the root mount holds it. For /data/a the two points are
    // equally long, and the later line is taken.
    const struct {
        std::string_view path;
        std::uint64_t mount;
        std::string_view inside;
    } cases[] = {
        {"/", 27, "/"},
        {"/srv/d/tree", 27, "/srv/d/tree"},
        {"/mnt/m", 40, "/srv/d/tree/sub"},
        {"/mnt/m/x/y", 40, "/srv/d/tree/sub/x/y"},
        {"/mnt/mm", 27, "/mnt/mm"}, // shares only a prefix of the text
        {"/data/a", 42, "/a"},      // the mount on top
    };
    for (const auto& c : cases) {
        const auto* m = holding(records, c.path);
        ASSERT_NE(m, nullptr) << c.path;
        EXPECT_EQ(m->id, c.mount) << c.path;
        EXPECT_EQ(path_in_file_system(*m, c.path), std::string(c.inside)) << c.path;
    }
    // Record 1 is mounted at /mnt/m, which does not hold /srv/d, so there is no place to give.
    EXPECT_EQ(path_in_file_system(records[1], "/srv/d"), std::nullopt);
}

TEST(MountTable, DecodesUdevLabelEscapes) {
    EXPECT_EQ(decode_udev_label("MY\\x20STICK"), "MY STICK");
    EXPECT_EQ(decode_udev_label("plain"), "plain");
    // ZZ are not hex digits, so the backslash is copied as it stands and the rest follows
    // unchanged. A valid \x20 gives 2 * 16 + 0 = 32, a blank.
    EXPECT_EQ(decode_udev_label("odd\\xZZ"), "odd\\xZZ");
}

TEST(Volumes, ListStartsAtRootWithSizes) {
    const auto volumes = list_volumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.front().root, "/");
    // Sizes come from a probe that list_volumes waits for only briefly, so this relies on the root
    // file system answering within that wait.
    EXPECT_GT(volumes.front().total_bytes, 0u);
    EXPECT_TRUE(volume_at("/").has_value());
    EXPECT_FALSE(volume_at("/no/such/mount").has_value());
}

TEST(Volumes, FollowTheMountTableAsItChanges) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "disk");
    const std::string at = (dir / "disk").string();
    const auto listed = [&] {
        const auto volumes = list_volumes();
        return std::any_of(volumes.begin(), volumes.end(),
                           [&](const Volume& v) { return v.root == at; });
    };
    // This look also fills the cached table, so the later ones pass only if the cache notices the
    // change.
    EXPECT_FALSE(listed());
    // A bind mount of a real file system, outside the system's own places, is a drive.
    if (::mount("/", at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "bind mounts need root (CAP_SYS_ADMIN) here";
    }
    // Stored rather than checked in place, so that the unmount comes before the checks.
    const bool while_mounted = listed();
    ::umount2(at.c_str(), MNT_DETACH);
    EXPECT_TRUE(while_mounted);
    EXPECT_FALSE(listed());
}

TEST(Volumes, PlaceSeesAFolderThroughABindMount) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "tree/sub");
    std::filesystem::create_directories(dir / "alias");
    const auto alias = (dir / "alias").string();
    if (::mount((dir / "tree/sub").c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "bind mounts need root (CAP_SYS_ADMIN) here";
    }
    // The alias is itself a mount point, so its place is the mount's root within the file system.
    // The direct path reaches the same place through the mount that holds the temporary folder.
    // Both are asked while the bind mount exists.
    const auto through = place_in_file_system(alias);
    const auto direct = place_in_file_system(std::filesystem::canonical(dir / "tree/sub").string());
    ::umount2(alias.c_str(), MNT_DETACH);
    ASSERT_TRUE(through && direct);
    EXPECT_EQ(through->device, direct->device);
    EXPECT_EQ(through->path, direct->path);
}

} // namespace
} // namespace corvane::platform::mounts

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The size of what `path` names, links followed, as work for `within` does it.
auto size_at(const std::string& path) {
    // The path is captured by copy because the work can still be waiting on a stalled mount after
    // the caller has been answered.
    return [path]() -> Result<std::uint64_t, FsError> {
        auto real = real_path(path);
        if (!real || !reach(*real)) {
            return fail(FsError::io("unreachable"));
        }
        auto info = file_info(*real, Links::Follow);
        if (!info) {
            return fail(FsError::io("no status"));
        }
        return info->size;
    };
}

// The mount holding each entry of a folder, asked in turns: the folder's own but for the entry
// mounted on, and no longer that once it is unmounted.
TEST(MountCalls, AnEntryIsHeldByItsOwnMountOnlyWhileItIsAMountPoint) {
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "media/disk");
    std::filesystem::create_directories(dir / "media/other");
    // Mount points are compared as text, so links in the temporary folder's path are resolved
    // first.
    const std::string media = std::filesystem::canonical(dir / "media").string();
    const std::string point = media + "/disk";
    const std::string other = media + "/other";
    // Taken before the disk is mounted, as the value the point must return to after the unmount.
    const auto folder_id = mount_holding(media).id;
    auto disk = testing::StallingFuse::mount(point, why);
    if (!disk) {
        GTEST_SKIP() << why;
    }
    const auto listed = mount_points_in(media);
    ASSERT_EQ(listed.size(), 1U);
    const auto disk_id = listed[0].second.id;
    ASSERT_NE(disk_id, folder_id);
    // Paths on the two mounts alternate, so an answer wrongly carried over from the previous path
    // would show. The "/./" and trailing-slash spellings must find the same mount as the plain
    // one.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {other, folder_id},           {point, disk_id},
        {other, folder_id},           {point + "/x", disk_id},
        {media + "/./disk", disk_id}, {media + "/disk/", disk_id},
        {media, folder_id},           {point, disk_id},
    };
    for (const auto& [path, id] : cases) {
        EXPECT_EQ(mount_holding(path).id, id) << path;
    }
    disk.reset();
    EXPECT_EQ(mount_holding(point).id, folder_id);
    EXPECT_EQ(mount_holding(other).id, folder_id);
}

// A mount that stops answering: the first work on it answers within its limit, naming the
// mount; later work, through a link into it too, answers at once without asking it again;
// the rest of the machine answers as before.
TEST(MountCalls, WorkOnAMountThatStopsAnsweringAnswersInTime) {
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    testing::TempDir dir;
    dir.write("home/a.txt", "abc");
    std::filesystem::create_directories(dir / "media/disk");
    const auto base = std::filesystem::canonical(dir.path());
    const std::string point = (base / "media/disk").string();
    const std::string home = (base / "home").string();
    std::filesystem::create_symlink(point, base / "home/to-disk");
    auto disk = testing::StallingFuse::mount(point, why);
    if (!disk) {
        GTEST_SKIP() << why;
    }
    // Shows that the mount answers before the stall, so the later timeouts can be put down to the
    // stall.
    ASSERT_TRUE(within(point, 5s, size_at(point)));
    const auto listed = mount_points_in((base / "media").string());
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].first, "disk");
    EXPECT_EQ(listed[0].second.point, point);
    EXPECT_EQ(mount_holding(point + "/x/").id, listed[0].second.id);

    disk->stall();
    auto start = Clock::now();
    auto first = within(point + "/sub", 300ms, size_at(point + "/sub"));
    // The lower bound shows that the first call used its full limit; the upper one leaves room for
    // a slow machine.
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_LT(Clock::now() - start, 3s);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code(), "timeout");
    EXPECT_EQ(first.error().message(), "directory read timed out: " + point + " does not answer");
    EXPECT_TRUE(stalled(point + "/sub"));
    EXPECT_FALSE(stalled(home));

    // The limit is 10s but the answer must come within 1s, which shows that the known stall is
    // used instead of a new wait. The message names the mount point and not the path asked, so it
    // is the same for each of the four.
    for (const std::string& path : {point, point + "/x", home + "/to-disk", home + "/to-disk/x"}) {
        start = Clock::now();
        auto again = within(path, 10s, size_at(path));
        EXPECT_LT(Clock::now() - start, 1s) << path;
        ASSERT_FALSE(again) << path;
        EXPECT_EQ(again.error().message(), first.error().message()) << path;
    }
    EXPECT_EQ(real_path(home + "/to-disk/x").error().code, ETIMEDOUT);
    EXPECT_FALSE(stalled(home)) << "a link into the mount blames the mount, not its folder";
    // The stalled mount is still listed, so listing must not depend on its answering.
    EXPECT_EQ(mount_points_in((base / "media").string()).size(), 1U);
    auto a = within(home, 5s, size_at(home + "/a.txt"));
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, 3U);
    EXPECT_EQ(disk->waiting(), 1) << "one call waits on the mount, however often it was asked";
}

} // namespace
} // namespace corvane::platform
