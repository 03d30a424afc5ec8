/*
 * Exercises the way from package bytes to a started installer: the kind check on the first bytes,
 * the private folder and file, the signature check, the clean-up and the start. The fixture signs
 * a package with its own key and passes the bytes to install separately, so a test can make the
 * two differ. A fake installer records what would be started, and a counter in the before_exit
 * hook shows whether and when the clean-up ran. Refused and failed attempts are also checked to
 * leave the temporary folder empty.
 */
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
    // The ELF literal is split after \x7f because the E that follows is itself a hex digit and
    // would be read into the escape. "#!" alone is enough for a script, while "#" is one byte
    // short.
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

// The settings are shared by pointer with each update made here, so a test may change a folder
// after construction and the next install sees it.
class Install : public ::testing::Test {
protected:
    Install() {
        settings->temp_dir = dir.path();
        settings->program_args = {"--flag", "two words"};
        settings->pubkey = keys.pubkey();
        // Runs inside install, so the order of clean-up and start has to be noted here; afterwards
        // it could no longer be told from the records.
        settings->before_exit = [this] {
            // The installer has not been started when the clean-up runs.
            cleaned_before_start = installer.starts().empty();
            ++cleanups;
        };
    }

    // The update of `package`, signed for its version.
    Update signed_update(const std::string& package) {
        signing.write("package", package);
        // The signed comment names the same version as the update, so the signed-version rule
        // passes and a refusal has another cause.
        return Update{"0.2.0",
                      std::nullopt,
                      std::nullopt,
                      "https://h/p",
                      keys.sign(signing / "package", "version:0.2.0"),
                      settings};
    }

    testing::TempDir dir;
    // Keys and signed copies live apart from the temporary folder, which must hold nothing but
    // what install puts there for the emptiness checks to work. It is declared before the keys,
    // whose constructor uses it.
    testing::TempDir signing;
    test::Keys keys{signing, "release"};
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    platform::FakeInstaller installer;
    int cleanups = 0;
    bool cleaned_before_start = false;
};

TEST_F(Install, WritesAPrivateProgramCleansUpAndStartsIt) {
    ASSERT_TRUE(keys.ok());
    const std::string script = "#!/bin/sh\nexit 0\n";
    ASSERT_TRUE(install(signed_update(script), bytes_of(script), installer));

    const auto starts = installer.starts();
    // Stops the test here if nothing was started, since starts[0] is read below.
    ASSERT_EQ(starts.size(), 1u);
    const auto& folder = starts[0].working_dir;
    EXPECT_EQ(starts[0].program, bytes_of(script));
    // "two words" must arrive as one argument, not split at the space.
    EXPECT_EQ(starts[0].args,
              (std::vector<std::string>{"--update", "--args", "--flag", "two words"}));
    // The expected side is canonical, so the folder must be reported with symbolic links resolved.
    EXPECT_EQ(folder.parent_path(), std::filesystem::canonical(dir.path()));
    EXPECT_THAT(folder.filename().string(),
                ::testing::MatchesRegex("Corvane-0\\.2\\.0-updater-[A-Za-z0-9]{6}"));
    // The package's file in it is what starts.
    EXPECT_EQ(starts[0].path.parent_path(), folder);
    EXPECT_THAT(starts[0].path.filename().string(),
                ::testing::MatchesRegex("Corvane-installer[A-Za-z0-9]+"));
    // The program is the only entry: no signature or partial file lies beside it.
    EXPECT_EQ(testing::names_in(folder),
              std::vector<std::string>{starts[0].path.filename().string()});
    EXPECT_EQ(testing::read_file(starts[0].path), script);
    EXPECT_EQ(cleanups, 1);
    EXPECT_TRUE(cleaned_before_start);
}

// A package of another kind, and bytes its signature does not cover (what the written file
// holds is what the signature is checked against), are refused before anything starts or the
// clean-up runs, and nothing of them stays.
TEST_F(Install, RefusesOtherKindsAndWhatItsSignatureDoesNotCover) {
    ASSERT_TRUE(keys.ok());
    // In the first row the signature covers three bytes and the package has four, so it would fail
    // both checks; the expected text shows that the kind is judged first. In the second only the
    // exit status differs, which leaves the kind valid and the signature wrong.
    const struct {
        std::string signed_package;
        std::string package;
        std::string error;
    } cases[] = {
        {"MZ\x90", std::string("MZ\x90\x00", 4), "invalid updater binary format"},
        {"#!/bin/sh\nexit 0\n", "#!/bin/sh\nexit 1\n", "The signature verification failed"},
    };
    for (const auto& c : cases) {
        auto r = install(signed_update(c.signed_package), bytes_of(c.package), installer);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_TRUE(installer.starts().empty());
        EXPECT_EQ(cleanups, 0);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

// A temporary folder where other users may rename what is not theirs: the installer's
// folder is made in the user's cache folder instead.
TEST_F(Install, ATemporaryFolderOthersCouldChangeGivesWayToTheCacheFolder) {
    ASSERT_TRUE(keys.ok());
    testing::TempDir cache;
    // Mode 0777 lets everyone write and has no sticky bit, which would otherwise limit renaming to
    // the owners.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    settings->cache_dir = cache.path();
    const std::string script = "#!/bin/sh\nexit 0\n";
    ASSERT_TRUE(install(signed_update(script), bytes_of(script), installer));
    ASSERT_EQ(installer.starts().size(), 1u);
    EXPECT_EQ(installer.starts()[0].working_dir.parent_path(),
              std::filesystem::canonical(cache.path()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Install, AFailedStartIsReportedAfterTheCleanUpAndLeavesNothing) {
    ASSERT_TRUE(keys.ok());
    installer.fail_with("Permission denied (os error 13)");
    auto r = install(signed_update("#!/bin/sh\n"), bytes_of("#!/bin/sh\n"), installer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied (os error 13)");
    // The clean-up comes before the start, so it has run even though the start failed.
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
    // These go through the real system installer, so the error texts come from the operating
    // system. Both packages pass the kind and signature checks and fail only at the start. The ELF
    // one has 7 + 120 = 127 bytes, longer than a 64-byte header, and its machine field is zero.
    for (const auto& [package, error] : unstartable) {
        auto r = install(signed_update(package), bytes_of(package), platform::system_installer());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), error);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << error;
    }

    settings->temp_dir = dir / "missing";
    auto nowhere = install(signed_update("#!/bin/sh\n"), bytes_of("#!/bin/sh\n"), installer);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), "failed to create temporary directory");
    // One clean-up from the fake installer's failure and two from the system installer's make
    // three. The missing folder adds none, because that attempt ends before the clean-up.
    EXPECT_EQ(cleanups, 3);
}

} // namespace
} // namespace corvane::updater
