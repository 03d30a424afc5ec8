/*
 * Gives tests scratch folders under one shared home, and helpers that inspect files. The home is a
 * plain global without a lock, so it must be set before other threads use it; while it is empty,
 * TempDir falls back to the system's temporary folder.
 */
#include "testing/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvane::testing {

namespace {
std::filesystem::path g_home;
}

void set_test_home(const std::filesystem::path& home) {
    g_home = home;
}

const std::filesystem::path& test_home() {
    return g_home;
}

TempDir::TempDir() {
    std::string tmpl =
        (g_home.empty() ? std::filesystem::temp_directory_path() : g_home / "tmp").string() +
        "/t-XXXXXX";
    std::filesystem::create_directories(std::filesystem::path(tmpl).parent_path());
    // mkdtemp overwrites the six X in place, so the string must be writable, and it makes only the
    // last folder, so the parent must exist.
    char* made = mkdtemp(tmpl.data());
    if (made == nullptr) {
        std::abort();
    }
    m_path = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void TempDir::write(const std::string& rel, const std::string& contents) const {
    auto p = m_path / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    // An empty or unopened file inserts no characters, which leaves the result empty.
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::uintmax_t open_file_bytes_in(const std::filesystem::path& dir) {
    // The kernel names an unnamed file "{folder}/#{inode} (deleted)".
    const std::string prefix = dir.string() + "/";
    std::uintmax_t biggest = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
        // The prefix's final slash makes /a/t match "/a/t/#12 (deleted)" but not /a/tx/f.
        if (ec || !target.starts_with(prefix)) {
            continue;
        }
        struct stat st {};
        // Following the /proc link reaches the open file itself, so this works even when the
        // target text names no existing path.
        if (::stat(fd.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            biggest = std::max(biggest, static_cast<std::uintmax_t>(st.st_size));
        }
    }
    return biggest;
}

bool running_as_root() {
    return geteuid() == 0;
}

} // namespace corvane::testing
