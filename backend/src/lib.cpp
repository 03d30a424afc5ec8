#include "lib.hpp"

#include "context/app_context.hpp"
#include <stdexcept>

#include "app/logging.hpp"
#include "app/tray_menu.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "fs/file_template.hpp"
#include "fs/fs_cmd.hpp"
#include "fs/fs_transfer.hpp"
#include "fs/rename_batch_apply.hpp"
#include "fs/rename_batch_preview.hpp"
#include "fs/shell_context.hpp"
#include "fs/sync.hpp"
#include "fs/watcher.hpp"
#include "platform/installer.hpp"
#include "platform/process.hpp"
#include "remote/credentials.hpp"
#include "remote/ftp.hpp"
#include "remote/remote_cmd.hpp"
#include "remote/sftp.hpp"
#include "remote/webdav.hpp"
#include "state/color_rule.hpp"
#include "state/folder_views.hpp"
#include "state/quick_launch.hpp"
#include "state/shelf.hpp"
#include "state/shortcuts.hpp"
#include "state/side_groups.hpp"
#include "state/state_cmd.hpp"
#include "state/view_presets.hpp"
#include "update/updater.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

namespace corvane {

namespace {

[[noreturn]] void startup_fault(const char* what) {
    // Logging has not started: standard error is the only witness.
    std::fprintf(stderr, "corvane: %s\n", what);
    std::exit(101);
}

template <class T> void register_once(shell::App& app, std::shared_ptr<T> object) {
    if (!app.manage(std::move(object))) {
        startup_fault("a shared object was registered twice");
    }
}

// The context lives for the whole run: the shell serves its asset table.
std::optional<context::AppContext>& app_context() {
    static std::optional<context::AppContext> context;
    return context;
}

shell::ShellConfig build_context() {
    auto built = context::build_context();
    if (!built) {
        throw std::runtime_error(built.error());
    }
    app_context().emplace(std::move(*built));
    return context::shell_config(*app_context());
}

// Builds the context on a thread of its own with a large stack and waits for it.
std::optional<shell::ShellConfig> build_context_on_own_thread() {
    std::optional<shell::ShellConfig> config;
    auto ran = platform::run_with_stack(startup::context_stack_bytes, [&config] {
        try {
            config = build_context();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "corvane: building the application context failed: %s\n",
                         e.what());
        } catch (...) {
            std::fprintf(stderr, "corvane: building the application context failed\n");
        }
    });
    if (!ran) {
        startup_fault("unable to create thread with 8MiB stack");
    }
    return config;
}

RunOptions& run_options() {
    static RunOptions options;
    return options;
}

// The self-update's settings: the feed and key of the application context (none before the
// context is built), this program's version and its temporary folder.
std::shared_ptr<const updater::Settings> update_settings(const shell::App& app) {
    if (run_options().update_settings) {
        return run_options().update_settings(app);
    }
    context::UpdaterSettings feed;
    if (app_context()) {
        feed = app_context()->plugins.updater;
    }
    return updater::product_settings(std::move(feed.endpoints), std::move(feed.pubkey),
                                     app.folder(shell::Folder::Temp).value_or("/tmp"));
}

} // namespace

