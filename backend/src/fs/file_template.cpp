#include "fs/file_template.hpp"

#include "core/log.hpp"
#include "core/path_part.hpp"
#include "core/unicode.hpp"
#include "fs/fscore.hpp"
#include "platform/command_bound.hpp"
#include "platform/copy.hpp"
#include "platform/files.hpp"
#include "state/state_cmd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <system_error>

namespace corvane::file_template {

namespace {

struct Starter {
    std::string_view name;
    std::string_view content;
};

constexpr Starter starters[] = {
    {"新建 文本文件.txt", ""},
    {"新建 Markdown.md", "# 标题\n\n"},
    {"新建 CSV.csv", "列1,列2\n值1,值2\n"},
};

// Free names are tried at most this often when the chosen one turns out to be taken at the
// moment of creation (a file made meanwhile, or a volume that ignores letter case).
constexpr int create_attempts = 64;

CmdError io_error(OsError e) {
    return CmdError{"io", fscore::os_error_text(e)};
}

Result<void, OsError> write_file(const std::string& path, std::string_view content) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return fail(OsError{errno});
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    const int write_err = errno;
    if (std::fclose(f) != 0) {
        return fail(OsError{errno});
    }
    if (!written) {
        return fail(OsError{write_err});
    }
    return {};
}

// One component of a folder, as the page may name a template: not empty, no "/" or NUL, at
// most 255 bytes, valid UTF-8, and not beginning with "." (which also refuses "." and "..").
bool is_bare_name(std::string_view name) {
    return path_part::is_one_part(name, path_part::Form::Plain) &&
           name.size() <= path_part::max_bytes && name.front() != '.' &&
           unicode::is_valid_utf8(name);
}

} // namespace

Result<void, OsError> ensure_templates(const std::string& folder) {
    if (platform::file_info(folder, platform::Links::Follow)) {
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return fail(OsError{ec.value()});
    }
    for (const auto& starter : starters) {
        if (auto written = write_file(fscore::join_display(folder, starter.name), starter.content);
            !written) {
            return written;
        }
    }
    return {};
}

Result<TemplateList, CmdError> list_in(const std::string& templates) {
    if (auto ready = ensure_templates(templates); !ready) {
        return fail(io_error(ready.error()));
    }
    auto folder = platform::Dir::open(templates);
    if (!folder) {
        return fail(io_error(folder.error()));
    }
    TemplateList out;
    out.dir = unicode::decode_lossy(templates);
    while (auto item = folder->next()) {
        auto info = folder->info(item->name, platform::Links::NoFollow);
        // Only regular files: a FIFO or device would hang or act when copied.
        if (!info || info->type != platform::FileType::Regular) {
            continue;
        }
        out.items.push_back(TemplateItem{unicode::decode_lossy(item->name), info->size});
    }
    std::vector<std::string> lower(out.items.size());
    for (std::size_t i = 0; i < out.items.size(); ++i) {
        lower[i] = unicode::to_lower(out.items[i].name);
    }
    std::vector<std::size_t> order(out.items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return lower[a] < lower[b]; });
    std::vector<TemplateItem> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) {
        sorted.push_back(std::move(out.items[i]));
    }
    out.items = std::move(sorted);
    return out;
}

Result<std::string, CmdError> create_in(const std::string& templates, std::string_view dest_dir,
                                        std::string_view name) {
    const std::string trimmed(unicode::trim(name));
    if (!is_bare_name(trimmed)) {
        return fail(CmdError{"invalidName", "bad template name: " + trimmed});
    }
    // A relative folder would resolve against our own working folder; a blank one is missing.
    if (!platform::is_absolute(dest_dir) && !unicode::trim(dest_dir).empty()) {
        return fail(CmdError{"invalidPath", "path is not absolute: " + std::string(dest_dir)});
    }
    // A folder on a mount that does not answer is "timeout" within the listing's limit.
    if (auto answers = fscore::path_answers(dest_dir); !answers) {
        return fail(to_cmd_error(answers.error()));
    }
    if (auto ready = ensure_templates(templates); !ready) {
        return fail(io_error(ready.error()));
    }
    // A name listed with U+FFFD stands for the one template shown so; the copy keeps its bytes.
    auto own = platform::resolve_shown_in(templates, trimmed);
    if (!own) {
        return fail(CmdError{std::string(own.error().code()), own.error().message()});
    }
    const std::string source = fscore::join_display(templates, *own);
    auto info = platform::file_info(source, platform::Links::Follow);
    if (!info || info->type != platform::FileType::Regular) {
        return fail(CmdError{"notFound", "template not found: " + trimmed});
    }
    auto dest = fscore::normalize_dir(dest_dir);
    if (!dest) {
        return fail(CmdError{"notFound", "dest dir missing: " + std::string(dest_dir)});
    }
    auto folder = platform::Dir::open(dest->canonical);
    if (!folder) {
        return fail(io_error(folder.error()));
    }
    // Names are compared exactly: these volumes tell letter case apart.
    std::set<std::string, std::less<>> taken;
    while (auto item = folder->next()) {
        taken.emplace(item->name);
    }
    for (int attempt = 0;; ++attempt) {
        const std::string free_name = dedupe_name(taken, *own);
        const std::string target = fscore::join_display(dest->canonical, free_name);
        log::info("corvane::file_template", "template create",
                  {log::display("template", trimmed), log::display("dest", target)});
        auto copied = platform::copy_file(source, target, platform::Overwrite::Refuse,
                                          platform::Times::Fresh);
        if (copied) {
            return unicode::decode_lossy(target);
        }
        // Never replaced: a name taken since the listing (or taken in another letter case on
        // a volume that ignores case) moves on to the next free one.
        if (copied.error().code != EEXIST || attempt + 1 == create_attempts) {
            return fail(io_error(copied.error()));
        }
        taken.insert(free_name);
    }
}

std::string dedupe_name(const std::set<std::string, std::less<>>& taken, std::string_view name) {
    if (!taken.contains(name)) {
        return std::string(name);
    }
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string_view::npos && dot != 0;
    const std::string_view stem = has_ext ? name.substr(0, dot) : name;
    const std::string_view ext = has_ext ? name.substr(dot + 1) : std::string_view();
    // One of the first taken.size() + 1 candidates is free, so the loop ends.
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate(stem);
        candidate += " (" + std::to_string(n) + ")";
        if (has_ext) {
            candidate += '.';
            candidate += ext;
        }
        if (!taken.contains(candidate)) {
            return candidate;
        }
    }
}

Result<TemplateList, CmdError> template_list_cmd(shell::App& app) {
    return list_in(state::store_for(app).templates_dir().string());
}

Result<std::string, CmdError> template_create_cmd(shell::App& app, const std::string& dir,
                                                  const std::string& name) {
    // The copy runs on a helper thread while the target's mount keeps answering; one known not
    // to answer (or found so by a first look) answers at once.
    if (auto answers = fscore::path_answers(dir); !answers) {
        return fail(to_cmd_error(answers.error()));
    }
    struct Created {
        Result<std::string, CmdError> path;
    };
    auto created = platform::look_while_answering(
        {dir},
        [templates = state::store_for(app).templates_dir().string(), dir,
         name]() -> Result<Created, FsError> { return Created{create_in(templates, dir, name)}; });
    if (!created) {
        return fail(to_cmd_error(created.error()));
    }
    return std::move(created->path);
}

} // namespace corvane::file_template
