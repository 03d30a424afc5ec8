#include "app/dispatch.hpp"

#include "core/log.hpp"
#include "platform/command_bound.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace corvane::dispatch {

void Call::answer(bool ok, std::string json) {
    if (answered) {
        return;
    }
    answered = true;
    if (reply) {
        reply(ok, std::move(json));
    }
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += command;
    out += "`: ";
    out += detail;
    return out;
}

std::string missing_key(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out += command;
    out += " missing required key ";
    out += key;
    return out;
}

namespace detail {

void answer_fault(Call& call, const std::exception_ptr& error) noexcept {
    try {
        const std::string report =
            "command `" + call.command + "`: " + runtime::exception_text(error);
        log::panic(report);
        call.answer(false, json::write_text("internal error in " + report));
    } catch (...) {
        // The reply channel itself failed; there is no one left to tell.
    }
}

} // namespace detail

// The lines of the program's own state. A call of a row that changes parts of it holds a place
// from its arrival until it has made its change or was answered without it: places are taken on
// the loop, in the order the calls came, and end on whatever thread the call ends.
class Dispatcher::Lines {
public:
    struct Place {
        command::State parts = command::State::none;
        /// Set while the place waits for its turn.
        std::function<void()> on_turn;
        bool ended = false;
    };
    using Held = std::shared_ptr<Place>;

    [[nodiscard]] Held take(command::State parts) {
        auto place = std::make_shared<Place>();
        place->parts = parts;
        const std::lock_guard lock(m_mutex);
        m_open.push_back(place);
        return place;
    }

    // Calls `go` once no place before `place` that shares a part with it is open: here at once,
    // or on the thread that ends the last of them.
    void when_turn(const Held& place, std::function<void()> go) {
        {
            const std::lock_guard lock(m_mutex);
            if (!turn_of(*place)) {
                place->on_turn = std::move(go);
                return;
            }
        }
        go();
    }

    void wait_turn(const Held& place) {
        auto came = std::make_shared<std::promise<void>>();
        auto turn = came->get_future();
        when_turn(place, [came] { came->set_value(); });
        turn.wait();
    }

    // Ends `place` (again: nothing) and starts the places whose turn that gives.
    void end(const Held& place) {
        std::vector<std::function<void()>> due;
        {
            const std::lock_guard lock(m_mutex);
            if (place->ended) {
                return;
            }
            place->ended = true;
            std::erase(m_open, place);
            for (const auto& waiting : m_open) {
                if (waiting->on_turn && turn_of(*waiting)) {
                    due.push_back(std::exchange(waiting->on_turn, nullptr));
                }
            }
        }
        for (auto& go : due) {
            go();
        }
    }

private:
    // Under the lock.
    [[nodiscard]] bool turn_of(const Place& place) const {
        for (const auto& open : m_open) {
            if (open.get() == &place) {
                return true;
            }
            if (command::overlap(open->parts, place.parts)) {
                return false;
            }
        }
        return true;
    }

    std::mutex m_mutex;
    std::deque<Held> m_open; // in the order the calls came
};

