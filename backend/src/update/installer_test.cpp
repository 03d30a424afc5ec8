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
    const auto& program = starts[0].program;
    EXPECT_EQ(starts[0].args,
              (std::vector<std::string>{"--update", "--args", "--flag", "two words"}));
    EXPECT_EQ(program.parent_path().parent_path(), dir.path());
    EXPECT_THAT(program.parent_path().filename().string(),
                ::testing::MatchesRegex("Corvane-0\\.2\\.0-updater-[A-Za-z0-9]{6}"));
    EXPECT_THAT(program.filename().string(),
                ::testing::MatchesRegex("Corvane-0\\.2\\.0-installer[A-Za-z0-9]+"));
    EXPECT_EQ(testing::read_file(program), script);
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

    // A script whose interpreter is missing cannot start either.
    auto unstartable =
        install(update, bytes_of("#!/nonexistent/sh\n"), platform::system_installer());
    ASSERT_FALSE(unstartable);
    EXPECT_EQ(unstartable.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    settings->temp_dir = dir / "missing";
    auto nowhere = install(update, bytes_of("#!/bin/sh\n"), installer);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), "failed to create temporary directory");
    EXPECT_EQ(cleanups, 2);
}

} // namespace
} // namespace corvane::updater
