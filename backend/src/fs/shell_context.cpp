#include "fs/shell_context.hpp"

#include "core/json/codec.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "fs/fscore.hpp"
#include "platform/command_bound.hpp"
#include "platform/files.hpp"
#include "platform/fs_error.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace corvane::shell_context {

namespace {

constexpr std::string_view target = "corvane::shell_context";

std::shared_ptr<platform::ShellMenu> shell_menu_of(shell::App& app) {
    if (auto registered = app.state<platform::ShellMenu>()) {
        return registered;
    }
    // The desktop's own lives as long as the process.
    return {std::shared_ptr<void>(), &platform::system_shell_menu()};
}

void log_failure(const std::string& err, const std::string& path, bool background) {
    log::warn(target, "shell context menu failed",
              {log::display("err", err), log::text("path", path),
               log::display("background", background)});
}

// What one shown menu needs once it closes.
struct Pending {
    std::shared_ptr<platform::ShellMenu> desktop;
    std::vector<platform::ShellEntry> entries;
    std::vector<AppAction> actions;
    /// As the page sent it.
    std::string path;
    /// What the desktop opens: the path with the entry's own bytes.
    std::string opened;
    std::int32_t pane_id = 0;
};

Result<void, std::string> carry_out(shell::App& app, const Pending& menu, std::uint32_t id) {
    if (id == 0) {
        return {};
    }
    if (id < first_app_id) {
        const std::size_t index = id - first_shell_id;
        if (id < first_shell_id || index >= menu.entries.size()) {
            return {};
        }
        if (auto opened = menu.desktop->invoke(menu.entries[index], menu.opened); !opened) {
            return fail("launch: " + opened.error());
        }
        log::info(target, "shell command invoked",
                  {log::text("path", menu.path), log::display("cmd", id)});
        return {};
    }
    const std::size_t index = id - first_app_id;
    if (index >= menu.actions.size()) {
        return {};
    }
    app.emit(app_action_event,
             json::write_text(ChosenAction{menu.actions[index].action, menu.pane_id, menu.path}));
    return {};
}

// The menu of the item `opened` (shown as `path`): the desktop's programs for it, asked where
// the work runs, since the desktop reads the file to guess its type.
Result<std::shared_ptr<Pending>, std::string> pending_menu(shell::App& app, const std::string& path,
                                                           std::string opened,
                                                           const std::vector<AppAction>& actions,
                                                           std::int32_t pane_id, bool background) {
    if (!app.window("main")) {
        return fail(std::string("main window not found"));
    }
    auto menu = std::make_shared<Pending>();
    menu->desktop = shell_menu_of(app);
    auto entries = menu->desktop->entries(opened, background ? platform::MenuTarget::background
                                                             : platform::MenuTarget::item);
    if (!entries) {
        return fail(std::move(entries.error()));
    }
    menu->entries = std::move(*entries);
    log::event(log::Level::Debug, target, "QueryContextMenu assigned ids",
               {log::display("result", menu->entries.size())});
    menu->actions = actions;
    menu->path = path;
    menu->opened = std::move(opened);
    menu->pane_id = pane_id;
    return menu;
}

// Pops up `menu` over the main window.
Result<void, std::string> show_pending(shell::App& app, const std::shared_ptr<Pending>& menu,
                                       const std::string& submenu_label, bool background);

} // namespace

std::vector<shell::MenuItem> build_menu(std::span<const platform::ShellEntry> entries,
                                        std::string_view submenu_label,
                                        std::span<const AppAction> actions) {
    std::vector<shell::MenuItem> menu;
    if (!actions.empty()) {
        std::vector<shell::MenuItem> own;
        own.reserve(actions.size());
        for (std::size_t i = 0; i < actions.size(); ++i) {
            own.push_back(shell::MenuItem::entry(first_app_id + static_cast<std::uint32_t>(i),
                                                 actions[i].label));
        }
        menu.push_back(shell::MenuItem::submenu(std::string(submenu_label), std::move(own)));
    }
    const std::size_t room = last_shell_id - first_shell_id + 1;
    for (std::size_t i = 0; i < std::min(entries.size(), room); ++i) {
        menu.push_back(shell::MenuItem::entry(first_shell_id + static_cast<std::uint32_t>(i),
                                              entries[i].label));
    }
    if (!actions.empty()) {
        menu.push_back(shell::MenuItem::separator());
    }
    return menu;
}