namespace startup {

void register_objects(shell::App& app) {
    register_once(app, std::make_shared<updater::SelfUpdatePlugin>(update_settings(app),
                                                                   platform::system_installer()));
    register_once(app, std::make_shared<updater::UpdaterState>(
                           updater::UpdateState::idle(updater::current_version())));
    register_once(app, std::make_shared<updater::PendingUpdate>());
    register_once(app, std::make_shared<updater::AvailableUpdate>());
    register_once(app, std::make_shared<sftp::SftpBackend>(app));
    // The passwords the commands store are the ones the FTP and WebDAV back ends read.
    register_once(app, std::make_shared<ftp::FtpBackend>(remote::credentials_of(app)));
    register_once(app, std::make_shared<webdav::WebdavBackend>(remote::credentials_of(app)));
}

Result<void, std::string> setup(shell::App& app) {
    const auto dir = app.folder(shell::Folder::AppLog);
    if (!dir) {
        return fail(std::string("unable to resolve the log directory"));
    }
    if (auto started = logging::init(*dir); !started) {
        return fail(std::move(started.error()));
    }
    if (auto checking = updater::init(app); !checking) {
        return fail(std::move(checking.error()));
    }
    if (auto watching = watcher::spawn(app); !watching) {
        return fail(std::move(watching.error()));
    }
    (void)app.manage(std::make_shared<watcher::WatchState>());
    return {};
}

void on_window_event(shell::App& app, const shell::WindowEvent& event) {
    if (event.window == "tray-menu" && event.kind == shell::WindowEvent::Kind::Unfocused) {
        tray_menu::hide(app);
    }
}

std::vector<dispatch::Command> command_table() {
    using namespace dispatch;
    // clang-format off
    return {
        on_loop<&commands::list_dir_cmd>("list_dir_cmd", {"path", "showHidden", "sortBy", "sortDir"}),
        on_loop<&commands::search_cmd>("search_cmd", {"path", "query", "showHidden"}),
        on_loop<&commands::rename_cmd>("rename_cmd", {"parentDir", "oldName", "newName"}),
        on_loop<&commands::trash_cmd>("trash_cmd", {"path"}),
        on_loop<&commands::preview_cmd>("preview_cmd", {"path"}),
        on_loop<&commands::open_path_cmd>("open_path_cmd", {"path", "reveal"}),
        on_loop<&commands::open_url_cmd>("open_url_cmd", {"url"}),
        on_loop<&commands::parent_dir_cmd>("parent_dir_cmd", {"path"}),
        on_loop<&commands::list_drives_cmd>("list_drives_cmd"),
        as_task<&commands::fs_devices_cmd>("fs_devices_cmd", {"paths"}),
        on_loop<&commands::watch_sync_cmd>("watch_sync_cmd", {"dirs"}),
        on_loop<&tray_menu::tray_menu_items>("tray_menu_items"),
        on_loop<&tray_menu::resize_tray_menu>("resize_tray_menu", {"width", "height"}),
        on_loop<&tray_menu::tray_menu_action>("tray_menu_action", {"action"}),
        on_loop<&fs_transfer::fs_transfer>("fs_transfer", {"args"}),
        on_loop<&shell_context::shell_context_cmd>("shell_context_cmd", {"path", "submenuLabel", "actions",
                                                                         "paneId", "background"}),
        on_loop<&file_template::template_list_cmd>("template_list_cmd"),
        on_loop<&file_template::template_create_cmd>("template_create_cmd", {"dir", "name"}),
        on_loop<&state::state_get_cmd>("state_get_cmd"),
        on_loop<&state::state_log_cmd>("state_log_cmd", {"max"}),
        on_loop<&state::fav_add_cmd>("fav_add_cmd", {"path"}),
        on_loop<&state::fav_remove_cmd>("fav_remove_cmd", {"path"}),
        on_loop<&state::ws_save_cmd>("ws_save_cmd", {"layout", "panes"}),
        on_loop<&state::state_prefs_cmd>("state_prefs_cmd", {"sortBy", "sortDir", "showHidden", "theme", "lang",
                                                             "viewMode", "keymap", "groupBy", "columns"}),

        on_loop<&sync::sync_preview_cmd>("sync_preview_cmd", {"args"}),
        on_loop<&sync::sync_apply_cmd>("sync_apply_cmd", {"args"}),
        on_loop<&rename_batch_preview::rename_batch_preview>("rename_batch_preview", {"args"}),
        on_loop<&rename_batch_apply::rename_batch_apply>("rename_batch_apply", {"args"}),

        as_task<&remote_cmd::remote_list_cmd>("remote_list_cmd", {"uri", "showHidden", "sortBy", "sortDir"}),
        as_task<&remote_cmd::remote_open_cmd>("remote_open_cmd", {"uri"}),
        as_task<&remote_cmd::remote_transfer_cmd>("remote_transfer_cmd", {"src", "destDir", "action"}),
        as_task<&remote_cmd::remote_rename_cmd>("remote_rename_cmd", {"parentUri", "oldName", "newName"}),
        as_task<&remote_cmd::remote_conn_add_cmd>("remote_conn_add_cmd", {"conn"}),
        as_task<&remote_cmd::remote_conn_update_cmd>("remote_conn_update_cmd", {"id", "conn"}),
        as_task<&remote_cmd::remote_conn_remove_cmd>("remote_conn_remove_cmd", {"id"}),
        as_task<&remote_cmd::remote_conn_test_cmd>("remote_conn_test_cmd", {"name", "password"}),
        as_task<&remote_cmd::remote_conn_test_form_cmd>("remote_conn_test_form_cmd", {"kind", "host", "port", "username",
                                                                                      "auth", "keyPath", "password"}),
        on_loop<&remote_cmd::remote_parent_cmd>("remote_parent_cmd", {"uri"}),
        on_loop<&remote_cmd::remote_conn_list_cmd>("remote_conn_list_cmd"),
        on_loop<&remote_cmd::remote_password_set_cmd>("remote_password_set_cmd", {"connId", "password"}),
        on_loop<&remote_cmd::remote_password_delete_cmd>("remote_password_delete_cmd", {"connId"}),

        on_loop<&shelf::shelf_add_cmd>("shelf_add_cmd", {"paths"}),
        on_loop<&shelf::shelf_remove_cmd>("shelf_remove_cmd", {"paths"}),
        on_loop<&shelf::shelf_clear_cmd>("shelf_clear_cmd"),
        on_loop<&side_groups::side_group_add_cmd>("side_group_add_cmd", {"name"}),
        on_loop<&side_groups::side_group_rename_cmd>("side_group_rename_cmd", {"id", "name"}),
        on_loop<&side_groups::side_group_remove_cmd>("side_group_remove_cmd", {"id"}),
        on_loop<&side_groups::side_group_item_add_cmd>("side_group_item_add_cmd", {"id", "path"}),
        on_loop<&side_groups::side_group_item_remove_cmd>("side_group_item_remove_cmd", {"id", "path"}),
        on_loop<&view_presets::preset_add_cmd>("preset_add_cmd", {"name", "preset"}),
        on_loop<&view_presets::preset_rename_cmd>("preset_rename_cmd", {"id", "name"}),
        on_loop<&view_presets::preset_remove_cmd>("preset_remove_cmd", {"id"}),
        on_loop<&folder_views::folder_view_set_cmd>("folder_view_set_cmd", {"path", "patch"}),
        on_loop<&folder_views::folder_view_clear_cmd>("folder_view_clear_cmd", {"path"}),
        on_loop<&color_rule::color_add_cmd>("color_add_cmd", {"rule"}),
        on_loop<&color_rule::color_update_cmd>("color_update_cmd", {"id", "rule"}),
        on_loop<&color_rule::color_remove_cmd>("color_remove_cmd", {"id"}),
        on_loop<&color_rule::color_move_cmd>("color_move_cmd", {"id", "up"}),
        on_loop<&shortcuts::shortcuts_set_cmd>("shortcuts_set_cmd", {"action", "combo"}),
        on_loop<&shortcuts::shortcuts_list_cmd>("shortcuts_list_cmd"),
        on_loop<&quick_launch::quick_launch_detect_cmd>("quick_launch_detect_cmd"),
        on_loop<&quick_launch::quick_launch_add_cmd>("quick_launch_add_cmd", {"entry"}),
        on_loop<&quick_launch::quick_launch_update_cmd>("quick_launch_update_cmd", {"id", "entry"}),
        on_loop<&quick_launch::quick_launch_remove_cmd>("quick_launch_remove_cmd", {"id"}),
        on_loop<&quick_launch::quick_launch_set_enabled_cmd>("quick_launch_set_enabled_cmd", {"id", "enabled"}),
        on_loop<&quick_launch::quick_launch_open_cmd>("quick_launch_open_cmd", {"path", "entryId"}),

        on_loop<&updater::update_state>("update_state"),
        on_loop<&updater::update_version>("update_version"),
        as_task<&updater::update_check_now>("update_check_now"),
        on_loop<&updater::update_download_start>("update_download_start"),
        on_loop<&updater::update_install>("update_install"),

        on_loop<&context::about_links_cmd>("about_links_cmd"),
    };
    // clang-format on
}

} // namespace startup

int run(RunOptions options) {
    run_options() = std::move(options);
    shell::Hooks hooks;
    hooks.register_objects = startup::register_objects;
    hooks.setup = startup::setup;
    hooks.on_window_event = startup::on_window_event;
    hooks.dispatcher = dispatch::hook(
        std::make_shared<const dispatch::Dispatcher>(startup::command_table(), runtime::global()));

    auto config = build_context_on_own_thread();
    if (!config) {
        return 101;
    }
    const int code = shell::run(*config, std::move(hooks));
    // No pool thread may still be inside the SSH or TLS library while exit tears them down.
    if (!runtime::shutdown_global(startup::exit_grace)) {
        log::warn("app", "a background job was still running at exit");
        log::flush();
        std::_Exit(code);
    }
    return code;
}

} // namespace corvane
