#ifndef __linux__
#error "installer_linux.cpp is the Linux implementation"
#endif

#include "platform/installer.hpp"

#include "platform/file_io.hpp"
#include "platform/fs_error.hpp"
#include "platform/random.hpp"
#include "platform/spawn.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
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

class SpawnInstaller final : public Installer {
public:
    Result<void, std::string> start(const std::filesystem::path& program,
                                    const std::vector<std::string>& args) override {
        // A fork made by another thread while the file was still open for writing holds it
        // busy until that child execs, so a busy file is tried again shortly.
        const std::string busy = system_text(ETXTBSY);
        Result<void, std::string> started;
        for (int attempt = 0; attempt < 20; ++attempt) {
            started = spawn_detached(program.string(), args, program.parent_path().string());
            if (started || started.error() != busy) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return started;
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
