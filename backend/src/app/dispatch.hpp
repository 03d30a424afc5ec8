#pragma once

// The command dispatcher: finds a page call's command by its exact name, reads the named JSON
// arguments into the handler's typed parameters, injects what comes from the back end itself,
// runs the handler where its row says within the row's bound, and answers with JSON.
//
// Each module declares its commands beside its handlers (core/command_row.hpp); lib.cpp joins
// them with `table`. The argument types come from the handler's signature and the keys name its
// JSON parameters in order:
//
//   command::on_loop<&commands::list_dir_cmd>("list_dir_cmd",
//                                            {"path", "showHidden", "sortBy", "sortDir"},
//                                            command::Bound::look),
//   command::as_task<&remote_cmd::remote_list_cmd>("remote_list_cmd",
//                                                 {"uri", "showHidden", "sortBy", "sortDir"},
//                                                 command::Bound::off_loop),
//   command::on_loop<&updater::update_state>("update_state"),
//
// Bounds: the row's bound decides how its call is served. A row bound on paths (`look` or
// `long_work`) never runs on the loop: the dispatcher hands the whole call to a helper thread
// (platform::run_path_job) and returns, and answers "timeout" naming the mount the work waits
// on when the bound passes first (a look: its limit in all; long work: its limit without a
// step), in the error form of the handler's result; the work's own late answer is then
// dropped and it makes no further change. Such a handler makes what it changes in the
// program's own state through platform::change_state, before its answer.
//
// Order: a row that declares the parts of the program's own state it changes
// (`command::Row::changing`) gives each call a place in the line of each part as it arrives on
// the loop, and the call makes its change only once every call before it in those lines has
// ended (made its change, failed, or been answered "timeout"): a path row's change_state waits
// for that turn, and a loop row's handler starts then, on a runtime worker, so that its wait for
// the state folder's save holds no other call. Calls of rows that change none of those parts
// are never held by them. Every other row serves each call with the
// thread marked by its bound, so a look in a row that declares none is logged as that row's
// fault. A blocking row (`command::off_loop`) runs on the runtime's blocking pool: its call may
// wait without limit (the keyring's unlock prompt) while the loop answers other calls, and it
// answers when the call returns. Handlers that run off the loop must touch only what is safe
// from any thread.
//
// Handler parameters, in any order:
//   shell::App&                  the application handle
//   const CallingWindow&         the label of the window that made the call
//   T& / std::shared_ptr<T>      the shared object of type T registered with the application
//   anything else, by value or const&: the next JSON argument, read by json::Codec<T>;
//     std::optional<T> is optional (absent or null is none), every other type required.
//     Argument types: std::string, bool, double (number), std::int32_t, std::uint16_t (port),
//     json::Usize (count), std::vector<std::string>, and records with a json_record description.
// Handler results: T, Result<T, CmdError> or Result<T, std::string>, T may be void (answered as
// null) or std::optional (none is null). T is written by its own `write_json(json::Writer&,
// const T&)` when it has one (found beside the type), else by json::Codec<T>; vectors and
// optionals of either kind too. A task handler may also return runtime::Task<R> of any of
// these; it is awaited on the runtime. A task handler that returns a plain value runs on a
// worker thread: keep it short, and put blocking work on the runtime's blocking pool.
//
// Answers: a success is the JSON of the result; a CmdError its {"code","message"} object; a text
// error and every refusal of the dispatcher a JSON string. An exception escaping a handler is
// logged as a fault and answered as a text; no call goes unanswered and none ends the process.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/json/sample.hpp"
#include "core/json/shape.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "platform/fs_error.hpp"
#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/frame.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::dispatch {

/// The window that made a call, for the handlers that act on it.
struct CallingWindow {
    /// "main" or "tray-menu", bound by the shell.
    std::string label;
};

/// Where a command runs.
using Runs = command::Runs;

/// One page call on its way through the dispatcher.
struct Call {
    shell::App* app = nullptr;
    std::string command;
    CallingWindow window;
    std::shared_ptr<const json::Value> args;
    shell::Reply reply;
    /// Set once the call was answered, so that a failure after that answers nothing twice.
    bool answered = false;
    /// The page's id of the call and, from the shell, the way to answer with a whole frame.
    std::uint64_t id = 0;
    shell::FrameReply reply_frame;

