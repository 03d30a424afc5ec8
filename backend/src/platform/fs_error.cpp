/*
 * Turns an FsError into the code and message the page receives, using its kind as the index into
 * one table of fixed texts.
 */
#include "platform/fs_error.hpp"

#include "core/log.hpp"

#include <array>

namespace corvane {

namespace {

struct KindText {
    std::string_view code;
    std::string_view message;
};

// Indexed by FsError::Kind.
constexpr std::array<KindText, 9> kind_texts{{
    {"notFound", "path not found"},
    {"permission", "access denied"},
    {"nameTooLong", "file name too long or invalid"},
    {"invalidPath", "invalid path syntax"},
    {"notADir", "target is not a directory"},
    {"timeout", "directory read timed out"},
    {"destExists", "destination already exists"},
    {"intoSelf", "cannot transfer a directory into itself"},
    {"io", "io error: "},
}};

} // namespace

std::string_view FsError::code() const {
    // The kind is the row number, with no bounds check, so a new kind needs its row at the same
    // place: Timeout is 5 and picks "timeout".
    return kind_texts[static_cast<std::size_t>(m_kind)].code;
}

std::string FsError::message() const {
    std::string text(kind_texts[static_cast<std::size_t>(m_kind)].message);
    // The Io row already ends in ": ", so even an empty text leaves "io error: "; Timeout adds its
    // separator only before a text.
    if (m_kind == Kind::Io) {
        text += m_text;
    } else if (m_kind == Kind::Timeout && !m_text.empty()) {
        text += ": " + m_text;
    }
    return text;
}

CmdError to_cmd_error(const FsError& e) {
    CmdError out{std::string(e.code()), e.message()};
    log::warn("corvane::commands", "fs command error",
              {log::text("code", out.code), log::display("e", out.message)});
    return out;
}

} // namespace corvane
