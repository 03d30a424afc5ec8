/*
 * Routes page messages to the loop thread or straight back to the page, and carries the program
 * from set-up to its exit code. A command is posted to the loop, where run_call hands it to the
 * dispatcher and a shared ReplyState sees to a single answer; window operations and events are
 * handled on the calling thread. Outgoing events pass through the face, filtered by window label.
 * One mutex guards the window and object maps, while the face, the exit flag and the exit code are
 * atomics. The face and the shared objects belong in place before start.
 */
#include "shell/core.hpp"

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "platform/paths.hpp"
#include "shell/frame.hpp"

#include <cstdio>
#include <exception>

namespace corvane::shell {

namespace {

using Kind = WindowEvent::Kind;

// Answers a call exactly once; a call the program dropped without answering is answered with
// an error, so the page's promise never hangs.
struct ReplyState {
    PageSender send;
    std::uint64_t id = 0;
    std::string cmd;
    // Set by whichever answer comes first, on any thread; the destructor reads it to learn whether
    // an answer is still owed.
    std::atomic<bool> done{false};

    ReplyState(PageSender s, std::uint64_t i, std::string c)
        : send(std::move(s)), id(i), cmd(std::move(c)) {}
    ReplyState(const ReplyState&) = delete;
    ReplyState& operator=(const ReplyState&) = delete;
    // Runs when the last copy of either reply callback is gone, since both hold this state by
    // shared_ptr. A command that keeps its reply for later therefore holds the fallback back until
    // that copy is dropped.
    ~ReplyState() {
        if (!done.load()) {
            send(
                frame::answer(id, false, frame::json_string("Command " + cmd + " gave no answer")));
        }
    }
    void answer(bool ok, std::string_view json) {
        // The exchange lets one of several racing callers through; later answers are ignored.
        if (done.exchange(true)) {
            return;
        }
        send(frame::answer(id, ok, json));
    }
    void answer_frame(std::string frame) {
        // Shares the flag with answer, so a call settled one way cannot be settled again the other
        // way.
        if (done.exchange(true)) {
            return;
        }
        send(std::move(frame));
    }
};

} // namespace

// The text need not end in a zero byte, as the print passes its length along.
void report_fault(std::string_view what) {
    // Also on standard error: before the log file is open, the log drops events.
    std::fprintf(stderr, "corvane: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    log::error("corvane::shell", what);
}

ShellApp::ShellApp(ShellConfig config, Hooks hooks)
    : m_config(std::move(config)), m_hooks(std::move(hooks)) {
    // The identifier becomes a folder name in folder(); left empty, the program's data would land
    // directly in the user's shared data folder.
    if (m_config.identifier.empty()) {
        m_config.identifier = "com.corvane.app";
    }
}

ShellApp::~ShellApp() {
    // Jobs capture this, so the loop's thread has to end before the members they use are
    // destroyed.
    m_loop.join();
}

// Gives nullopt when the platform names no folder or a relative one, so a result never depends on
// the current directory. With a state folder /s and identifier a.b, AppLog gives /s/a.b/logs; Temp
// is returned without the identifier.
std::optional<std::filesystem::path> ShellApp::folder(Folder which) const {
    const std::string base = platform::user_folder([which] {
        switch (which) {
        case Folder::AppData:
            return platform::UserFolder::Data;
        case Folder::AppLog:
            return platform::UserFolder::State;
        case Folder::Temp:
            break;
        }
        return platform::UserFolder::Temp;
    }());
    if (base.empty()) {
        return std::nullopt;
    }
    std::filesystem::path p(base);
    if (!p.is_absolute()) {
        return std::nullopt;
    }
    switch (which) {
    case Folder::AppData:
        return p / m_config.identifier;
    case Folder::AppLog:
        return p / m_config.identifier / "logs";
    case Folder::Temp:
        return p;
    }
    return std::nullopt;
}

void ShellApp::emit(std::string_view event, std::string payload_json) {
    // Loaded once, so the null check and the call use the same pointer; without a face the event
    // is dropped.
    Face* face = m_face.load();
    if (face == nullptr) {
        return;
    }
    // The permission rule works in both directions: a window that may not use shell operations
    // does not receive program events either.
    face->broadcast(frame::event(event, payload_json),
                    [this](std::string_view label) { return may_use_shell_operations(label); });
}

// False means the job will not run, and the caller must settle what it owed, as on_page_message
// does by answering. True only means queued: an exit can still drop the job.
bool ShellApp::post_to_loop(std::function<void()> job) {
    return !m_exiting.load() && m_loop.post(std::move(job));
}

void ShellApp::exit(int code) {
    // The first exit wins; later calls leave its code untouched.
    if (m_exiting.exchange(true)) {
        return;
    }
    // Stored before the loop and the face are stopped, so whoever wakes up because of the stop
    // reads the right code.
    m_exit_code = code;
    m_loop.stop();
    if (Face* face = m_face.load()) {
        face->stop();
    }
}

// The shared_ptr is copied under the lock, so the window stays alive for the caller even if
// remove_window erases it meanwhile.
std::shared_ptr<Window> ShellApp::window(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

void ShellApp::set_face(Face* face) {
    m_face = face;
}

void ShellApp::add_window(std::shared_ptr<Window> window) {
    std::lock_guard lock(m_mutex);
    // std::move is only a cast here; the pointer is emptied by the assignment itself, after
    // label() was read for the key.
    m_windows[window->label()] = std::move(window);
}

void ShellApp::remove_window(std::string_view label) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_windows.find(label); it != m_windows.end()) {
        m_windows.erase(it);
    }
}

// Compares whole labels, so an empty list admits no window. The configuration does not change
// after construction, which is why no lock is taken.
bool ShellApp::may_use_shell_operations(std::string_view label) const {
    for (const std::string& allowed : m_config.shell_operation_windows) {
        if (allowed == label) {
            return true;
        }
    }
    return false;
}

bool ShellApp::register_object(std::type_index type, std::shared_ptr<void> object) {
    std::lock_guard lock(m_mutex);
    // emplace leaves an existing entry alone, so a second object of the same type is refused and
    // the first one stays.
    return m_objects.emplace(type, std::move(object)).second;
}

std::shared_ptr<void> ShellApp::find_object(std::type_index type) const {
    std::lock_guard lock(m_mutex);
    auto it = m_objects.find(type);
    return it == m_objects.end() ? nullptr : it->second;
}

void ShellApp::register_objects() {
    if (m_hooks.register_objects) {
        m_hooks.register_objects(*this);
    }
}

void ShellApp::start() {
    m_loop.start();
    // Page calls that arrive while this runs wait behind it on the loop, so a command never sees a
    // half-finished set-up.
    m_loop.post([this] {
        if (!m_hooks.setup) {
            return;
        }
        run_guarded("set-up step", [this] {
            auto done = m_hooks.setup(*this);
            // A returned error ends the program here; a thrown one ends it with the same code in
            // run_guarded.
            if (!done) {
                report_fault("set-up failed: " + done.error());
                exit(101);
            }
        });
    });
}

// Keeps exceptions from leaving a loop job and turns them into a report and exit code 101.
// Commands do not come through here: run_call catches their exceptions and lets the program go on.
void ShellApp::run_guarded(std::string_view what, const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        report_fault("panic: " + std::string(what) + ": " + e.what());
        exit(101);
    } catch (...) {
        report_fault("panic: " + std::string(what));
        exit(101);
    }
}