    void answer(bool ok, std::string json);
    /// Answers with the value `write` puts into a writer: straight into the answer frame when
    /// the shell takes whole frames, so a large value is written once.
    template <class F> void answer_written(bool ok, F&& write) {
        if (answered) {
            return;
        }
        if (!reply_frame) {
            json::Writer w;
            write(w);
            answer(ok, std::move(w).str());
            return;
        }
        // Marked answered only once written: a value that throws is answered as a fault.
        json::Writer w(shell::frame::answer_head(id, ok));
        write(w);
        std::string frame = std::move(w).str();
        frame += '}';
        answered = true;
        reply_frame(std::move(frame));
    }
};

/// One row of the command table. Made by `table` from the modules' declared rows.
struct Command {
    std::string_view name;
    Runs runs = Runs::loop;
    /// What bounds its waits on paths, program search paths and the keyring.
    command::Bound bound = command::Bound::none;
    /// The parts of the program's own state its calls change, one call at a time in each.
    command::State changes = command::State::none;
    /// The keys of the handler's JSON parameters, in the order they are read.
    std::vector<std::string_view> keys;
    /// Reads the arguments, calls the handler and answers, on the current thread.
    void (*serve)(Call& call, std::span<const std::string_view> keys) = nullptr;
    /// The same for a handler that returns a task; set instead of `serve`.
    runtime::Task<void> (*serve_async)(Call call, std::span<const std::string_view> keys) = nullptr;
    /// Answers `error` (a "timeout" of the row's bound) as the handler answers its own errors.
    void (*answer_timeout)(Call& call, const FsError& error) = nullptr;
    /// Writes the shape of a success's JSON (core/json/shape.hpp), or "null" for none and
    /// "handWritten" for a value written by its own `write_json` that no description gives.
    void (*answer_shape)(json::Writer& w, json::ShapeBook& book) = nullptr;
    /// Writes {"key": shape, ...} of the handler's JSON parameters, in the order of `keys`.
    void (*args_shape)(json::Writer& w, json::ShapeBook& book,
                       std::span<const std::string_view> keys) = nullptr;
    /// The keys a call must give: those of every JSON parameter but the std::optional ones.
    std::vector<std::string_view> required;
    /// For an answer written by its own `write_json` that a description also gives: samples of
    /// it made from the description (core/json/sample.hpp), each written by its own writer and
    /// by the description. Unset for every other answer.
    std::vector<std::pair<std::string, std::string>> (*hand_written_samples)() = nullptr;
};

/// Serves page calls from a fixed command table.
class Dispatcher {
public:
    /// `runtime` runs the task commands and must outlive every call. Names must be unique.
    Dispatcher(std::vector<Command> table, runtime::Runtime& runtime);

    /// Serves one call: false when its name is no command (the shell then answers
    /// "Command {name} not found"), else true, whatever becomes of the call.
    bool operator()(shell::App& app, shell::PageCall call) const;

    /// The row of exactly this name, or nullptr.
    [[nodiscard]] const Command* find(std::string_view name) const;
    [[nodiscard]] std::span<const Command> commands() const { return m_table; }

    class Lines;

private:
    std::vector<Command> m_table; // sorted by name
    runtime::Runtime* m_runtime;
    // Shared with the calls in flight, which may outlive the dispatcher.
    std::shared_ptr<Lines> m_lines;
};

/// The dispatcher as the shell's hook.
[[nodiscard]] shell::Dispatcher hook(std::shared_ptr<const Dispatcher> dispatcher);

/// "invalid args `{key}` for command `{cmd}`: {detail}"
[[nodiscard]] std::string invalid_args(std::string_view key, std::string_view command,
                                       std::string_view detail);
/// "command {cmd} missing required key {key}"
[[nodiscard]] std::string missing_key(std::string_view command, std::string_view key);

// ---- building rows ---------------------------------------------------------------------------

