#ifndef __linux__
#error "installer_linux.cpp is the Linux implementation"
#endif

#include "platform/installer.hpp"

#include "platform/file_io.hpp"
#include "platform/fs_error.hpp"
#include "platform/random.hpp"
#include "platform/spawn.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvane::platform {

namespace {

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

// MFD_EXEC (Linux 6.3): an executable memory file even where the system makes them
// non-executable by default. Older kernels refuse the flag and make them executable anyway.
constexpr unsigned memfd_exec = 0x0010U;

// A memory file holding `bytes`, sealed so that no one (this process included) can write,
// grow or shrink it any more, and read back after the seal: its content is `bytes` for good.
Result<Fd, std::string> sealed_copy(std::span<const std::uint8_t> bytes) {
    constexpr const char* name = "installer";
    Fd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING | memfd_exec));
    if (!fd.valid() && errno == EINVAL) {
        fd = Fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    }
    if (!fd.valid()) {
        return fail(system_text(errno));
    }
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = write_all(fd.get(), data); !written) {
        return fail(system_text(written.error().code));
    }
    constexpr int seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    if (::fcntl(fd.get(), F_ADD_SEALS, seals) != 0) {
        return fail(system_text(errno));
    }
    // Another process of this user may have opened the copy before the seal: what it holds
    // now is what runs, so that is what is compared.
    std::vector<char> chunk(std::size_t{1} << 16);
    bool same = true;
    for (std::uint64_t at = 0;;) {
        auto got = read_full_at(fd.get(), chunk, at);
        if (!got) {
            return fail(system_text(got.error().code));
        }
        if (*got == 0) {
            same = at == data.size();
            break;
        }
        if (*got > data.size() - at ||
            data.compare(at, *got, std::string_view(chunk.data(), *got)) != 0) {
            same = false;
            break;
        }
        at += *got;
    }
    if (!same || (::fcntl(fd.get(), F_GET_SEALS) & seals) != seals) {
        return fail(
            std::string("the installer's copy in memory differs from the verified package"));
    }
    return fd;
}

class SpawnInstaller final : public Installer {
public:
    Result<void, std::string> start(std::span<const std::uint8_t> program,
                                    const std::filesystem::path& working_dir,
                                    const std::vector<std::string>& args) override {
        auto copy = sealed_copy(program);
        if (!copy) {
            return fail(std::move(copy.error()));
        }
        // The child holds the copy from here on; ours closes with `copy`.
        return spawn_detached_fd(copy->get(), args, working_dir.string());
    }
};

} // namespace

Result<std::filesystem::path, std::string>
write_private_program(const std::filesystem::path& parent, std::string_view folder_prefix,
                      std::string_view file_prefix, std::span<const std::uint8_t> bytes) {
    std::string tmpl = (parent / (std::string(folder_prefix) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        return fail(std::string("failed to create temporary directory"));
    }
    const std::filesystem::path folder = tmpl;
    // Whatever fails from here on takes the folder, and the file once made, away again: a
    // failed attempt leaves no half-written program behind.
    std::string name;
    const auto undo = [&](int error) -> Result<std::filesystem::path, std::string> {
        if (!name.empty()) {
            ::unlink((folder / name).c_str());
        }
        ::rmdir(folder.c_str());
        return fail(system_text(error));
    };
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return undo(errno);
    }
    // mkdtemp honours the umask, which may leave the owner without search permission.
    if (::fchmod(dir, S_IRWXU) != 0) {
        const int e = errno;
        ::close(dir);
        return undo(e);
    }
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        const std::string candidate = std::string(file_prefix) + random_suffix(8);
        fd = ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRWXU);
        if (fd >= 0) {
            name = candidate;
        } else if (errno != EEXIST) {
            break;
        }
    }
    const int open_error = errno;
    ::close(dir);
    if (fd < 0) {
        return undo(open_error);
    }
    // The umask may have taken bits away; the owner must be able to run it, no one else.
    int error = 0;
    if (::fchmod(fd, S_IRWXU) != 0) {
        error = errno;
    }
    if (error == 0) {
        if (auto written = write_all(
                fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            !written) {
            error = written.error().code;
        }
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        return undo(error);
    }
    return folder / name;
}

void remove_private_program(const std::filesystem::path& program) {
    ::unlink(program.c_str());
    // Only an empty folder goes, so nothing this program did not make is ever removed.
    ::rmdir(program.parent_path().c_str());
}

Installer& system_installer() {
    static SpawnInstaller installer;
    return installer;
}

} // namespace corvane::platform
