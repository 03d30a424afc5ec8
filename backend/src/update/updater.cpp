#include "update/updater.hpp"

#include "context/app_context.hpp"
#include "core/log.hpp"
#include "platform/paths.hpp"
#include "update/download.hpp"
#include "update/installer.hpp"

#include <condition_variable>
#include <system_error>
#include <thread>

namespace corvane::updater {

namespace {

constexpr std::string_view target = "corvane::updater";

// How the periodic and background lines show an optional error: Some("text"), the text quoted
// and escaped, or None.
std::string debug_form(const std::optional<std::string>& text) {
    return text ? "Some(" + json::write_text(*text) + ")" : "None";
}

// A feed's version as a log line shows it: as much of it as an error repeats, so that no
// version, however long, makes a long line.
log::Field version_field(std::string_view version) {
    return log::display("version", context::version_echo(version));
}

// A download runs, or its package waits to be installed: the one download there may be.
bool download_under_way(const std::shared_ptr<UpdaterState>& shared,
                        const std::shared_ptr<PendingUpdate>& pending) {
    // The phase is read before the package: a download stores its package before it says
    // "ready".
    const bool downloading = shared && shared->phase_and_count().first == Phase::downloading;
    return downloading || (pending && !pending->empty());
}

UpdateCheckResult check_error(std::string current, std::string text) {
    return {CheckStatus::error, std::nullopt, std::move(current), std::move(text)};
}

} // namespace

UpdateState UpdateState::idle(std::string current_version) {
    UpdateState s;
    s.current_version = std::move(current_version);
    return s;
}

UpdateState UpdaterState::get() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

void UpdaterState::replace(UpdateState next) {
    std::lock_guard lock(m_mutex);
    m_state = std::move(next);
    ++m_stored;
}

void UpdaterState::set_percent(double percent) {
    std::lock_guard lock(m_mutex);
    m_state.percent = percent;
}

std::pair<Phase, std::uint64_t> UpdaterState::phase_and_count() const {
    std::lock_guard lock(m_mutex);
    return {m_state.phase, m_stored};
}

bool UpdaterState::replace_if_unchanged(UpdateState next, std::uint64_t count) {
    std::lock_guard lock(m_mutex);
    if (m_stored != count) {
        return false;
    }
    m_state = std::move(next);
    ++m_stored;
    return true;
}

std::string current_version() {
    return CORVANE_VERSION;
}

void set_state(shell::App& app, UpdateState next) {
    std::string payload = json::write_text(next);
    if (auto shared = app.state<UpdaterState>()) {
        shared->replace(std::move(next));
    }
    app.emit(state_event, std::move(payload));
}

UpdateState update_state(shell::App& app) {
    auto shared = app.state<UpdaterState>();
    return shared ? shared->get() : UpdateState::idle(current_version());
}

std::string update_version(shell::App&) {
    return current_version();
}

std::shared_ptr<const Settings> product_settings(std::vector<std::string> endpoints,
                                                 std::string pubkey,
                                                 std::filesystem::path temp_dir) {
    auto s = std::make_shared<Settings>();
    s->endpoints = std::move(endpoints);
    s->pubkey = std::move(pubkey);
    s->current_version = current_version();
    s->temp_dir = std::move(temp_dir);
    if (std::string cache = platform::user_folder(platform::UserFolder::Cache); !cache.empty()) {
        s->cache_dir = std::move(cache);
    }
    s->before_exit = [] { log::flush(); };
    return s;
}

// ---- checks ---------------------------------------------------------------------------------

runtime::Task<UpdateCheckResult> check_once(shell::App& app) {
    auto plugin = app.state<SelfUpdatePlugin>();
    const std::string current = plugin ? plugin->settings()->current_version : current_version();
    auto feed = plugin ? Feed::make(plugin->settings())
                       : Result<Feed, std::string>(fail(std::string("the updater is not set up")));
    if (!feed) {
        log::warn(target, "updater unavailable", {log::display("err", feed.error())});
        co_return check_error(current, std::move(feed.error()));
    }
    auto job = [feed = std::move(*feed)] { return feed.check(); };
    auto checked = co_await runtime::global().run_blocking(std::move(job));
    if (!checked) {
        log::warn(target, "update check failed", {log::display("err", checked.error())});
        co_return check_error(current, std::move(checked.error()));
    }
    if (!checked->has_value()) {
        co_return UpdateCheckResult{CheckStatus::up_to_date, std::nullopt, current, std::nullopt};
    }
    const UpdateHandle update = std::move(**checked);
    std::string version = update.version;
    UpdateState offered{Phase::available, version, current, 0.0, std::nullopt, update.notes};
    std::string payload = json::write_text(offered);
    auto shared = app.state<UpdaterState>();
    auto pending = app.state<PendingUpdate>();
    auto available = app.state<AvailableUpdate>();
    // A download the user started, running or waiting to be installed, stays: a later check
    // must not undo it. A failed install leaves neither, so the update is offered again.
    std::optional<AvailableUpdate::Ticket> stored;
    for (;;) {
        // The count comes first: whatever is stored after it makes the replace below fail.
        const std::uint64_t count = shared ? shared->phase_and_count().second : 0;
        if (download_under_way(shared, pending)) {
            // A handle this check stored on an earlier round goes again: the download has its
            // own, and a second one would fetch the package twice.
            if (stored && available) {
                (void)available->take_back(*stored);
            }
            log::info(target, "update available, the download already started is kept",
                      {version_field(version)});
            co_return UpdateCheckResult{CheckStatus::available, std::move(version), current,
                                        std::nullopt};
        }
        if (plugin->settings()->before_offer) {
            plugin->settings()->before_offer();
        }
        // The handle goes in first, so a download started before the record below takes the
        // handle that record names.
        if (available) {
            stored = available->replace(update);
        }
        // Another state stored meanwhile (a download began, say) is decided on afresh.
        if (!shared || shared->replace_if_unchanged(offered, count)) {
            break;
        }
    }
    app.emit(state_event, std::move(payload));
    log::info(target, "update available, waiting for user confirm", {version_field(version)});
    co_return UpdateCheckResult{CheckStatus::available, std::move(version), current, std::nullopt};
}

runtime::Task<UpdateCheckResult> update_check_now(shell::App& app) {
    co_return co_await check_once(app);
}

runtime::Task<void> check_background(shell::App& app) {
    const UpdateCheckResult result = co_await check_once(app);
    if (result.status == CheckStatus::error) {
        log::warn(target, "update background check failed",
                  {log::display("err", debug_form(result.error))});
    }
}

void run_periodic_checks(shell::App& app, std::chrono::milliseconds first_delay,
                         std::chrono::milliseconds interval, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    // False once a stop was asked for.
    const auto pause = [&](std::chrono::milliseconds how_long) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, how_long, [] { return false; });
        return !stop.stop_requested();
    };
    if (!pause(first_delay)) {
        return;
    }
    for (;;) {
        const UpdateCheckResult result = runtime::global().block_on(check_once(app));
        if (result.status == CheckStatus::error) {
            log::warn(target, "update periodic check failed",
                      {log::display("err", debug_form(result.error))});
        }
        if (!pause(interval)) {
            return;
        }
    }
}