namespace detail {

template <class F> struct Signature;
template <class R, class... A> struct Signature<R (*)(A...)> {
    using result = R;
    using params = std::tuple<A...>;
};
template <class R, class... A> struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

template <class T> struct IsShared : std::false_type {};
template <class T> struct IsShared<std::shared_ptr<T>> : std::true_type { using object = T; };

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type { using inner = T; };

template <class T> struct IsResult : std::false_type {};
template <class T, class E> struct IsResult<Result<T, E>> : std::true_type {};

template <class T> struct IsTask : std::false_type {};
template <class T> struct IsTask<runtime::Task<T>> : std::true_type { using result = T; };

enum class Source { app, window, shared, json };

template <class A> constexpr Source source_of() {
    using D = std::remove_cvref_t<A>;
    if constexpr (std::is_same_v<D, shell::App>) {
        static_assert(std::is_lvalue_reference_v<A>, "take the application as shell::App&");
        return Source::app;
    } else if constexpr (std::is_same_v<D, CallingWindow>) {
        return Source::window;
    } else if constexpr (IsShared<D>::value || (std::is_lvalue_reference_v<A> &&
                                                !std::is_const_v<std::remove_reference_t<A>>)) {
        return Source::shared;
    } else {
        static_assert(!std::is_rvalue_reference_v<A>, "take JSON arguments by value or const&");
        return Source::json;
    }
}

template <class A, bool = IsShared<std::remove_cvref_t<A>>::value> struct SharedOf {
    using type = std::remove_reference_t<A>;
};
template <class A> struct SharedOf<A, true> {
    using type = typename IsShared<std::remove_cvref_t<A>>::object;
};
template <class A> using SharedObject = typename SharedOf<A>::type;

// What a parameter is held in between reading and the call.
template <class A>
using Stored =
    std::conditional_t<source_of<A>() == Source::app, shell::App*,
                       std::conditional_t<source_of<A>() == Source::window, CallingWindow,
                                          std::conditional_t<source_of<A>() == Source::shared,
                                                             std::shared_ptr<SharedObject<A>>,
                                                             std::remove_cvref_t<A>>>>;

template <class Params> struct JsonCount;
template <class... A> struct JsonCount<std::tuple<A...>> {
    static constexpr std::size_t value = ((source_of<A>() == Source::json ? 1 : 0) + ... + 0);
};

/// The key index of each parameter (unused for injected ones).
template <class... A>
constexpr std::array<std::size_t, sizeof...(A)> key_indexes(std::tuple<A...>*) {
    std::array<std::size_t, sizeof...(A)> out{};
    std::size_t next = 0;
    std::size_t i = 0;
    ((out[i++] = source_of<A>() == Source::json ? next++ : 0), ...);
    return out;
}

/// Reads one JSON argument under `key`; the text of the refusal on failure.
template <class T> Result<T, std::string> read_json_arg(const Call& call, std::string_view key) {
    const json::Value* v =
        call.args != nullptr && call.args->is_object() ? call.args->find(key) : nullptr;
    if constexpr (IsOptional<T>::value) {
        if (v == nullptr || v->is_null()) {
            return T();
        }
        auto read = json::Codec<typename IsOptional<T>::inner>::read(*v, json::Mode::value);
        if (!read) {
            return fail(invalid_args(key, call.command, read.error().message));
        }
        return T(std::move(*read));
    } else {
        if (v == nullptr) {
            return fail(invalid_args(key, call.command, missing_key(call.command, key)));
        }
        auto read = json::Codec<T>::read(*v, json::Mode::value);
        if (!read) {
            return fail(invalid_args(key, call.command, read.error().message));
        }
        return std::move(*read);
    }
}

template <class A> Result<Stored<A>, std::string> obtain(const Call& call, std::string_view key) {
    constexpr Source source = source_of<A>();
    if constexpr (source == Source::app) {
        return call.app;
    } else if constexpr (source == Source::window) {
        return call.window;
    } else if constexpr (source == Source::shared) {
        auto object = call.app->template state<SharedObject<A>>();
        if (!object) {
            // Every shared object is registered before the first call; this is a start-up fault.
            return fail("command `" + call.command + "` needs state that is not registered");
        }
        return object;
    } else {
        return read_json_arg<Stored<A>>(call, key);
    }
}

template <class A> decltype(auto) unwrap(Stored<A>& held) {
    constexpr Source source = source_of<A>();
    if constexpr (source == Source::app ||
                  (source == Source::shared && !IsShared<std::remove_cvref_t<A>>::value)) {
        return *held;
    } else {
        return std::move(held);
    }
}

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};

