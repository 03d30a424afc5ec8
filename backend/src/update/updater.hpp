#pragma once

// Where the self-update stands: the update state the page sees, the three shared records the
// updater keeps between commands, and the two read-only update commands.

#include "core/json/codec.hpp"
#include "shell/app.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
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
struct UpdateHandle {
    std::string version;
    std::optional<std::string> notes;
};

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

private:
    mutable std::mutex m_mutex;
    UpdateState m_state;
};

/// A value that one place owns at a time, behind its own mutex: taking it out leaves it empty,
/// replacing it drops the one that was there.
template <class T> class Slot {
public:
    [[nodiscard]] std::optional<T> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, std::nullopt);
    }
    void replace(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    [[nodiscard]] bool empty() const {
        std::lock_guard lock(m_mutex);
        return !m_value.has_value();
    }

private:
    mutable std::mutex m_mutex;
    std::optional<T> m_value;
};

/// Shared record 2: the downloaded package waiting to be installed.
class PendingUpdate : public Slot<PendingInstall> {};
/// Shared record 3: the update found by the last check that found one.
class AvailableUpdate : public Slot<UpdateHandle> {};

/// The running program's version, "0.1.0".
[[nodiscard]] std::string current_version();

/// Stores `next` in UpdaterState and then, with the lock released, sends "update-state" with it
/// to every page.
void set_state(shell::App& app, UpdateState next);

/// Command "update_state": a copy of the current state.
[[nodiscard]] UpdateState update_state(shell::App& app);
/// Command "update_version": the program's own version.
[[nodiscard]] std::string update_version(shell::App& app);

} // namespace corvane::updater
