// The desktop's menu entries from the real GIO program registry: programs installed as desktop
// files in the test's own data folder, defaults chosen in its own mimeapps.list.
#include "platform/shell_menu.hpp"

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using corvane::testing::test_home;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Installs a program for `mime` whose start leaves the path it was given in `marker`.
void install(const std::string& id, const std::string& name, const std::string& mime,
             const fs::path& marker) {
    const fs::path script = test_home() / "bin" / (id + ".sh");
    write(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker.string() + ".tmp'\nmv '" +
                      marker.string() + ".tmp' '" + marker.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write(test_home() / ".local/share/applications" / (id + ".desktop"),
          "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + script.string() +
              " %f\nMimeType=" + mime + ";\n");
}

std::vector<std::string> labels(const std::vector<ShellEntry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        out.push_back(e.label);
    }
    return out;
}

// GLib reads the program registry once per process, so every program is installed before the
// first question.
class GioShellMenu : public ::testing::Test {
protected:
    void SetUp() override {
        install("cv-notes", "Corvane Notes", "text/plain", marker);
        install("cv-pad", "Corvane Pad", "text/plain", marker);
        install("cv-browse", "Corvane Browse", "inode/directory", marker);
        // GIO finds programs by type through the index the desktop's package tools keep.
        write(test_home() / ".local/share/applications/mimeinfo.cache",
              "[MIME Cache]\ntext/plain=cv-notes.desktop;cv-pad.desktop;\n"
              "inode/directory=cv-browse.desktop;\n");
        write(test_home() / ".config/mimeapps.list",
              "[Default Applications]\ntext/plain=cv-pad.desktop\n"
              "inode/directory=cv-browse.desktop\n");
        dir.write("notes.txt", "hello\n");
        fs::create_directories(dir / "sub");
    }

    corvane::testing::TempDir dir;
    fs::path marker = test_home() / "opened";
};

TEST_F(GioShellMenu, OffersTheDefaultProgramFirstThenTheOthersForTheContentType) {
    auto file = system_shell_menu().entries((dir / "notes.txt").string(), MenuTarget::item);
    ASSERT_TRUE(file.has_value()) << file.error();
    const auto names = labels(*file);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "Open with Corvane Pad");
    EXPECT_EQ(file->front().program, "cv-pad.desktop");
    EXPECT_EQ(std::count(names.begin(), names.end(), "Open with Corvane Pad"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Open with Corvane Notes"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Open with Corvane Browse"), 0);

    // A folder and a folder's background both offer the folder's own programs.
    for (const MenuTarget target : {MenuTarget::item, MenuTarget::background}) {
        auto folder = system_shell_menu().entries((dir / "sub").string(), target);
        ASSERT_TRUE(folder.has_value()) << folder.error();
        ASSERT_FALSE(folder->empty());
        EXPECT_EQ(folder->front(), (ShellEntry{"Open with Corvane Browse", "cv-browse.desktop"}));
        EXPECT_EQ(std::ranges::count(labels(*folder), "Open with Corvane Pad"), 0);
    }
}

TEST_F(GioShellMenu, RefusesAMissingPathAndTheBackgroundOfAFile) {
    auto missing = system_shell_menu().entries((dir / "gone").string(), MenuTarget::item);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("path: ")) << missing.error();
    auto background =
        system_shell_menu().entries((dir / "notes.txt").string(), MenuTarget::background);
    EXPECT_EQ(background.error(), "path: not a folder");
}

TEST_F(GioShellMenu, OpensThePathWithTheChosenProgram) {
    // A name a shell would split or expand arrives as one argument.
    dir.write("a b $(x).txt", "x");
    const std::string path = (dir / "a b $(x).txt").string();
    auto entries = system_shell_menu().entries(path, MenuTarget::item);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    auto notes = std::ranges::find(*entries, std::string("cv-notes.desktop"), &ShellEntry::program);
    ASSERT_NE(notes, entries->end());
    ASSERT_TRUE(system_shell_menu().invoke(*notes, path).has_value());
    ASSERT_TRUE(corvane::testing::wait_for_file(marker, std::chrono::seconds(10)));
    EXPECT_EQ(corvane::testing::read_file(marker), path);

    auto gone = system_shell_menu().invoke({"Open with Nothing", "cv-none.desktop"}, path);
    EXPECT_EQ(gone.error(), "program cv-none.desktop is no longer installed");
}

} // namespace
} // namespace corvane::platform
