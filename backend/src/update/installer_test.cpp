#include "update/installer.hpp"

#include "platform/fake/fake_installer.hpp"
#include "testing/temp_dir.hpp"
#include "testing/updater_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace corvane::updater {
namespace {

using test::bytes_of;

TEST(PackageKind, OnlyProgramsAndScripts) {
    const std::pair<std::string, std::optional<PackageKind>> cases[] = {
        {std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7),
         PackageKind::executable},
        {"#!/bin/sh\n", PackageKind::script},
        {"#!", PackageKind::script},
        {"MZ\x90", std::nullopt},
        {"PK\x03\x04", std::nullopt},
        {"!<arch>\ndebian-binary", std::nullopt},
        {"#", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [bytes, kind] : cases) {
        EXPECT_EQ(package_kind(bytes_of(bytes)), kind) << bytes;
    }
}

class Install : public ::testing::Test {
protected:
    Install() {
        settings->temp_dir = dir.path();
        settings->program_args = {"--flag", "two words"};
        settings->before_exit = [this] {
            // The installer has not been started when the clean-up runs.
            cleaned_before_start = installer.starts().empty();
            ++cleanups;
        };
        update = Update{"0.2.0", std::nullopt, std::nullopt, "https://h/p", "s", settings};
    }

    testing::TempDir dir;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    Update update;
    platform::FakeInstaller installer;
    int cleanups = 0;
    bool cleaned_before_start = false;
};

TEST_F(Install, WritesAPrivateProgramCleansUpAndStartsIt) {
    const std::string script = "#!/bin/sh\nexit 0\n";
    ASSERT_TRUE(install(update, bytes_of(script), installer));

    const auto starts = installer.starts();
    ASSERT_EQ(starts.size(), 1u);
    const auto& folder = starts[0].working_dir;
    EXPECT_EQ(starts[0].program, bytes_of(script));
    EXPECT_EQ(starts[0].args,
              (std::vector<std::string>{"--update", "--args", "--flag", "two words"}));
    EXPECT_EQ(folder.parent_path(), dir.path());
    EXPECT_THAT(folder.filename().string(),
                ::testing::MatchesRegex("Corvane-0\\.2\\.0-updater-[A-Za-z0-9]{6}"));
    // The package's copy beside it.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(files[0].filename().string(),
                ::testing::MatchesRegex("Corvane-installer[A-Za-z0-9]+"));
    EXPECT_EQ(testing::read_file(files[0]), script);
    EXPECT_EQ(cleanups, 1);
    EXPECT_TRUE(cleaned_before_start);
}

TEST_F(Install, RefusesOtherKindsBeforeTouchingAnything) {
    auto r = install(update, bytes_of("MZ\x90\x00"), installer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid updater binary format");
    EXPECT_TRUE(installer.starts().empty());
    EXPECT_EQ(cleanups, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Install, AFailedStartIsReportedAfterTheCleanUpAndLeavesNothing) {
    installer.fail_with("Permission denied (os error 13)");
    auto r = install(update, bytes_of("#!/bin/sh\n"), installer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied (os error 13)");
    EXPECT_EQ(cleanups, 1);

    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // Nor can a script whose interpreter is missing, or a program of another machine.
    const std::pair<std::string, std::string> unstartable[] = {
        {"#!/nonexistent/sh\n", "No such file or directory (os error 2)"},
        {std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7) +
             std::string(120, '\0'),
         "Exec format error (os error 8)"},
    };
    for (const auto& [package, error] : unstartable) {
        auto r = install(update, bytes_of(package), platform::system_installer());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), error);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << error;
    }

    settings->temp_dir = dir / "missing";
    auto nowhere = install(update, bytes_of("#!/bin/sh\n"), installer);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), "failed to create temporary directory");
    EXPECT_EQ(cleanups, 3);
}

} // namespace
} // namespace corvane::updater