Dispatcher::Dispatcher(std::vector<Command> table, runtime::Runtime& runtime)
    : m_table(std::move(table)), m_runtime(&runtime), m_lines(std::make_shared<Lines>()) {
    std::sort(m_table.begin(), m_table.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    auto twice =
        std::adjacent_find(m_table.begin(), m_table.end(),
                           [](const Command& a, const Command& b) { return a.name == b.name; });
    if (twice != m_table.end()) {
        // A table with two rows of one name is a build mistake; refuse to start with it.
        std::fprintf(stderr, "corvane: command %.*s is in the table twice\n",
                     static_cast<int>(twice->name.size()), twice->name.data());
        std::abort();
    }
    // A call that may wait without limit on the loop would hold every other call: a build
    // mistake as well.
    auto waits = std::find_if(m_table.begin(), m_table.end(), [](const Command& row) {
        return row.bound == command::Bound::off_loop && row.runs == Runs::loop;
    });
    if (waits != m_table.end()) {
        std::fprintf(stderr, "corvane: command %.*s waits without limit on the loop\n",
                     static_cast<int>(waits->name.size()), waits->name.data());
        std::abort();
    }
    // Changes keep the order of the calls only where the dispatcher starts them: a loop row's
    // handler, or a path row's work.
    auto unordered = std::find_if(m_table.begin(), m_table.end(), [](const Command& row) {
        return row.changes != command::State::none &&
               (row.serve == nullptr ||
                (row.runs != Runs::loop && !command::bounds_paths(row.bound)));
    });
    if (unordered != m_table.end()) {
        std::fprintf(stderr, "corvane: command %.*s changes state out of the order of the calls\n",
                     static_cast<int>(unordered->name.size()), unordered->name.data());
        std::abort();
    }
}

const Command* Dispatcher::find(std::string_view name) const {
    auto it = std::lower_bound(m_table.begin(), m_table.end(), name,
                               [](const Command& row, std::string_view n) { return row.name < n; });
    return it != m_table.end() && it->name == name ? &*it : nullptr;
}

namespace {

using Lines = Dispatcher::Lines;

// Serves a row bound on paths: the whole call runs off the loop, within the row's bound. The
// work's answer and the bound's "timeout" race; whichever comes first is the one sent. Its
// place in the lines, if it has one, ends with the first of them.
void serve_off_loop(const Command& row, Call call, const std::shared_ptr<Lines>& lines,
                    const Lines::Held& place) {
    auto sent = std::make_shared<std::atomic<bool>>(false);
    if (call.reply) {
        call.reply = [sent, reply = std::move(call.reply)](bool ok, std::string json) {
            if (!sent->exchange(true)) {
                reply(ok, std::move(json));
            }
        };
    }
    if (call.reply_frame) {
        call.reply_frame = [sent, reply = std::move(call.reply_frame)](std::string frame) {
            if (!sent->exchange(true)) {
                reply(std::move(frame));
            }
        };
    }
    Call late = call;
    const std::span<const std::string_view> keys = row.keys;
    const auto end = [lines, place] {
        if (place) {
            lines->end(place);
        }
    };
    platform::WaitTurn wait_turn;
    if (place) {
        wait_turn = [lines, place] { lines->wait_turn(place); };
    }
    const bool started = platform::run_path_job(
        row.name, row.bound,
        [run = row.serve, keys, call = std::move(call), end]() mutable {
            run(call, keys);
            end();
        },
        [answer = row.answer_timeout, late, end](const FsError& error) mutable {
            answer(late, error);
            end();
        },
        std::move(wait_turn));
    if (!started) {
        late.answer(false, json::write_text("no thread for the work of " + late.command));
        end();
    }
}

} // namespace

bool Dispatcher::operator()(shell::App& app, shell::PageCall page_call) const {
    const Command* row = find(page_call.command);
    if (row == nullptr) {
        return false;
    }
    Call call{&app,
              std::move(page_call.command),
              CallingWindow{std::move(page_call.window)},
              std::move(page_call.args),
              std::move(page_call.reply),
              false,
              page_call.id,
              std::move(page_call.reply_frame)};
    const std::span<const std::string_view> keys = row->keys;
    Lines::Held place;
    if (row->changes != command::State::none) {
        place = m_lines->take(row->changes);
    }
    if (command::bounds_paths(row->bound) && row->serve != nullptr) {
        serve_off_loop(*row, std::move(call), m_lines, place);
        return true;
    }
    // Serves on the current thread, marked with the row's bound for the handler's looks.
    // Names are the rows' literals, which outlive every call.
    auto serve = [name = row->name, bound = row->bound, run = row->serve, keys](Call& c) {
        const platform::ServingBound serving(name, bound);
        run(c, keys);
    };
    if (place) {
        // Its change waits for the state folder's save: made on a worker once its turn comes,
        // it answers after that save, and the loop goes straight on.
        // The place ends however the runtime disposes of the job: run, or dropped at exit.
        struct Ends {
            std::shared_ptr<Lines> lines;
            Lines::Held place;
            Ends(std::shared_ptr<Lines> l, Lines::Held p)
                : lines(std::move(l)), place(std::move(p)) {}
            Ends(const Ends&) = delete;
            Ends& operator=(const Ends&) = delete;
            ~Ends() { lines->end(place); }
        };
        auto ends = std::make_shared<Ends>(m_lines, place);
        m_lines->when_turn(place, [rt = m_runtime, ends = std::move(ends), serve,
                                   call = std::move(call)]() mutable {
            rt->post([ends = std::move(ends), serve, call = std::move(call)]() mutable {
                serve(call);
                ends.reset();
            });
        });
    } else if (row->runs == Runs::loop) {
        serve(call);
    } else if (row->serve_async != nullptr) {
        m_runtime->spawn([serve = row->serve_async, call = std::move(call), keys]() mutable {
            return serve(std::move(call), keys);
        });
    } else if (row->runs == Runs::blocking) {
        // The task ends when the call has returned on the blocking pool.
        m_runtime->spawn([rt = m_runtime, job = [serve, call = std::move(call)]() mutable {
            serve(call);
        }]() mutable { return rt->run_blocking(std::move(job)); });
    } else {
        m_runtime->post([serve, call = std::move(call)]() mutable { serve(call); });
    }
    return true;
}

shell::Dispatcher hook(std::shared_ptr<const Dispatcher> dispatcher) {
    return [dispatcher = std::move(dispatcher)](shell::App& app, shell::PageCall call) {
        return (*dispatcher)(app, std::move(call));
    };
}

} // namespace corvane::dispatch
