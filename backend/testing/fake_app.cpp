/*
 * Builds the fake application's folder paths from environment variables read anew on each call,
 * without creating anything on disk.
 */
#include "testing/fake_app.hpp"

#include <cstdlib>

namespace corvane::testing {

namespace {
std::filesystem::path env_or_home(const char* var, const char* fallback) {
    // A variable set to "" counts as unset. With XDG_DATA_HOME empty and HOME=/tmp/t, AppData
    // becomes /tmp/t/.local/share/com.corvane.app.
    if (const char* v = std::getenv(var); v != nullptr && *v != '\0') {
        return v;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "/tmp") / fallback;
}
} // namespace

std::optional<std::filesystem::path> FakeApp::folder(shell::Folder which) const {
    switch (which) {
    case shell::Folder::AppData:
        return env_or_home("XDG_DATA_HOME", ".local/share") / "com.corvane.app";
    case shell::Folder::AppLog:
        return env_or_home("XDG_STATE_HOME", ".local/state") / "com.corvane.app" / "logs";
    case shell::Folder::Temp:
        return env_or_home("TMPDIR", "tmp");
    }
    return std::nullopt;
}

} // namespace corvane::testing
