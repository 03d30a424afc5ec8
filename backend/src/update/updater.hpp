#pragma once

// The self-update: the update state the page sees, the three shared records the updater keeps
// between commands, the checks of the feed (periodic, on request and from the popup menu), the
// background download and the hand-over to the installer.

#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "platform/installer.hpp"
#include "shell/app.hpp"
#include "update/feed.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace corvane::updater {

/// The stage of the self-update.
enum class Phase { idle, available, downloading, ready, error };

inline constexpr auto json_enum(json::tag<Phase>) {
    return json::enumeration<Phase>("Phase", {{"idle", Phase::idle},
                                              {"available", Phase::available},
                                              {"downloading", Phase::downloading},
                                              {"ready", Phase::ready},
                                              {"error", Phase::error}});
}

/// The update state: the answer of "update_state" and the payload of "update-state". Every
/// record is built whole for its phase; nothing carries over from the one before.
struct UpdateState {
    Phase phase = Phase::idle;
    /// The offered version (found by the last check, or being downloaded).
    std::optional<std::string> version;
    /// The running program's version, always set.
    std::string current_version;
    /// Download progress, 0 to 100; written as null when not a finite number.
    double percent = 0.0;
    /// The text of the last download failure.
    std::optional<std::string> error;
    /// The release notes of the offered version.
    std::optional<std::string> notes;

    /// The start value: phase idle, percent 0, no version, error or notes.
    [[nodiscard]] static UpdateState idle(std::string current_version);

    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

inline constexpr auto json_record(json::tag<UpdateState>) {
    return json::record<UpdateState>("UpdateState", json::field("phase", &UpdateState::phase),
                                     json::field("version", &UpdateState::version),
                                     json::field("currentVersion", &UpdateState::current_version),
                                     json::field("percent", &UpdateState::percent),
                                     json::field("error", &UpdateState::error),
                                     json::field("notes", &UpdateState::notes));
}

inline constexpr std::string_view state_event = "update-state";

/// The outcome of one feed check.
enum class CheckStatus { available, up_to_date, error };

inline constexpr auto json_enum(json::tag<CheckStatus>) {
    return json::enumeration<CheckStatus>("CheckStatus", {{"available", CheckStatus::available},
                                                          {"up-to-date", CheckStatus::up_to_date},
                                                          {"error", CheckStatus::error}});
}

/// The answer of "update_check_now"; never stored.
struct UpdateCheckResult {
    CheckStatus status = CheckStatus::up_to_date;
    /// Set only with status available.
    std::optional<std::string> version;
    std::string current_version;
    /// Set only with status error.
    std::optional<std::string> error;

    friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

inline constexpr auto json_record(json::tag<UpdateCheckResult>) {
    return json::record<UpdateCheckResult>(
        "UpdateCheckResult", json::field("status", &UpdateCheckResult::status),
        json::field("version", &UpdateCheckResult::version),
        json::field("currentVersion", &UpdateCheckResult::current_version),
        json::field("error", &UpdateCheckResult::error));
}

/// An update a check found: what the page is told of it and what a download needs.
using UpdateHandle = Update;

/// A downloaded package whose signature was verified, waiting for the user's word.
struct PendingInstall {
    std::string version;
    UpdateHandle update;
    std::vector<std::uint8_t> bytes;
};

/// Shared record 1: the current update state behind its own mutex.
class UpdaterState {
public:
    explicit UpdaterState(UpdateState initial) : m_state(std::move(initial)) {}

    /// A copy of the current state.
    [[nodiscard]] UpdateState get() const;
    /// Replaces the state; use `set_state`, which also tells the pages.
    void replace(UpdateState next);
    /// Changes only the download progress of whatever state is stored.
    void set_percent(double percent);
    /// The stored phase, and how many states were stored before it.
    [[nodiscard]] std::pair<Phase, std::uint64_t> phase_and_count() const;
    /// Replaces the state when no other was stored since `count` was read; answers whether it
    /// did.
    [[nodiscard]] bool replace_if_unchanged(UpdateState next, std::uint64_t count);

private:
    mutable std::mutex m_mutex;
    UpdateState m_state;
    std::uint64_t m_stored = 0;
};

/// A value that one place owns at a time, behind its own mutex: taking it out leaves it empty,
/// replacing it drops the one that was there.
template <class T> class Slot {
public:
    /// Names one value put in by `replace`.
    using Ticket = std::uint64_t;

    [[nodiscard]] std::optional<T> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, std::nullopt);
    }
    /// Puts `value` in; the ticket names it until the next `replace`.
    Ticket replace(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
        return ++m_replaced;
    }
    /// Takes the value out only when it is still the one `ticket` names: not taken since,
    /// nor replaced by another.
    [[nodiscard]] std::optional<T> take_back(Ticket ticket) {
        std::lock_guard lock(m_mutex);
        if (ticket != m_replaced) {
            return std::nullopt;
        }
        return std::exchange(m_value, std::nullopt);
    }
    [[nodiscard]] bool empty() const {
        std::lock_guard lock(m_mutex);
        return !m_value.has_value();
    }

private:
    mutable std::mutex m_mutex;
    std::optional<T> m_value;
    Ticket m_replaced = 0;
};

