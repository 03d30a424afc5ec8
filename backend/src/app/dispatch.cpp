#include "app/dispatch.hpp"

#include "core/log.hpp"
#include "platform/command_bound.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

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

Dispatcher::Dispatcher(std::vector<Command> table, runtime::Runtime& runtime)
    : m_table(std::move(table)), m_runtime(&runtime) {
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
}

const Command* Dispatcher::find(std::string_view name) const {
    auto it = std::lower_bound(m_table.begin(), m_table.end(), name,
                               [](const Command& row, std::string_view n) { return row.name < n; });
    return it != m_table.end() && it->name == name ? &*it : nullptr;
}

namespace {

// Serves a row bound on paths: the whole call runs off the loop, within the row's bound. The
// work's answer and the bound's "timeout" race; whichever comes first is the one sent.
void serve_off_loop(shell::App& app, const Command& row, Call call) {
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
    const bool started = platform::run_path_job(
        row.name, row.bound,
        [run = row.serve, keys, call = std::move(call)]() mutable { run(call, keys); },
        [answer = row.answer_timeout, late](const FsError& error) mutable { answer(late, error); },
        [app = &app](std::function<void()> job) { return app->post_to_loop(std::move(job)); });
    if (!started) {
        late.answer(false, json::write_text("no thread for the work of " + late.command));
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
    if (command::bounds_paths(row->bound) && row->serve != nullptr) {
        serve_off_loop(app, *row, std::move(call));
        return true;
    }
    // Serves on the current thread, marked with the row's bound for the handler's looks.
    // Names are the rows' literals, which outlive every call.
    auto serve = [name = row->name, bound = row->bound, run = row->serve, keys](Call& c) {
        const platform::ServingBound serving(name, bound);
        run(c, keys);
    };
    if (row->runs == Runs::loop) {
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