Result<void, CmdError> shell_context_cmd(shell::App& app, const std::string& path,
                                         const std::string& submenu_label,
                                         const std::vector<AppAction>& actions,
                                         std::int32_t pane_id, bool background) {
    if (unicode::trim(path).empty()) {
        return fail(CmdError{"invalidPath", "empty path"});
    }
    // Only the text is judged on the loop; what reading it needs of the disk waits below.
    if (!platform::is_absolute(path) || path.find('\0') != std::string::npos ||
        path.size() >= platform::path_limit) {
        return fail(CmdError{"invalidPath", "path is not absolute: " + path});
    }
    if (auto main = app.window("main"); main && !main->has_popup_menus()) {
        return fail(CmdError{"unsupported", "no native context menu in this window; use the "
                                            "program's own menu"});
    }
    // The desktop's look at the item (its type, the programs for it) would hold the loop on a
    // mount that does not answer: the text is read, and every mount on the way asked, on a
    // helper thread within the command's bound first. The desktop opens the one entry a name
    // shown with U+FFFD stands for; the page gets its path back as it sent it.
    struct Read {
        std::string local;
        std::string real;
    };
    auto read = platform::look(unicode::trim(path), [own = path]() -> Result<Read, FsError> {
        auto local = platform::local_path(own);
        if (!local) {
            return fail(local.error());
        }
        if (auto canonical = fscore::canonicalize(*local);
            !canonical && (canonical.error().kind() == FsError::Kind::Timeout ||
                           canonical.error().kind() == FsError::Kind::NameTooLong)) {
            return fail(std::move(canonical.error()));
        }
        auto real = platform::resolve_shown(*local);
        if (!real) {
            return fail(real.error());
        }
        return Read{std::move(*local), std::move(*real)};
    });
    if (!read) {
        return fail(to_cmd_error(read.error()));
    }
    const std::string& local = read->local;
    const std::string& real = read->real;
    std::string opened = real == local ? path : real;
    // The desktop's programs for the item (GIO reads the file to guess its type) are asked
    // here, off the loop; the loop only shows the menu.
    auto menu = pending_menu(app, path, std::move(opened), actions, pane_id, background);
    auto job = [&app, menu = std::move(menu), path, submenu_label, background] {
        auto shown = menu.and_then([&](const std::shared_ptr<Pending>& m) {
            return show_pending(app, m, submenu_label, background);
        });
        if (!shown) {
            log_failure(shown.error(), path, background);
        }
    };
    if (!app.post_to_loop(std::move(job))) {
        return fail(CmdError{"io", "the event loop takes no more work"});
    }
    return {};
}

Result<void, std::string> show_shell_menu(shell::App& app, const std::string& path,
                                          const std::string& opened,
                                          const std::string& submenu_label,
                                          const std::vector<AppAction>& actions,
                                          std::int32_t pane_id, bool background) {
    auto menu = pending_menu(app, path, opened, actions, pane_id, background);
    if (!menu) {
        return fail(std::move(menu.error()));
    }
    return show_pending(app, *menu, submenu_label, background);
}

namespace {

Result<void, std::string> show_pending(shell::App& app, const std::shared_ptr<Pending>& menu,
                                       const std::string& submenu_label, bool background) {
    auto main = app.window("main");
    if (!main) {
        return fail(std::string("main window not found"));
    }
    auto rows = build_menu(menu->entries, submenu_label, menu->actions);
    auto chosen = [&app, menu, background](std::uint32_t id) {
        if (auto done = carry_out(app, *menu, id); !done) {
            log_failure(done.error(), menu->path, background);
        }
    };
    if (auto shown = main->popup_menu(std::move(rows), std::move(chosen)); !shown) {
        return fail("popup menu: " + shown.error());
    }
    return {};
}

} // namespace

} // namespace corvane::shell_context
