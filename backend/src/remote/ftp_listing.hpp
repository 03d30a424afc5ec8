#pragma once

// Reading the reply of an FTP LIST: one entry per line in the Unix long form or the DOS form.
// A line neither describes names nothing: it is left out and counted, since a listing that
// holds one may leave out any name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ftp {

/// What a parsed listing line names.
enum class ListedType : std::uint8_t { File, Folder, Link };

/// One line of a LIST reply that one of the two known forms describes.
struct ListedLine {
    /// For a link, the name before its " -> ".
    std::string name;
    ListedType type = ListedType::File;
    std::uint64_t size = 0;
    /// For a link whose text holds " -> " more than once, the whole text: its name may end at
    /// any of them. Empty otherwise.
    std::string link_text;

    friend bool operator==(const ListedLine&, const ListedLine&) = default;
};

/// Parses one line without its line end: first as a Unix long-listing line ("drwxr-xr-x 2
/// owner group 4096 Jan 1 12:00 name", an ACL marker such as "+" or "@" allowed after the
/// permissions, a year in place of the time), then as a DOS line ("01-02-24 10:30AM <DIR>
/// name" or a size in place of "<DIR>"). None when neither fits.
///
/// A Unix name is everything after the one blank that follows the time or year, blanks at
/// either end included. A DOS name follows the one blank after a size, or the padding after
/// "<DIR>"; blanks at its end are padding (Windows names never end in one).
[[nodiscard]] std::optional<ListedLine> parse_list_line(std::string_view line);

/// One child of a listed folder, as the listing operations use it.
struct ListedChild {
    std::string name;
    bool is_dir = false;
    std::uint64_t size = 0;
    /// As `ListedLine::link_text`.
    std::string link_text;
    bool is_link = false;

    friend bool operator==(const ListedChild&, const ListedChild&) = default;
};

/// The children of a whole LIST reply in the server's order. Blank lines are skipped, as is a
/// Unix summary line ("total 12"). A line that does not parse gives no child. The names "." and
/// "..", and an empty one, are left out; a link is not a folder. Names holding "/" are kept: see
/// `is_single_part`.
[[nodiscard]] std::vector<ListedChild> parse_listing(std::string_view reply);

/// Whether a listed child may be the entry `name`, compared ignoring case (a server on a
/// case-insensitive disk matches names so): its name, or for a link whose name is unclear, any
/// text before one of its " -> ".
[[nodiscard]] bool may_name(const ListedChild& child, std::string_view name);

/// `parse_listing` over a reply that arrives in pieces: each complete line becomes a child as
/// soon as it is fed, so the caller can bound the children while the data still arrives.
class ListingReader {
public:
    void feed(std::string_view data);
    /// The children, the last line included even without its line end.
    [[nodiscard]] std::vector<ListedChild> finish();
    [[nodiscard]] std::size_t count() const { return m_children.size(); }
    /// The lines that neither form describes, left out of the children.
    [[nodiscard]] std::size_t unparsed() const { return m_unparsed; }

private:
    void take_line(std::string_view line);

    std::string m_partial;
    std::vector<ListedChild> m_children;
    std::size_t m_unparsed = 0;
};

/// False for a server-sent name that is no single path part (it holds "/" or NUL): such a
/// name would reach outside the listed folder. Only the characters are checked, since
/// `parse_listing` already leaves out "", "." and "..".
[[nodiscard]] bool is_single_part(std::string_view name);

/// Whether the reply to "LIST {path}" may describe something other than the folder `path`.
/// Some servers answer a missing path with an empty listing, a file with its own line (named
/// by the path as asked or by its last part), and expand wildcards; such a listing is only
/// told from a real folder by asking whether `path` is one.
[[nodiscard]] bool may_not_be_folder(std::string_view path,
                                     const std::vector<ListedChild>& children);

} // namespace corvane::ftp
