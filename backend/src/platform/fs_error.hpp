#pragma once

// The error of every local file operation, the one mapping from an operating-system error to
// it, and its conversion into the command error the page receives. It sits below the feature
// layers because the file commands, the state store's shelf probe and the transfers all share it.

#include "core/cmd_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

/// A local file-system failure: one of nine kinds, Io (and a Timeout that says more) carrying
/// a text.
class FsError {
public:
    /// The kinds in their wire order; the place in this list picks the code.
    enum class Kind : std::uint8_t {
        NotFound,
        Permission,
        NameTooLong,
        InvalidPath,
        NotADir,
        Timeout,
        DestExists,
        IntoSelf,
        Io,
    };

    /// An error of any kind but Io (an Io error made this way carries an empty text).
    constexpr FsError(Kind kind) : m_kind(kind) {} // NOLINT(google-explicit-constructor)

    /// An Io error carrying `text`, shown as "io error: {text}".
    [[nodiscard]] static FsError io(std::string text) {
        FsError e(Kind::Io);
        e.m_text = std::move(text);
        return e;
    }

    /// A Timeout error whose message goes on with `text`: "directory read timed out: {text}".
    [[nodiscard]] static FsError timeout(std::string text) {
        FsError e(Kind::Timeout);
        e.m_text = std::move(text);
        return e;
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    /// The wire code, e.g. "notFound".
    [[nodiscard]] std::string_view code() const;
    /// The text the page shows, e.g. "path not found" or "io error: ...".
    [[nodiscard]] std::string message() const;
    /// The carried text of an Io or Timeout error; empty for the other kinds.
    [[nodiscard]] const std::string& io_text() const { return m_text; }

    friend bool operator==(const FsError&, const FsError&) = default;

private:
    Kind m_kind;
    std::string m_text;
};

/// An operating-system error number (errno) as a value.
struct OsError {
    int code = 0;
    friend bool operator==(const OsError&, const OsError&) = default;
};

/// Converts a file-system failure into the page's {code, message} and logs it once at WARN
/// ("fs command error") under corvane::commands.
[[nodiscard]] CmdError to_cmd_error(const FsError& e);

} // namespace corvane

namespace corvane::fscore {

/// Maps an operating-system error to its FsError: missing things are notFound, refusals
/// permission, over-long names nameTooLong, bad arguments invalidPath, a file where a folder
/// was needed notADir, an existing target destExists; anything else io with the system's
/// text and " (os error N)".
[[nodiscard]] FsError classify(OsError e);

/// The system's text of an error number followed by " (os error N)".
[[nodiscard]] std::string os_error_text(OsError e);

} // namespace corvane::fscore
