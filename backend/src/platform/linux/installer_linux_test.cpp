#include "platform/installer.hpp"

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(WritePrivateProgram, OwnerOnlyFolderAndProgram) {
    testing::TempDir dir;
    const mode_t old = ::umask(0177); // would take the execute bit away
    auto a = write_private_program(dir.path(), "App-1.0.0-updater-", "App-1.0.0-installer",
                                   bytes_of("#!/bin/sh\n"));
    auto b = write_private_program(dir.path(), "App-1.0.0-updater-", "App-1.0.0-installer",
                                   bytes_of("#!/bin/sh\n"));
    ::umask(old);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->parent_path(), b->parent_path());
    EXPECT_EQ(mode_of(a->parent_path()), 0700u);
    EXPECT_EQ(mode_of(*a), 0700u);
    EXPECT_EQ(testing::read_file(*a), "#!/bin/sh\n");
}

TEST(SystemInstaller, StartsTheProgramInItsOwnSession) {
    testing::TempDir dir;
    const auto marker = dir / "marker";
    // Writes its arguments, then whether it leads its own session.
    auto program = write_private_program(dir.path(), "t-", "installer", bytes_of(R"(#!/bin/sh
out="$1"; shift
sid=$(cut -d' ' -f6 /proc/$$/stat)
{ printf '%s\n' "$@"; [ "$sid" = "$$" ] && echo leader; } > "$out.tmp" && mv "$out.tmp" "$out"
)"));
    ASSERT_TRUE(program);
    ASSERT_TRUE(system_installer().start(*program, {marker.string(), "a b", "--x"}));
    ASSERT_TRUE(testing::wait_for_file(marker, std::chrono::seconds(10)));
    EXPECT_EQ(testing::read_file(marker), "a b\n--x\nleader\n");

    auto missing = system_installer().start(dir / "absent", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

} // namespace
} // namespace corvane::platform
