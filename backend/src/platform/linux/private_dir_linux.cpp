/*
 * Makes folders that only the current user may enter, and judges whether existing ones qualify.
 * The judging functions compare owner and mode bits with the effective user and answer with a
 * reason in words, while the two that only make or change entries answer with an error number.
 */
#ifndef __linux__
#error "private_dir_linux.cpp is the Linux implementation"
#endif

#include "platform/private_dir.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {

Result<std::filesystem::path, std::string> private_dir(const std::filesystem::path& parent,
                                                       std::string_view name) {
    const uid_t uid = geteuid();
    // The user's number ends the name, so users sharing a parent get different folders: "corvane"
    // for user 1000 gives corvane-1000.
    std::filesystem::path dir = parent / (std::string(name) + "-" + std::to_string(uid));
    // Passing 0700 to mkdir means the folder is at no moment open to others, as it could be with a
    // later chmod.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(dir.string() + ": " + std::strerror(errno));
    }
    // Whether just made or found, check what the name holds now: another user may have put a
    // folder or a link there first.
    struct stat st {};
    // lstat does not follow links, so a link to a folder fails the next test instead of passing as
    // its target.
    if (::lstat(dir.c_str(), &st) != 0) {
        return fail(dir.string() + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return fail(dir.string() + ": not a folder");
    }
    if (st.st_uid != uid) {
        return fail(dir.string() + ": owned by another user");
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return fail(dir.string() + ": open to other users");
    }
    return dir;
}

// Expects an absolute path, since the walk starts at the root. An empty answer means no objection;
// a folder that cannot be looked at is an objection too.
std::optional<std::string> open_to_others_on_the_way(const std::filesystem::path& dir) {
    const uid_t uid = ::geteuid();
    const auto look = [uid](const std::filesystem::path& at) -> std::optional<std::string> {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            return at.string() + ": " + std::strerror(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            return at.string() + " is a link";
        }
        if (!S_ISDIR(st.st_mode)) {
            return at.string() + " is not a folder";
        }
        // Folders above a user's own usually belong to root, so user 0 is accepted as well.
        if (st.st_uid != uid && st.st_uid != 0) {
            return at.string() + " is owned by another user";
        }
        // With the sticky bit only an entry's owner, the folder's owner or root may rename it, so
        // 1777, as on /tmp, passes while 0777 does not.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
            return "other users may rename or replace what is in " + at.string();
        }
        return std::nullopt;
    };
    // From the root down: once a folder is safe, the name of the next one in it is too.
    std::filesystem::path at = "/";
    if (auto why = look(at)) {
        return why;
    }
    for (const auto& part : dir.relative_path()) {
        at /= part;
        if (auto why = look(at)) {
            return why;
        }
    }
    return std::nullopt;
}

// Works on an open descriptor, so the folder judged is the one the caller holds, whatever its path
// names by now.
std::optional<std::string> not_private_folder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::string(std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return std::string("not a folder");
    }
    if (st.st_uid != ::geteuid()) {
        return std::string("owned by another user");
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return std::string("open to other users");
    }
    return std::nullopt;
}

Result<void, OsError> make_private_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.empty() || std::filesystem::is_directory(dir, ec)) {
        return {};
    }
    // mkdir makes one level, so parents come first. Their result is dropped because a parent still
    // missing makes the mkdir below fail. The comparison ends the recursion at the root.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        (void)make_private_dirs(dir.parent_path());
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(OsError{errno});
    }
    return {};
}

Result<void, OsError> close_to_others(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO in the file's place cannot hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(OsError{errno});
    }
    struct stat st {};
    const bool looked = ::fstat(fd, &st) == 0;
    // An entry of another user or kind, or one already closed, is left alone and counts as
    // success.
    const bool closable = looked && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) &&
                          st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    // errno is taken before close can overwrite it. The mask keeps only the owner's bits: 0644
    // becomes 0600.
    const int error = !looked || (closable && ::fchmod(fd, st.st_mode & S_IRWXU) != 0) ? errno : 0;
    ::close(fd);
    if (error != 0) {
        return fail(OsError{error});
    }
    return {};
}

} // namespace corvane::platform
