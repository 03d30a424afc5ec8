#ifndef __linux__
#error "installer_linux.cpp is the Linux implementation"
#endif

#include "platform/installer.hpp"

#include "platform/fs_error.hpp"
#include "platform/private_dir.hpp"
#include "platform/random.hpp"
#include "platform/spawn.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvane::platform {

namespace {

constexpr std::string_view no_folder = "failed to create temporary directory";

std::string system_text(int code) {
    return fscore::os_error_text(OsError{code});
}

std::string random_suffix(std::size_t n) {
    static constexpr std::string_view alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out(n, 'x');
    std::vector<std::uint8_t> noise(n);
    // A failed draw leaves a guessable name, which O_EXCL still keeps from being taken over.
    (void)random_bytes(noise);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = alphabet[noise[i] % alphabet.size()];
    }
    return out;
}

PrivateProgram::Identity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// What `path` (not followed) is now, when it can be looked at.
std::optional<PrivateProgram::Identity> identity_at(int dir, const char* name) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return identity_of(st);
}

// Removes the folder at `path` when it is still the one of that identity and empty.
void remove_folder(const std::filesystem::path& path, PrivateProgram::Identity identity) {
    if (identity_at(AT_FDCWD, path.c_str()) == identity) {
        ::rmdir(path.c_str());
    }
}

// A folder made for the program, open, or why it could not be had.
struct MadeFolder {
    Fd fd;
    std::filesystem::path path;
    PrivateProgram::Identity identity;
};
struct NoFolder {
    std::string text;
    // A refusal of this place, after which another may be tried; otherwise the attempt ends.
    bool refused = false;
};

// Makes the program's folder under `parent`, checked before (no one else can change the way to
// it, programs may run there) and after it is made (the name opened without following a link
// holds a folder of this user's that no one else may enter).
Result<MadeFolder, NoFolder> make_folder(const std::filesystem::path& parent,
                                         std::string_view prefix) {
    // Checked and used by its real path, so no link on the way can be pointed elsewhere.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(parent.c_str(), nullptr),
                                                     &std::free);
    struct stat st {};
    if (!real || ::stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(NoFolder{std::string(no_folder)});
    }
    const std::filesystem::path place = real.get();
    const auto refuse = [](const std::filesystem::path& at, const std::string& why) {
        return fail(NoFolder{at.string() + ": " + why, true});
    };
    if (auto why = open_to_others_on_the_way(place)) {
        return refuse(place, *why);
    }
    struct statvfs fs {};
    if (::statvfs(place.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0) {
        return refuse(place, "programs may not run there (mounted noexec)");
    }
    std::string tmpl = (place / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        return fail(NoFolder{std::string(no_folder)});
    }
    const std::filesystem::path folder = tmpl;
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // Whatever took the name is not ours to remove.
        return refuse(folder, errno == ELOOP || errno == ENOTDIR ? "not the folder made"
                                                                 : system_text(errno));
    }
    if (auto why = not_private_folder(fd.get()); why || ::fstat(fd.get(), &st) != 0) {
        return refuse(folder, why.value_or(system_text(errno)));
    }
    const auto made = identity_of(st);
    // mkdtemp honours the umask, which may leave the owner without search permission.
    if (::fchmod(fd.get(), S_IRWXU) != 0) {
        const int e = errno;
        remove_folder(folder, made);
        return fail(NoFolder{system_text(e)});
    }
    if (identity_at(AT_FDCWD, folder.c_str()) != made) {
        return refuse(folder, "not the folder made");
    }
    return MadeFolder{std::move(fd), folder, made};
}

