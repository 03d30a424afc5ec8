#pragma once

// New files from templates: the "templates" folder beside the state file holds ordinary files
// the user manages; it is made and seeded with three starter files the first time it is
// needed, listed for the page, and copied into a folder under a name still free there.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "platform/fs_error.hpp"
#include "shell/app.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::file_template {

/// One template file: {"name", "size"}.
struct TemplateItem {
    std::string name;
    std::uint64_t size = 0;
    friend bool operator==(const TemplateItem&, const TemplateItem&) = default;
};

/// The answer of "template_list_cmd": {"dir", "items"}.
struct TemplateList {
    std::string dir;                 ///< the templates folder
    std::vector<TemplateItem> items; ///< by lower-cased name; ties keep the listing order
};

inline constexpr auto json_record(json::tag<TemplateItem>) {
    return json::record<TemplateItem>("TemplateItem", json::required("name", &TemplateItem::name),
                                      json::required("size", &TemplateItem::size));
}

inline constexpr auto json_record(json::tag<TemplateList>) {
    return json::record<TemplateList>("TemplateList", json::required("dir", &TemplateList::dir),
                                      json::required("items", &TemplateList::items));
}

/// Makes the templates folder and writes the starter files, only when nothing exists at
/// `folder` yet: an existing folder, even an empty one, is left as it is.
[[nodiscard]] Result<void, OsError> ensure_templates(const std::string& folder);

/// The regular files of the templates folder (hidden ones too; folders, links and special
/// files left out), seeding it first when missing. Names that are no UTF-8 are shown with
/// U+FFFD.
[[nodiscard]] Result<TemplateList, CmdError> list_in(const std::string& templates);

/// Copies the template `name` into `dest_dir` under a free name; answers the new file's path.
/// `name` must be one bare file name not beginning with "."; one shown with U+FFFD stands for
/// the one template shown so, whose bytes the new name keeps.
[[nodiscard]] Result<std::string, CmdError>
create_in(const std::string& templates, std::string_view dest_dir, std::string_view name);

/// `name` itself when not in `taken`, else the first of "stem (2).ext", "stem (3).ext", ...
/// (or "stem (2)", ... for a name without extension) not in `taken`.
[[nodiscard]] std::string dedupe_name(const std::set<std::string, std::less<>>& taken,
                                      std::string_view name);

/// "template_list_cmd".
[[nodiscard]] Result<TemplateList, CmdError> template_list_cmd(shell::App& app);

/// "template_create_cmd".
[[nodiscard]] Result<std::string, CmdError>
template_create_cmd(shell::App& app, const std::string& dir, const std::string& name);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    // The templates lie in the state folder, which is a folder on a disk as well.
    command::on_loop<&template_list_cmd>("template_list_cmd", command::Bound::look),
    command::on_loop<&template_create_cmd>("template_create_cmd", {"dir", "name"},
                                           command::Bound::long_work),
};

} // namespace corvane::file_template
