#include "fs/watcher.hpp"

#include "core/json/codec.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "platform/command_bound.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace corvane::watcher {

namespace {

constexpr std::string_view log_target = "corvane::watcher";

// A batch takes its first message and at most this many more, ended early by a quiet gap.
constexpr int drain_cap = 1000;

std::string path_payload(std::string_view key) {
    // A key holds a folder's own bytes; the page knows it by the path it was shown.
    return json::write_text(FolderChanged{unicode::decode_lossy(key)});
}

bool sleep_for(std::stop_token& stop, std::chrono::milliseconds d) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return !cv.wait_for(lock, stop, d, [] { return false; });
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Ends the watcher thread's wait before its time: a new set, or the stop. Without a change
// watcher the thread pauses here; with one it waits in the change watcher, which is woken.
class Alarm {
public:
    void raise() {
        std::lock_guard lock(m_mutex);
        m_raised = true;
        if (m_changes != nullptr) {
            m_changes->wake();
        }
        m_cv.notify_all();
    }

    void attach(platform::ChangeWatcher* changes) {
        std::lock_guard lock(m_mutex);
        m_changes = changes;
    }

    // Waits for `d` at most.
    void pause(std::chrono::milliseconds d) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, d, [this] { return m_raised; });
        m_raised = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_raised = false;
    platform::ChangeWatcher* m_changes = nullptr;
};

// Lets a new set raise the alarm, from the first cycle that finds the state to the thread's end.
class WakeHook {
public:
    explicit WakeHook(Alarm& alarm) : m_alarm(alarm) {}
    WakeHook(const WakeHook&) = delete;
    WakeHook& operator=(const WakeHook&) = delete;
    ~WakeHook() {
        hook(nullptr);
        m_alarm.attach(nullptr);
    }

    void hook(const std::shared_ptr<WatchState>& state) {
        if (state == m_state) {
            return;
        }
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            m_state->wake = nullptr;
        }
        m_state = state;
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            m_state->wake = [&alarm = m_alarm] { alarm.raise(); };
        }
    }

private:
    Alarm& m_alarm;
    std::shared_ptr<WatchState> m_state;
};

} // namespace

void set_watch_targets(WatchState& state, const std::vector<std::string>& dirs) {
    // A relative folder would be watched below our own working folder: it is never watched.
    // Nor is a path whose names several entries are shown as.
    std::set<std::filesystem::path> targets;
    for (const auto& d : dirs) {
        // Within the command's bound: a folder on a mount that does not answer is left out.
        auto raw = platform::read_local(d);
        if (raw) {
            targets.insert(std::filesystem::path(normalize_watch_key(*raw)));
        }
    }
    // In the order the calls came: a set read slowly never replaces a later one.
    (void)platform::change_state([&] {
        {
            const std::lock_guard lock(state.mutex);
            state.targets = std::move(targets);
        }
        state.generation.fetch_add(1, std::memory_order_acq_rel);
        // The thread may be waiting for notifications: the new set is applied now, not when
        // that wait ends, or a change made meanwhile would go unseen.
        const std::lock_guard lock(state.mutex);
        if (state.wake) {
            state.wake();
        }
    });
}

std::string normalize_watch_key(std::string_view path) {
    std::string key(path);
    if (!key.empty() && key.front() == '/') {
        // Linux names are case-sensitive: the key stays a path that exists.
        const auto last = key.find_last_not_of('/');
        key.resize(last == std::string::npos ? 1 : last + 1);
        return key;
    }
    const auto last = key.find_last_not_of('\\');
    key.resize(last == std::string::npos ? 0 : last + 1);
    return unicode::to_lower(key);
}

TargetDiff diff_targets(const std::vector<std::string>& next,
                        const std::vector<std::string>& previous) {
    std::set<std::filesystem::path> now;
    std::set<std::filesystem::path> before;
    for (const auto& p : next) {
        now.insert(normalize_watch_key(p));
    }
    for (const auto& p : previous) {
        before.insert(normalize_watch_key(p));
    }
    TargetDiff diff;
    for (const auto& k : now) {
        if (before.count(k) == 0) {
            diff.added.push_back(k.string());
        }
    }
    for (const auto& k : before) {
        if (now.count(k) == 0) {
            diff.removed.push_back(k.string());
        }
    }
    return diff;
}

