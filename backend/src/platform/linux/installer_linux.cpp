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
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return fail(system_text(errno));
    }
    // mkdtemp honours the umask, which may leave the owner without search permission.
    if (::fchmod(dir, S_IRWXU) != 0) {
        const int e = errno;
        ::close(dir);
        return fail(system_text(e));
    }
    std::string name;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        name = std::string(file_prefix) + random_suffix(8);
        fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRWXU);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    const int open_error = errno;
    ::close(dir);
    if (fd < 0) {
        return fail(system_text(open_error));
    }
    // The umask may have taken bits away; the owner must be able to run it, no one else.
    Result<void, std::string> done;
    if (::fchmod(fd, S_IRWXU) != 0) {
        done = fail(system_text(errno));
    }
    if (done) {
        if (auto written = write_all(
                fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            !written) {
            done = fail(system_text(written.error().code));
        }
    }
    if (done && ::fsync(fd) != 0) {
        done = fail(system_text(errno));
    }
    if (::close(fd) != 0 && done) {
        done = fail(system_text(errno));
    }
    if (!done) {
        return fail(std::move(done.error()));
    }
    return folder / name;
}

Installer& system_installer() {
    static SpawnInstaller installer;
    return installer;
}

} // namespace corvane::platform
