#include "platform/change_watcher.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::vector<std::string> drain(ChangeWatcher& w) {
    std::vector<std::string> paths;
    while (auto m = w.next(100ms)) {
        paths.insert(paths.end(), m->paths.begin(), m->paths.end());
    }
    return paths;
}

TEST(ChangeWatcher, ReportsChangedEntriesOfWatchedFoldersOnly) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "w").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "other").c_str(), 0755), 0);
    auto made = create_change_watcher();
    ASSERT_TRUE(made);
    auto& w = **made;
    const std::string watched = dir / "w";
    ASSERT_TRUE(w.watch(watched));

    dir.write("other/x", "1");
    dir.write("w/new file", "1");
    const auto paths = drain(w);
    ASSERT_FALSE(paths.empty());
    for (const auto& p : paths) {
        EXPECT_EQ(p, watched + "/new file");
    }

    ASSERT_TRUE(w.unwatch(watched));
    dir.write("w/second", "1");
    EXPECT_TRUE(drain(w).empty());
}

TEST(ChangeWatcher, RefusesFilesAndMissingFolders) {
    TempDir dir;
    dir.write("file", "");
    auto made = create_change_watcher();
    ASSERT_TRUE(made);
    EXPECT_FALSE((*made)->watch(dir / "file"));
    auto missing = (*made)->watch(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE((*made)->unwatch(dir / "missing"));
}

TEST(ChangeWatcher, TwoPathsOfOneFolderAreWatchedApart) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real", (dir / "alias").c_str()), 0);
    auto made = create_change_watcher();
    ASSERT_TRUE(made);
    auto& w = **made;
    ASSERT_TRUE(w.watch(dir / "real"));
    ASSERT_TRUE(w.watch(dir / "alias"));
    // Dropping one path keeps the folder watched under the other.
    ASSERT_TRUE(w.unwatch(dir / "alias"));
    dir.write("real/f", "");
    const auto paths = drain(w);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), (dir / "real/f").string());
}

} // namespace
} // namespace corvane::platform