void affected_dirs(const std::vector<std::string>& keys, const std::vector<std::string>& paths,
                   std::vector<std::string>& affected) {
    for (const auto& path : paths) {
        for (const auto& key : keys) {
            // "/" keys are matched exactly as the case-sensitive paths they are.
            const bool exact = !key.empty() && key.front() == '/';
            const bool hit = exact ? path.starts_with(key)
                                   : unicode::to_lower(path).starts_with(unicode::to_lower(key));
            if (!hit) {
                continue;
            }
            const bool known = std::any_of(affected.begin(), affected.end(), [&](const auto& a) {
                return exact ? a == key : ascii_equal_ignoring_case(a, key);
            });
            if (!known) {
                affected.push_back(key);
            }
        }
    }
}

void watch_loop(shell::App& app, std::stop_token stop, const LoopOptions& options) {
    std::uint64_t applied = 0;
    std::vector<std::string> current;
    Alarm alarm;
    std::unique_ptr<platform::ChangeWatcher> changes;
    const std::stop_callback on_stop(stop, [&alarm] { alarm.raise(); });
    WakeHook hook(alarm); // last: unhooked before the rest goes

    const auto take = [&](const platform::ChangeMessage& m, std::vector<std::string>& affected) {
        if (m.kind == platform::ChangeMessage::Kind::Overflow) {
            // Notifications were lost: every watched folder may have changed.
            for (const auto& key : current) {
                if (std::find(affected.begin(), affected.end(), key) == affected.end()) {
                    affected.push_back(key);
                }
            }
            return;
        }
        affected_dirs(current, m.paths, affected);
    };

    while (!stop.stop_requested()) {
        auto state = app.state<WatchState>();
        hook.hook(state);
        if (!state) {
            applied = 0;
        } else if (const auto generation = state->generation.load(std::memory_order_acquire);
                   generation != applied) {
            std::vector<std::string> copy;
            {
                std::lock_guard lock(state->mutex);
                for (const auto& k : state->targets) {
                    copy.push_back(k.string());
                }
            }
            const TargetDiff diff = diff_targets(copy, current);
            applied = generation;
            if (changes) {
                for (const auto& key : diff.removed) {
                    (void)changes->unwatch(key);
                    log::info(log_target, "unwatching directory", {log::text("dir", key)});
                }
            }
            if (!changes || !diff.added.empty() || !diff.removed.empty()) {
                if (!changes) {
                    auto made = options.create();
                    if (!made) {
                        log::warn(log_target, "watcher init failed",
                                  {log::text("err", made.error())});
                        sleep_for(stop, options.init_retry);
                        continue;
                    }
                    changes = std::move(*made);
                    alarm.attach(changes.get());
                }
                // A folder whose mount does not answer waits for it apart: the set's looks
                // share one short wait, and then the watched folders' changes are read again.
                const auto wait_until =
                    std::chrono::steady_clock::now() + platform::ChangeWatcher::answer_wait;
                for (const auto& key : diff.added) {
                    if (auto ok = changes->watch(key, wait_until); ok) {
                        log::info(log_target, "watching directory", {log::text("dir", key)});
                    } else {
                        log::warn(log_target, "watch failed",
                                  {log::text("err", ok.error()), log::text("dir", key)});
                    }
                }
                current = std::move(copy);
            }
            if (options.on_applied) {
                options.on_applied(generation);
            }
        }

        if (!changes) {
            alarm.pause(options.first_wait);
            continue;
        }
        auto first = changes->next(options.first_wait);
        if (!first) {
            continue;
        }
        std::vector<std::string> affected;
        take(*first, affected);
        for (int counter = 0;; ++counter) {
            auto more = changes->next(options.drain_wait);
            if (!more) {
                break;
            }
            take(*more, affected);
            if (counter == drain_cap) {
                break;
            }
        }
        for (const auto& key : affected) {
            app.emit(changed_event, path_payload(key));
        }
    }
}

Result<void, std::string> spawn(shell::App& app) {
    try {
        std::thread([&app] { watch_loop(app, std::stop_token{}); }).detach();
    } catch (const std::system_error& e) {
        return fail(std::string("failed to spawn thread: ") + e.what());
    }
    return {};
}

} // namespace corvane::watcher