/// A type with its own `write_json(Writer&, const T&)`, found beside it.
template <class T>
concept writes_own_json = requires(json::Writer& w, const T& value) {
    write_json(w, value);
};

/// Writes a result: by the record's own `write_json(Writer&, const T&)` where it has one,
/// otherwise by json::Codec<T>.
template <class T> void write_value(json::Writer& w, const T& value) {
    if constexpr (writes_own_json<T>) {
        write_json(w, value);
    } else if constexpr (IsVector<T>::value) {
        // Most items are a few dozen bytes; a guess saves the doublings of a large answer.
        w.reserve(w.str().size() + value.size() * 64);
        w.begin_array();
        for (const auto& item : value) {
            write_value(w, item);
        }
        w.end_array();
    } else if constexpr (IsOptional<T>::value) {
        if (value) {
            write_value(w, *value);
        } else {
            w.null();
        }
    } else {
        json::Codec<T>::write(w, value);
    }
}

/// Writes the shape of what write_value writes for a T (void: the "null" of no result). A type
/// with its own writer and a description has the description's shape; a test holds the writer
/// to it.
template <class T> void write_answer_shape(json::Writer& w, json::ShapeBook& book) {
    if constexpr (std::is_void_v<T>) {
        w.string("null");
    } else if constexpr (writes_own_json<T> && !json::described<T>) {
        w.string("handWritten");
    } else if constexpr (IsVector<T>::value) {
        w.begin_object().key("array");
        write_answer_shape<typename T::value_type>(w, book);
        w.end_object();
    } else if constexpr (IsOptional<T>::value) {
        w.begin_object().key("nullable");
        write_answer_shape<typename IsOptional<T>::inner>(w, book);
        w.end_object();
    } else {
        json::write_shape<T>(w, book);
    }
}

/// The shapes and required keys of a handler's JSON parameters.
template <class Params> struct ArgShapes;
template <class... A> struct ArgShapes<std::tuple<A...>> {
    static void write(json::Writer& w, json::ShapeBook& book,
                      std::span<const std::string_view> keys) {
        w.begin_object();
        std::size_t next = 0;
        [[maybe_unused]] const auto one = [&]<class P>(std::type_identity<P>) {
            if constexpr (source_of<P>() == Source::json) {
                w.key(keys[next++]);
                json::write_shape<std::remove_cvref_t<P>>(w, book);
            }
        };
        (one(std::type_identity<A>{}), ...);
        w.end_object();
    }
    static std::vector<std::string_view> required(std::span<const std::string_view> keys) {
        std::vector<std::string_view> out;
        std::size_t next = 0;
        [[maybe_unused]] const auto one = [&]<class P>(std::type_identity<P>) {
            if constexpr (source_of<P>() == Source::json) {
                const std::string_view key = keys[next++];
                if (!IsOptional<std::remove_cvref_t<P>>::value) {
                    out.push_back(key);
                }
            }
        };
        (one(std::type_identity<A>{}), ...);
        return out;
    }
};

/// What a handler's result answers on success: a task's, and a Result's value.
template <class R> struct AnswerOf { using type = R; };
template <class T, class E> struct AnswerOf<Result<T, E>> { using type = T; };
template <class R> struct AnswerOf<runtime::Task<R>> : AnswerOf<R> {};

template <class T> std::string to_json(const T& value) {
    json::Writer w;
    write_value(w, value);
    return std::move(w).str();
}

/// The record, enumeration or plain value an answer of type T holds, lists and optionals taken
/// off.
template <class T> struct Held { using type = T; };
template <class T> struct Held<std::vector<T>> : Held<T> {};
template <class T> struct Held<std::optional<T>> : Held<T> {};

/// An answer its own writer writes although a description gives it too.
template <class T>
concept hand_written =
    writes_own_json<typename Held<T>::type> && json::described<typename Held<T>::type>;