Received ShellApp::on_page_message(const std::string& label, std::string_view text,
                                   const PageLink& link) {
    const PageSender& send = link.send;
    auto incoming = frame::parse(text);
    if (auto* call = std::get_if<frame::Call>(&incoming)) {
        const std::uint64_t id = call->id;
        // Shared, so that copying the job or the PageCall copies a pointer and not the whole
        // argument tree.
        auto args = std::make_shared<const json::Value>(std::move(call->args));
        // Captured by value, because the label, the link and the parsed message may be gone when
        // the loop gets to the job.
        auto job = [this, label, id, cmd = std::move(call->cmd), args = std::move(args), send,
                    dispatched = link.dispatched]() mutable {
            run_call(label, id, cmd, std::move(args), send);
            // Reached after a throwing command too, since run_call catches.
            if (dispatched) {
                dispatched();
            }
        };
        // id and send were copied into the job, not moved, so both still work for this refusal.
        if (!post_to_loop(std::move(job))) {
            send(frame::answer(id, false, frame::json_string("the program is ending")));
            return Received::answer;
        }
        return Received::call;
    }
    if (auto* op = std::get_if<frame::WindowOp>(&incoming)) {
        run_window_op(label, op->id, op->op, send);
        return Received::answer;
    }
    if (auto* emit = std::get_if<frame::Emit>(&incoming)) {
        // An event expects no answer, so a refusal is reported as a fault and the page hears
        // nothing.
        if (!may_use_shell_operations(label)) {
            report_fault("event from window " + label + " refused: no event permission");
            return Received::nothing;
        }
        // The local emit hides the member function, hence the explicit this.
        this->emit(emit->event, std::move(emit->payload_json));
        return Received::nothing;
    }
    auto& bad = std::get<frame::Invalid>(incoming);
    // The message itself is never echoed: it may carry a password.
    const std::string error = "invalid message: " + bad.reason;
    if (bad.id) {
        send(frame::answer(*bad.id, false, frame::json_string(error)));
        return Received::answer;
    }
    report_fault("page message refused: " + bad.reason);
    if (link.unreadable) {
        link.unreadable(error);
        return Received::nothing;
    }
    send(frame::unanswerable(frame::json_string(error)));
    return Received::answer;
}

