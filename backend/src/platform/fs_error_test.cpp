/*
 * Pins what the page and the log see of a file error: the code and message of each kind, the kind
 * chosen for an errno, and the single warning a conversion writes. The first two tests walk tables
 * of cases, while the last reads the captured log.
 */
#include "platform/fs_error.hpp"

#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace corvane {
namespace {

using Kind = FsError::Kind;

TEST(FsError, CodesAndTextsFollowTheWireOrder) {
    struct Case {
        FsError error;
        std::string_view code;
        std::string message;
    };
    // A bare Kind becomes an FsError through the implicit constructor; Io goes through its factory
    // because its message needs a text.
    const Case cases[] = {
        {Kind::NotFound, "notFound", "path not found"},
        {Kind::Permission, "permission", "access denied"},
        {Kind::NameTooLong, "nameTooLong", "file name too long or invalid"},
        {Kind::InvalidPath, "invalidPath", "invalid path syntax"},
        {Kind::NotADir, "notADir", "target is not a directory"},
        {Kind::Timeout, "timeout", "directory read timed out"},
        {Kind::DestExists, "destExists", "destination already exists"},
        {Kind::IntoSelf, "intoSelf", "cannot transfer a directory into itself"},
        {FsError::io("disk on fire"), "io", "io error: disk on fire"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

TEST(FsError, ClassifyMapsErrnoToKinds) {
    const std::pair<int, Kind> cases[] = {
        {ENOENT, Kind::NotFound},          {EACCES, Kind::Permission},  {EPERM, Kind::Permission},
        {ENAMETOOLONG, Kind::NameTooLong}, {EINVAL, Kind::InvalidPath}, {ENOTDIR, Kind::NotADir},
        {EEXIST, Kind::DestExists},
    };
    for (auto [err, kind] : cases) {
        EXPECT_EQ(fscore::classify(OsError{err}).kind(), kind) << err;
    }
    // EISDIR has no kind of its own, so it shows the fallback: Linux's text for error 21, then the
    // number.
    const FsError other = fscore::classify(OsError{EISDIR});
    EXPECT_EQ(other.kind(), Kind::Io);
    EXPECT_EQ(other.message(), "io error: Is a directory (os error 21)");
}

TEST(FsError, ConversionToCmdErrorLogsOneWarning) {
    // Empties the capture first, since the check below compares the whole list and an earlier line
    // would fail it.
    testing::clear_logged();
    const CmdError e = to_cmd_error(FsError::io("boom"));
    EXPECT_EQ(e.code, "io");
    EXPECT_EQ(e.message, "io error: boom");

    // Comparing the full vector also catches a second warning.
    EXPECT_EQ(testing::logged(),
              (std::vector<std::string>{
                  R"(WARN corvane::commands: fs command error code="io" e=io error: boom)"}));
}

} // namespace
} // namespace corvane