template <class T> std::vector<std::pair<std::string, std::string>> hand_written_samples() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto kind : {json::Sample::empty, json::Sample::zeros, json::Sample::distinct}) {
        const T value = json::sample<T>(kind);
        out.emplace_back(to_json(value), json::write_text(value));
    }
    return out;
}

/// Writes the answer of a handler's result.
template <class R> void answer_result(Call& call, R&& result) {
    using D = std::remove_cvref_t<R>;
    if constexpr (IsResult<D>::value) {
        if (!result.has_value()) {
            call.answer_written(false, [&](json::Writer& w) { write_value(w, result.error()); });
        } else if constexpr (std::is_void_v<typename D::value_type>) {
            call.answer(true, "null");
        } else {
            call.answer_written(true, [&](json::Writer& w) { write_value(w, *result); });
        }
    } else {
        call.answer_written(true, [&](json::Writer& w) { write_value(w, result); });
    }
}

/// Answers an exception that escaped a handler and logs it as a fault.
void answer_fault(Call& call, const std::exception_ptr& error) noexcept;

/// The error a handler's result fails with: void for one that cannot fail.
template <class R> struct ErrorOf { using type = void; };
template <class T, class E> struct ErrorOf<Result<T, E>> { using type = E; };
template <class R> struct ErrorOf<runtime::Task<R>> : ErrorOf<R> {};

/// Answers an FsError as a handler whose errors are `E` would: a CmdError by the file commands'
/// conversion, a text as "{code}: {message}"; a handler that cannot fail answers a text.
template <class E> void answer_fs_error(Call& call, const FsError& error) {
    if constexpr (std::is_same_v<E, CmdError>) {
        const CmdError converted = to_cmd_error(error);
        call.answer_written(false, [&](json::Writer& w) { write_value(w, converted); });
    } else if constexpr (std::is_same_v<E, std::string>) {
        call.answer(false, to_json(std::string(error.code()) + ": " + error.message()));
    } else {
        call.answer(false, to_json(error.message()));
    }
}

// Reads every parameter in order, stopping at the first refusal, into `slots`.
template <class Params, std::size_t... I>
bool read_all(Call& call, std::span<const std::string_view> keys,
              std::tuple<std::optional<Stored<std::tuple_element_t<I, Params>>>...>& slots,
              std::index_sequence<I...>) {
    constexpr auto key_at = key_indexes(static_cast<Params*>(nullptr));
    std::string refusal;
    // Unused for a handler without parameters.
    [[maybe_unused]] auto read_one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        using A = std::tuple_element_t<N, Params>;
        auto got = obtain<A>(call, source_of<A>() == Source::json ? keys[key_at[N]] : "");
        if (!got) {
            refusal = std::move(got.error());
            return false;
        }
        std::get<N>(slots).emplace(std::move(*got));
        return true;
    };
    if ((read_one(std::integral_constant<std::size_t, I>{}) && ...)) {
        return true;
    }
    call.answer(false, to_json(refusal));
    return false;
}

