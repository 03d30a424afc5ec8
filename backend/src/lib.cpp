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
    // Each module declares its rows beside its handlers; here they are joined in the order the
    // page's contract lists them.
    return dispatch::table(
        commands::command_rows, tray_menu::command_rows, fs_transfer::command_rows,
        shell_context::command_rows, file_template::command_rows, state::command_rows,
        sync::command_rows, rename_batch_preview::command_rows, rename_batch_apply::command_rows,
        remote_cmd::command_rows, shelf::command_rows, side_groups::command_rows,
        view_presets::command_rows, folder_views::command_rows, color_rule::command_rows,
        shortcuts::command_rows, quick_launch::command_rows, updater::command_rows,
        context::command_rows);
}

std::vector<EventRow> event_table() {
    return {
        {updater::state_event, &json::write_shape<updater::UpdateState>},
        {watcher::changed_event, &json::write_shape<watcher::FolderChanged>},
        {shell_context::app_action_event, &json::write_shape<shell_context::ChosenAction>},
    };
}

} // namespace startup

int run(RunOptions options) {
    run_options() = std::move(options);
    // Sized by the processors this process may use (taskset, a container's cpuset), not by the
    // machine's.
    (void)runtime::configure_global({.processors = platform::usable_processors()});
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
