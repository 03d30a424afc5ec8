// Every test process gets its own HOME and XDG folders, set before anything (GLib above all)
// reads them, so tests never touch the real user's data, trash or keyring.
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace corvane::testing {
void set_test_home(const std::filesystem::path& home);
}

namespace {

// ctest gives each test a process and so a new HOME; a whole binary run in one process gives
// each test the program's data and log folders empty all the same, so no test sees what an
// earlier one saved.
class FreshAppFolders : public ::testing::EmptyTestEventListener {
public:
    explicit FreshAppFolders(std::filesystem::path home) : m_home(std::move(home)) {}

    void OnTestStart(const ::testing::TestInfo& /*test*/) override {
        for (const char* sub : {".local/share/com.corvane.app", ".local/state/com.corvane.app"}) {
            std::error_code ec;
            std::filesystem::remove_all(m_home / sub, ec);
        }
    }

private:
    std::filesystem::path m_home;
};

} // namespace

int main(int argc, char** argv) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (made == nullptr) {
        return 2;
    }
    const std::filesystem::path home = made;
    for (const char* sub : {".local/share", ".local/state", ".config", ".cache", "tmp"}) {
        std::filesystem::create_directories(home / sub);
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("TMPDIR", (home / "tmp").c_str(), 1);
    corvane::testing::set_test_home(home);

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshAppFolders(home));
    const int rc = RUN_ALL_TESTS();
    // As in the product: no pool thread may be inside a library that exit tears down.
    const bool stopped = corvane::runtime::shutdown_global(std::chrono::seconds(2));
    if (std::getenv("CORVANE_KEEP_TEST_HOME") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    if (!stopped) {
        std::_Exit(rc);
    }
    return rc;
}