void ShellApp::run_call(const std::string& label, std::uint64_t id, const std::string& cmd,
                        std::shared_ptr<const json::Value> args, const PageSender& send) {
    // When the dispatcher has returned and kept no copy of a callback, leaving this function
    // releases the state and triggers its fallback answer.
    auto state = std::make_shared<ReplyState>(send, id, cmd);
    Reply reply = [state](bool ok, const std::string& json) { state->answer(ok, json); };
    FrameReply reply_frame = [state](std::string frame) { state->answer_frame(std::move(frame)); };
    PageCall call{label, cmd, std::move(args), reply, id, std::move(reply_frame)};
    bool handled = false;
    try {
        // Without a dispatcher this is false, and the page is told that the command was not found.
        handled = m_hooks.dispatcher && m_hooks.dispatcher(*this, std::move(call));
    } catch (const std::exception& e) {
        // A command must not end the program: answer the call and keep serving.
        report_fault("panic: command " + cmd + ": " + e.what());
        state->answer(false, frame::json_string("internal error in command " + cmd));
        return;
    } catch (...) {
        report_fault("panic: command " + cmd);
        state->answer(false, frame::json_string("internal error in command " + cmd));
        return;
    }
    // This answer goes through the state as well, so a dispatcher that replied and then returned
    // false still produces one answer.
    if (!handled) {
        // The name is the page's: as much of it as a message repeats.
        state->answer(
            false, frame::json_string("Command " + std::string(unicode::echo(cmd)) + " not found"));
    }
}

void ShellApp::run_window_op(const std::string& label, std::uint64_t id, const std::string& op,
                             const PageSender& send) {
    const auto refuse = [&](const std::string& why) {
        send(frame::answer(id, false, frame::json_string(why)));
    };
    if (!may_use_shell_operations(label)) {
        refuse("window." + op + " not allowed on window " + label);
        return;
    }
    // Holding the pointer keeps the window alive through the operation, even when close removes it
    // from the map.
    auto w = window(label);
    if (!w) {
        refuse("window " + label + " is not open");
        return;
    }
    // For operations without a value of their own: success is answered with JSON null, failure
    // with the window's error text.
    const auto done = [&](const Result<void, WindowError>& r) {
        if (r) {
            send(frame::answer(id, true, "null"));
        } else {
            refuse(r.error());
        }
    };
    if (op == "minimize") {
        done(w->minimize());
    } else if (op == "toggleMaximize") {
        done(w->toggle_maximize());
    } else if (op == "isMaximized") {
        auto r = w->is_maximized();
        if (r) {
            send(frame::answer(id, true, *r ? "true" : "false"));
        } else {
            refuse(r.error());
        }
    } else if (op == "startDragging") {
        done(w->start_dragging());
    } else if (op == "close") {
        // Answered first: closing "main" ends the program.
        send(frame::answer(id, true, "null"));
        (void)w->close();
    } else {
        refuse("unknown window operation " + op);
    }
}

void ShellApp::window_event(const std::string& label, WindowEvent::Kind kind) {
    if (m_hooks.on_window_event) {
        post_to_loop([this, label, kind] {
            run_guarded("window event", [&] {
                m_hooks.on_window_event(*this, WindowEvent{label, kind});
            });
        });
    }
    if (kind == Kind::Destroyed) {
        // Done at once on the calling thread, so the program's handler for this event may already
        // find the label gone.
        remove_window(label);
        if (label == "main") {
            // After the program saw the event; directly when the loop no longer runs.
            if (!post_to_loop([this] { exit(0); })) {
                exit(0);
            }
        }
    }
}

void ShellApp::window_scoped_event(const std::string& label, std::string_view event,
                                   std::string_view payload_json) {
    Face* face = m_face.load();
    // The permission is asked for the window the event is about, so one without it is not told of
    // its own changes.
    if (face == nullptr || !may_use_shell_operations(label)) {
        return;
    }
    face->broadcast(frame::event(event, payload_json),
                    [label](std::string_view l) { return l == label; });
}

int ShellApp::finish() {
    m_loop.join();
    // Read after the join, as a job still running may be the one that calls exit; 0 when nothing
    // set a code.
    return m_exit_code.load();
}

} // namespace corvane::shell