/// Shared record 2: the downloaded package waiting to be installed.
class PendingUpdate : public Slot<PendingInstall> {};
/// Shared record 3: the update found by the last check that found one.
class AvailableUpdate : public Slot<UpdateHandle> {};

/// The running program's version, "0.1.0".
[[nodiscard]] std::string current_version();

/// Pause of the update-check thread before its first check.
inline constexpr std::chrono::seconds first_check_delay{10};
/// Pause after the end of each periodic check, whatever its outcome.
inline constexpr std::chrono::seconds check_interval{14400};

/// The self-update component, registered by start-up before the shared records: the settings
/// every check builds its updater from, and the installer hand-over.
class SelfUpdatePlugin {
public:
    SelfUpdatePlugin(std::shared_ptr<const Settings> settings, platform::Installer& installer)
        : m_settings(std::move(settings)), m_installer(&installer) {}

    [[nodiscard]] const std::shared_ptr<const Settings>& settings() const { return m_settings; }
    [[nodiscard]] platform::Installer& installer() const { return *m_installer; }

private:
    std::shared_ptr<const Settings> m_settings;
    platform::Installer* m_installer;
};

/// The product's settings: the feed and key fixed at build time, this program's version, the
/// temporary folder and the user's cache folder, no start-up arguments, and a clean-up that
/// writes out the log.
[[nodiscard]] std::shared_ptr<const Settings> product_settings(std::vector<std::string> endpoints,
                                                               std::string pubkey,
                                                               std::filesystem::path temp_dir);

/// Stores `next` in UpdaterState and then, with the lock released, sends "update-state" with it
/// to every page.
void set_state(shell::App& app, UpdateState next);

/// Command "update_state": a copy of the current state.
[[nodiscard]] UpdateState update_state(shell::App& app);
/// Command "update_version": the program's own version.
[[nodiscard]] std::string update_version(shell::App& app);

/// One feed check. A newer version replaces AvailableUpdate and then sets phase "available",
/// unless a download runs or its package waits to be installed (it is kept, and the answer
/// still names the version); an up-to-date feed or a failure changes nothing. Never fails:
/// failures are in the result.
[[nodiscard]] runtime::Task<UpdateCheckResult> check_once(shell::App& app);

/// Command "update_check_now": one check now.
[[nodiscard]] runtime::Task<UpdateCheckResult> update_check_now(shell::App& app);

/// The popup menu's "check-updates": one check whose failure is only logged.
[[nodiscard]] runtime::Task<void> check_background(shell::App& app);

/// Starts the update-check thread: a check `first_check_delay` after start, then one
/// `check_interval` after the end of each. Fails with "failed to spawn thread".
[[nodiscard]] Result<void, std::string> init(shell::App& app);

/// The update-check thread's body, with its pauses; returns once `stop` is requested.
void run_periodic_checks(shell::App& app, std::chrono::milliseconds first_delay,
                         std::chrono::milliseconds interval, std::stop_token stop);

/// Command "update_download_start": takes the available update, sets phase "downloading",
/// starts the download in the background and answers with the state. Fails with "no available
/// update to download", also while a download runs or its package waits to be installed.
[[nodiscard]] Result<UpdateState, std::string> update_download_start(shell::App& app);

/// The background download: progress into UpdaterState, then the verified package into
/// PendingUpdate (phase "ready"), or the handle back into AvailableUpdate (phase "error").
[[nodiscard]] runtime::Task<void> download_task(shell::App& app, UpdateHandle update,
                                                std::string version);

/// Command "update_install": hands the downloaded package to its installer and ends the
/// program. Fails with "no downloaded update to install" or the installer's text; the update
/// state stays as it was and nothing is left to install.
[[nodiscard]] Result<void, std::string> update_install(shell::App& app);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&update_state>("update_state"),
    command::on_loop<&update_version>("update_version"),
    command::as_task<&update_check_now>("update_check_now"),
    command::on_loop<&update_download_start>("update_download_start"),
    command::on_loop<&update_install>("update_install"),
};

} // namespace corvane::updater
