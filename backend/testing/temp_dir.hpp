#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

/// A fresh folder under the test's temporary root, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    /// The folder itself.
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    /// A path below the folder.
    [[nodiscard]] std::filesystem::path operator/(const std::string& rel) const {
        return m_path / rel;
    }
    /// Writes a file below the folder, making its parents.
    void write(const std::string& rel, const std::string& contents) const;

private:
    std::filesystem::path m_path;
};

/// Reads a whole file; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& p);

/// The per-process HOME made by the test main (XDG folders live below it).
[[nodiscard]] const std::filesystem::path& test_home();

/// The names of the entries of the folder `dir`, sorted.
[[nodiscard]] std::vector<std::string> names_in(const std::filesystem::path& dir);

/// The size of the biggest file this process holds open in the folder `dir`, one made there
/// unnamed included; 0 when it holds none. Lets a test wait until a transfer is writing.
[[nodiscard]] std::uintmax_t open_file_bytes_in(const std::filesystem::path& dir);

/// True when the tests run with root's powers, so permission bits do not stop them.
[[nodiscard]] bool running_as_root();

} // namespace corvane::testing