// Writes the program into the folder; its name and identity, or the system's error.
Result<std::pair<std::string, PrivateProgram::Identity>, int>
write_program(int dir, std::string_view prefix, std::span<const std::uint8_t> bytes) {
    std::string name;
    Fd fd;
    for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
        name = std::string(prefix) + random_suffix(8);
        fd = Fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         S_IRWXU));
        if (!fd.valid() && errno != EEXIST) {
            break;
        }
    }
    if (!fd.valid()) {
        return fail(errno);
    }
    struct stat st {};
    int error = 0;
    // The umask may have taken bits away; the owner must be able to run it, no one else.
    if (::fchmod(fd.get(), S_IRWXU) != 0 || ::fstat(fd.get(), &st) != 0) {
        error = errno;
    }
    if (error == 0) {
        if (auto written =
                write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                     bytes.size()));
            !written) {
            error = written.error().code;
        }
    }
    if (error == 0 && ::fsync(fd.get()) != 0) {
        error = errno;
    }
    if (auto closed = fd.close(); !closed && error == 0) {
        error = closed.error().code;
    }
    if (error != 0) {
        // Made exclusively just now: the name is this file's.
        ::unlinkat(dir, name.c_str(), 0);
        return fail(error);
    }
    return std::pair{std::move(name), identity_of(st)};
}

class SpawnInstaller final : public Installer {
public:
    Result<void, std::string> start(const PrivateProgram& program,
                                    const std::vector<std::string>& args) override {
        if (auto in_place = program.check_in_place(); !in_place) {
            return in_place;
        }
        // By its path, so that the program finds itself; in the folder by the open folder.
        return spawn_detached_in(program.path().string(), args, program.folder_fd());
    }
};

} // namespace

PrivateProgram::PrivateProgram(Fd folder, std::filesystem::path folder_path, std::string name,
                               Identity folder_identity, Identity file_identity)
    : m_folder(std::move(folder)), m_folder_path(std::move(folder_path)), m_name(std::move(name)),
      m_folder_identity(folder_identity), m_file_identity(file_identity) {}

Result<std::vector<std::uint8_t>, std::string> PrivateProgram::read() const {
    const auto replaced = [this] { return fail(path().string() + ": the installer was replaced"); };
    Fd fd(::openat(m_folder.get(), m_name.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        return errno == ELOOP || errno == ENOENT ? replaced() : fail(system_text(errno));
    }
    if (!S_ISREG(st.st_mode) || identity_of(st) != m_file_identity) {
        return replaced();
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::vector<char> chunk(std::size_t{1} << 16);
    for (;;) {
        auto got = read_full_at(fd.get(), chunk, bytes.size());
        if (!got) {
            return fail(system_text(got.error().code));
        }
        if (*got == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

Result<void, std::string> PrivateProgram::check_in_place() const {
    if (identity_at(AT_FDCWD, m_folder_path.c_str()) != m_folder_identity) {
        return fail(m_folder_path.string() + ": the installer's folder was replaced");
    }
    if (identity_at(m_folder.get(), m_name.c_str()) != m_file_identity) {
        return fail(path().string() + ": the installer was replaced");
    }
    return {};
}

void PrivateProgram::remove() const {
    if (identity_at(m_folder.get(), m_name.c_str()) == m_file_identity) {
        ::unlinkat(m_folder.get(), m_name.c_str(), 0);
    }
    // Only the folder made, and only empty, so nothing this program did not make is removed.
    remove_folder(m_folder_path, m_folder_identity);
}

Result<PrivateProgram, std::string>
write_private_program(const std::filesystem::path& parent,
                      const std::optional<std::filesystem::path>& fallback,
                      std::string_view folder_prefix, std::string_view file_prefix,
                      std::span<const std::uint8_t> bytes) {
    std::string refusals;
    auto folder = make_folder(parent, folder_prefix);
    if (!folder && folder.error().refused && fallback) {
        refusals = std::move(folder.error().text);
        (void)make_private_dirs(*fallback);
        folder = make_folder(*fallback, folder_prefix);
    }
    if (!folder) {
        if (refusals.empty() && !folder.error().refused) {
            return fail(std::move(folder.error().text));
        }
        return fail("no private folder to start the installer from: " +
                    (refusals.empty() ? "" : refusals + "; ") + folder.error().text);
    }
    auto written = write_program(folder->fd.get(), file_prefix, bytes);
    if (!written) {
        remove_folder(folder->path, folder->identity);
        return fail(system_text(written.error()));
    }
    return PrivateProgram(std::move(folder->fd), std::move(folder->path), std::move(written->first),
                          folder->identity, written->second);
}

Installer& system_installer() {
    static SpawnInstaller installer;
    return installer;
}

} // namespace corvane::platform