template <auto Handler> struct Row {
    using Sig = Signature<decltype(Handler)>;
    using Params = typename Sig::params;
    using R = typename Sig::result;
    static constexpr std::size_t arity = std::tuple_size_v<Params>;

    template <std::size_t... I>
    using Slots = std::tuple<std::optional<Stored<std::tuple_element_t<I, Params>>>...>;

    // Calls the handler with the read parameters.
    template <std::size_t... I> static R invoke(Slots<I...>& slots, std::index_sequence<I...>) {
        return Handler(unwrap<std::tuple_element_t<I, Params>>(*std::get<I>(slots))...);
    }

    template <std::size_t... I>
    static void serve_now(Call& call, std::span<const std::string_view> keys,
                          std::index_sequence<I...> seq) {
        try {
            Slots<I...> slots;
            if (!read_all<Params>(call, keys, slots, seq)) {
                return;
            }
            if constexpr (std::is_void_v<R>) {
                invoke(slots, seq);
                call.answer(true, "null");
            } else {
                answer_result(call, invoke(slots, seq));
            }
        } catch (...) {
            answer_fault(call, std::current_exception());
        }
    }

    static void serve(Call& call, std::span<const std::string_view> keys) {
        serve_now(call, keys, std::make_index_sequence<arity>{});
    }

    // A handler that returns a task: read, start it, await it, answer; all inside one task.
    template <std::size_t... I>
    static runtime::Task<void> serve_async(Call call, std::span<const std::string_view> keys,
                                           std::index_sequence<I...> seq) {
        using Out = typename IsTask<R>::result;
        std::exception_ptr error;
        try {
            Slots<I...> slots;
            if (read_all<Params>(call, keys, slots, seq)) {
                // Named before awaiting: g++ 12 mishandles temporaries inside co_await.
                R pending = invoke(slots, seq);
                if constexpr (std::is_void_v<Out>) {
                    co_await std::move(pending);
                    call.answer(true, "null");
                } else {
                    Out result = co_await std::move(pending);
                    answer_result(call, std::move(result));
                }
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            answer_fault(call, error);
        }
    }

    static runtime::Task<void> serve_task(Call call, std::span<const std::string_view> keys) {
        return serve_async(std::move(call), keys, std::make_index_sequence<arity>{});
    }
};

} // namespace detail

namespace detail {
template <auto Handler, command::Runs Where, std::size_t N>
Command make_row(const command::Row<Handler, Where, N>& declared) {
    using Row = detail::Row<Handler>;
    static_assert(detail::JsonCount<typename Row::Params>::value == N,
                  "one key for each JSON parameter of the handler");
    static_assert(Where == Runs::task || !IsTask<typename Row::R>::value,
                  "a handler returning a task runs as one");
    Command row{declared.name,
                Where,
                declared.bound,
                declared.changes,
                {declared.keys.begin(), declared.keys.end()}};
    row.answer_shape = &write_answer_shape<typename AnswerOf<typename Row::R>::type>;
    row.args_shape = &ArgShapes<typename Row::Params>::write;
    row.required = ArgShapes<typename Row::Params>::required(row.keys);
    row.answer_timeout = &answer_fs_error<typename ErrorOf<typename Row::R>::type>;
    if constexpr (hand_written<typename AnswerOf<typename Row::R>::type>) {
        row.hand_written_samples = &hand_written_samples<typename AnswerOf<typename Row::R>::type>;
    }
    if constexpr (IsTask<typename Row::R>::value) {
        row.serve_async = &Row::serve_task;
    } else {
        row.serve = &Row::serve;
    }
    return row;
}
} // namespace detail

/// The command table made of the modules' rows: each argument a std::tuple of command::Row, the
/// rows in the order given.
template <class... Rows> [[nodiscard]] std::vector<Command> table(const Rows&... modules) {
    std::vector<Command> out;
    (std::apply([&out](const auto&... row) { (out.push_back(detail::make_row(row)), ...); },
                modules),
     ...);
    return out;
}

/// A row made in place from one declaration, for a table built on the spot.
template <auto Handler, std::size_t N>
Command on_loop(std::string_view name, const std::string_view (&keys)[N],
                command::Bound bound = command::Bound::none) {
    return detail::make_row(command::on_loop<Handler>(name, keys, bound));
}
/// A loop row without JSON arguments, made in place.
template <auto Handler>
Command on_loop(std::string_view name, command::Bound bound = command::Bound::none) {
    return detail::make_row(command::on_loop<Handler>(name, bound));
}
/// A task row made in place.
template <auto Handler, std::size_t N>
Command as_task(std::string_view name, const std::string_view (&keys)[N],
                command::Bound bound = command::Bound::none) {
    return detail::make_row(command::as_task<Handler>(name, keys, bound));
}
/// A task row without JSON arguments, made in place.
template <auto Handler>
Command as_task(std::string_view name, command::Bound bound = command::Bound::none) {
    return detail::make_row(command::as_task<Handler>(name, bound));
}
/// A blocking row made in place.
template <auto Handler, std::size_t N>
Command off_loop(std::string_view name, const std::string_view (&keys)[N]) {
    return detail::make_row(command::off_loop<Handler>(name, keys));
}

} // namespace corvane::dispatch