Result<void, std::string> init(shell::App& app) {
    try {
        std::thread([&app] {
            run_periodic_checks(app, first_check_delay, check_interval, std::stop_token());
        }).detach();
    } catch (const std::system_error&) {
        return fail(std::string("failed to spawn thread"));
    }
    return {};
}

// ---- download and install -------------------------------------------------------------------

Result<UpdateState, std::string> update_download_start(shell::App& app) {
    auto available = app.state<AvailableUpdate>();
    // One download at a time: a handle a check left while one runs is not for a second.
    const bool busy = download_under_way(app.state<UpdaterState>(), app.state<PendingUpdate>());
    std::optional<UpdateHandle> update = available && !busy ? available->take() : std::nullopt;
    if (!update) {
        return fail(std::string("no available update to download"));
    }
    std::string version = update->version;
    log::info(target, "update download confirmed by user", {version_field(version)});
    set_state(app, UpdateState{Phase::downloading, version, update->settings->current_version, 0.0,
                               std::nullopt, std::nullopt});
    runtime::global().spawn(
        [&app, update = std::move(*update), version = std::move(version)]() mutable {
            return download_task(app, std::move(update), std::move(version));
        });
    return update_state(app);
}

runtime::Task<void> download_task(shell::App& app, UpdateHandle update, std::string version) {
    auto progress = app.state<UpdaterState>();
    // The job owns what it uses: it runs on the blocking pool, apart from this task.
    auto job = [update, progress] {
        std::uint64_t received = 0;
        const ChunkCallback on_chunk = [&](std::uint64_t length,
                                           std::optional<std::uint64_t> total) {
            received += length;
            if (total && *total > 0 && progress) {
                progress->set_percent(static_cast<double>(received) / static_cast<double>(*total) *
                                      100.0);
            }
        };
        const FinishCallback on_finish = [] { log::info(target, "update download finished"); };
        return download(update, on_chunk, on_finish);
    };
    auto bytes = co_await runtime::global().run_blocking(std::move(job));
    const std::string current = update.settings->current_version;
    if (bytes) {
        if (auto pending = app.state<PendingUpdate>()) {
            pending->replace(PendingInstall{version, std::move(update), std::move(*bytes)});
        }
        set_state(app,
                  UpdateState{Phase::ready, version, current, 100.0, std::nullopt, std::nullopt});
        log::info(target, "update downloaded, ready to install", {version_field(version)});
        co_return;
    }
    // The handle goes back so that the user can try again.
    if (auto available = app.state<AvailableUpdate>()) {
        available->replace(std::move(update));
    }
    // Logged before it is shown, so whoever sees the error finds its line.
    log::error(target, "update download failed", {log::display("err", bytes.error())});
    set_state(app, UpdateState{Phase::error, version, current, 0.0, bytes.error(), std::nullopt});
}

Result<void, std::string> update_install(shell::App& app) {
    auto plugin = app.state<SelfUpdatePlugin>();
    auto shared = app.state<PendingUpdate>();
    std::optional<PendingInstall> pending = plugin && shared ? shared->take() : std::nullopt;
    if (!pending) {
        return fail(std::string("no downloaded update to install"));
    }
    log::info(target, "installing update", {version_field(pending->version)});
    auto installed = install(pending->update, std::move(pending->bytes), plugin->installer());
    pending.reset(); // the package is no longer needed either way
    if (!installed) {
        log::error(target, "update install failed", {log::display("err", installed.error())});
        return fail(std::move(installed.error()));
    }
    // The installer runs on its own now; this program makes way for it.
    app.exit(0);
    return {};
}

} // namespace corvane::updater
