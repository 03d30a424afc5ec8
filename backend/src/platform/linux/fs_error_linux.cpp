/*
 * Turns an errno value into readable text and into an FsError. classify gives common codes a kind
 * of their own and passes the others through os_error_text, so their number and wording survive in
 * the message.
 */
#include "platform/fs_error.hpp"

#include <cerrno>
#include <cstring>

namespace corvane::fscore {

std::string os_error_text(OsError e) {
    char buf[256];
    // GNU strerror_r: may return a static string instead of filling buf.
    const char* text = strerror_r(e.code, buf, sizeof buf);
    std::string out(text != nullptr ? text : "Unknown error");
    // Code 21, for example, ends as "Is a directory (os error 21)".
    out += " (os error ";
    out += std::to_string(e.code);
    out += ')';
    return out;
}

FsError classify(OsError e) {
    switch (e.code) {
    case ENOENT:
        return FsError::Kind::NotFound;
    case EACCES:
    case EPERM:
        return FsError::Kind::Permission;
    case ENAMETOOLONG:
        return FsError::Kind::NameTooLong;
    case EINVAL:
        return FsError::Kind::InvalidPath;
    case ENOTDIR:
        return FsError::Kind::NotADir;
    case EEXIST:
        return FsError::Kind::DestExists;
    default:
        return FsError::io(os_error_text(e));
    }
}

} // namespace corvane::fscore
