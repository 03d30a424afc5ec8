#include "platform/linux/mount_table.hpp"

#include <gtest/gtest.h>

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
    ASSERT_EQ(records.size(), 13u);
    EXPECT_EQ(records[6].mount_point, "/media/me/MY STICK");
    EXPECT_EQ(records[6].fs_type, "vfat");
    EXPECT_EQ(records[6].source, "/dev/sdb1");
    EXPECT_EQ(records[3].mount_point, "/");
}

TEST(MountTable, KeepsBrowsableMountsWithRootFirst) {
    std::vector<std::string> points;
    for (const auto& m : browsable_mounts(parse_mountinfo(fixture))) {
        points.push_back(m.mount_point + " " + m.fs_type);
    }
    EXPECT_EQ(points,
              (std::vector<std::string>{"/ ext4", "/media/me/MY STICK vfat", "/mnt/share nfs4",
                                        "/run/media/me/ram tmpfs", "/data xfs"}));
}

TEST(MountTable, RootIsListedEvenWhenTheTableLacksIt) {
    const auto mounts = browsable_mounts({});
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].mount_point, "/");
}

TEST(MountTable, KindsFollowTypeSourceAndMedia) {
    const auto kind = [](std::string type, std::string source, std::string point, bool rem) {
        return kind_of(MountRecord{"/", std::move(point), std::move(type), std::move(source)}, rem);
    };
    EXPECT_EQ(kind("ext4", "/dev/sda2", "/", false), VolumeKind::Fixed);
    EXPECT_EQ(kind("ext4", "/dev/sdb1", "/data", true), VolumeKind::Removable);
    EXPECT_EQ(kind("vfat", "/dev/sdb1", "/media/me/STICK", false), VolumeKind::Removable);
    EXPECT_EQ(kind("nfs4", "srv:/x", "/mnt/x", false), VolumeKind::Network);
    EXPECT_EQ(kind("fuse.sshfs", "me@host:", "/home/me/h", false), VolumeKind::Network);
    EXPECT_EQ(kind("iso9660", "/dev/sr0", "/media/me/CD", true), VolumeKind::Cdrom);
    EXPECT_EQ(kind("tmpfs", "tmpfs", "/media/ram", false), VolumeKind::Ramdisk);
}

TEST(MountTable, DecodesUdevLabelEscapes) {
    EXPECT_EQ(decode_udev_label("MY\\x20STICK"), "MY STICK");
    EXPECT_EQ(decode_udev_label("plain"), "plain");
    EXPECT_EQ(decode_udev_label("odd\\xZZ"), "odd\\xZZ");
}

TEST(Volumes, ListStartsAtRootWithSizes) {
    const auto volumes = list_volumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.front().root, "/");
    EXPECT_GT(volumes.front().total_bytes, 0u);
    EXPECT_TRUE(volume_at("/").has_value());
    EXPECT_FALSE(volume_at("/no/such/mount").has_value());
}

} // namespace
} // namespace corvane::platform::mounts
