#include "platform/change_watcher.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Reads what is reported until `last` is, which the test changed after everything else: all
// that those earlier changes made is in by then.
std::vector<std::string> drain_until(ChangeWatcher& w, const std::string& last) {
    std::vector<std::string> paths;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::find(paths.begin(), paths.end(), last) == paths.end() &&
           std::chrono::steady_clock::now() < deadline) {
        if (auto m = w.next(100ms)) {
            paths.insert(paths.end(), m->paths.begin(), m->paths.end());
        }
    }
    return paths;
}

TEST(ChangeWatcher, ReportsChangedEntriesOfWatchedFoldersOnly) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "w").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "other").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "last").c_str(), 0755), 0);
    auto made = create_change_watcher();
    ASSERT_TRUE(made);
    auto& w = **made;
    const std::string watched = dir / "w";
    const std::string last = dir / "last";
    ASSERT_TRUE(w.watch(watched));
    ASSERT_TRUE(w.watch(last));

    // Each step ends with a folder made in `last` (one event): what the step's changes report
    // has been read by the time it shows.
    dir.write("other/x", "1");
    dir.write("w/new file", "1");
    ASSERT_EQ(::mkdir((dir / "last/1").c_str(), 0755), 0);
    auto paths = drain_until(w, last + "/1");
    ASSERT_TRUE(!paths.empty() && paths.back() == last + "/1") << "the last change never showed";
    paths.pop_back();
    ASSERT_FALSE(paths.empty());
    for (const auto& p : paths) {
        EXPECT_EQ(p, watched + "/new file");
    }

    ASSERT_TRUE(w.unwatch(watched));
    dir.write("w/second", "1");
    ASSERT_EQ(::mkdir((dir / "last/2").c_str(), 0755), 0);
    paths = drain_until(w, last + "/2");
    EXPECT_EQ(paths, std::vector<std::string>{last + "/2"});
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
    const auto paths = drain_until(w, (dir / "real/f").string());
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), (dir / "real/f").string());
}

} // namespace
} // namespace corvane::platform
