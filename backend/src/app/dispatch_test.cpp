/*
 * Exercises the command dispatcher from a page call to its answer, using small handlers that echo
 * what they received. The first fixture sends JSON text through a table of loop and task commands,
 * waits on a future and compares the answer's success flag and JSON text. A separate test runs a
 * command with no shared state registered. The second fixture checks ordering: one command's work
 * is held at a gate, and a process-wide record of changes shows which later calls had to wait for
 * it. There the gate must be opened and the held work finished before the next test begins.
 */
#include "app/dispatch.hpp"

#include "shell/frame.hpp"

#include "core/json/parse.hpp"
#include "platform/command_bound.hpp"
#include "testing/fake_app.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvane::dispatch {
namespace {

using namespace std::chrono_literals;

// ---- a test-only table with the shapes of the real commands ----------------------------------

// The handlers take JSON arguments by value, as real commands may: that is what the table reads.
// NOLINTBEGIN(performance-unnecessary-value-param)

struct Sftp {
    // Handlers put this text in their answers, which shows that the registered object reached
    // them.
    std::string name = "sftp";
};
// Carries no data; a handler that takes it by reference only needs an instance to be registered.
struct Ftp {};
struct Webdav {};

struct AppAction {
    std::string action;
    std::string label;
};
// Both fields are required, so an action without a label is refused by the reader and the handler
// never runs.
inline constexpr auto json_record(json::tag<AppAction>) {
    return json::record<AppAction>("AppAction", json::required("action", &AppAction::action),
                                   json::required("label", &AppAction::label));
}

// The separator depends on whether anything has been written yet, not on position: {"a", "", "b"}
// gives "a||b", but an empty first part leaves no trace, so {"", "b"} gives "b".
std::string joined(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        out += out.empty() ? "" : "|";
        out += p;
    }
    return out;
}

// The path "/missing" selects the coded error, which reaches the page as an object with code and
// message; other paths echo all four arguments in order, so a swapped argument would show.
Result<std::string, CmdError> list_dir(shell::App&, std::string path, bool show_hidden,
                                       std::string sort_by, std::string sort_dir) {
    if (path == "/missing") {
        return fail(CmdError{"notFound", "path not found"});
    }
    return joined({path, show_hidden ? "hidden" : "plain", sort_by, sort_dir});
}

// Takes its string by const reference, unlike most handlers here, so the table has to accept both
// forms.
std::string open_path(const std::string& path, bool reveal) {
    return path + (reveal ? " revealed" : " opened");
}

// A dash stands for an absent value, which keeps an explicit false ("false") apart from a flag
// that was not sent ("-"). For columns only the number of entries is reported.
std::string prefs(shell::App&, std::optional<std::string> sort_by, std::optional<bool> show_hidden,
                  std::optional<std::vector<std::string>> columns) {
    return joined({sort_by.value_or("-"), show_hidden ? (*show_hidden ? "true" : "false") : "-",
                   columns ? std::to_string(columns->size()) : "-"});
}

// An empty optional is answered as JSON null, and a count as a bare number, so {"max":50} gives
// 50.
std::optional<std::uint64_t> state_log(std::optional<json::Usize> max) {
    if (!max) {
        return std::nullopt;
    }
    return max->value;
}

// Success carries no value and is answered as null. A pane id beyond the 32-bit range is refused
// while the arguments are read, before these checks run.
Result<void, CmdError> shell_context(std::string path, std::vector<AppAction> actions,
                                     std::int32_t pane_id) {
    if (path.empty() || actions.empty() || pane_id < 0) {
        return fail(CmdError{"invalidPath", "empty path"});
    }
    return {};
}

// The error type is a plain string, so a failure is answered as a JSON string and not as an object
// with a code.
Result<std::string, std::string> fav_add(shell::App&, std::string path) {
    if (path == "/full") {
        return fail(std::string("disk full"));
    }
    return path;
}

// The window comes from the call itself, which is why the table names only width and height. Its
// label is checked first, so a call from another window is refused whatever the size.
Result<void, std::string> resize(const CallingWindow& window, double width, double height) {
    if (window.label != "tray-menu") {
        return fail("not the popup: " + window.label);
    }
    if (width * height <= 0) {
        return fail(std::string("bad size"));
    }
    return {};
}

// Has no result at all, which is answered as null. The list is still read first, so an entry that
// is not a string is refused.
void watch(std::vector<std::string>) {}

std::string boom(std::string) {
    throw std::runtime_error("handler exploded");
}

// Takes one shared object by reference and one by shared pointer, covering both ways of receiving
// state. Neither comes from the JSON, so its row lists no argument names.
std::string injected(Sftp& sftp, std::shared_ptr<Webdav> webdav) {
    return sftp.name + (webdav ? "+webdav" : "");
}

// A task handler that reports the thread it ran on.
std::string where_task(std::string uri) {
    // A thread id is turned into text through its stream operator. That text differs between
    // platforms, so the test checks only the part up to the "@".
    std::ostringstream id;
    id << std::this_thread::get_id();
    return uri + "@" + id.str();
}

// The coroutine suspends before using its parameters. The uri is held by value and so lives in the
// coroutine frame, while the references need the app and its registered objects to outlive the
// task.
runtime::Task<Result<std::string, CmdError>> remote_list(shell::App&, Sftp& sftp, Ftp&, Webdav&,
                                                         std::string uri, bool show_hidden) {
    co_await runtime::sleep_for(1ms);
    if (uri == "sftp://gone/") {
        co_return fail(CmdError{"connNotFound", "connNotFound: gone"});
    }
    co_return joined({sftp.name, uri, show_hidden ? "hidden" : "plain"});
}

// A plain function that is registered as a task, so a handler need not be a coroutine to run
// there. The port type limits what the reader accepts: 65535 passes and 65536 is refused.
std::string test_form(std::string kind, std::uint16_t port, std::optional<std::string> password) {
    return joined({kind, std::to_string(port), password.value_or("-")});
}

// Throws only after a suspension, so the exception arises in the resumed coroutine and not in the
// call that started it.
runtime::Task<std::string> boom_task(std::string) {
    co_await runtime::sleep_for(1ms);
    throw std::runtime_error("task exploded");
}

// NOLINTEND(performance-unnecessary-value-param)

std::vector<Command> table() {
    // The names pair, in order, with the parameters that are read from JSON; the app, the calling
    // window and shared objects get none. list_dir has five parameters but four names, because the
    // first is the app. Changing a handler's parameter order means changing its names as well.
    return {
        on_loop<&list_dir>("list_dir_cmd", {"path", "showHidden", "sortBy", "sortDir"}),
        on_loop<&open_path>("open_path_cmd", {"path", "reveal"}),
        on_loop<&prefs>("state_prefs_cmd", {"sortBy", "showHidden", "columns"}),
        on_loop<&state_log>("state_log_cmd", {"max"}),
        on_loop<&shell_context>("shell_context_cmd", {"path", "actions", "paneId"}),
        on_loop<&fav_add>("fav_add_cmd", {"path"}),
        on_loop<&resize>("resize_tray_menu", {"width", "height"}),
        on_loop<&watch>("watch_sync_cmd", {"dirs"}),
        on_loop<&boom>("boom_cmd", {"x"}),
        on_loop<&injected>("injected_cmd"),
        as_task<&remote_list>("remote_list_cmd", {"uri", "showHidden"}),
        as_task<&where_task>("where_cmd", {"uri"}),
        as_task<&test_form>("remote_conn_test_form_cmd", {"kind", "port", "password"}),
        as_task<&boom_task>("boom_task_cmd", {"x"}),
    };
}

// ---- harness ---------------------------------------------------------------------------------

struct Answer {
    bool ok = false;
    std::string json;
    // The thread on which the answer callback ran. It is left out of the comparison, so expected
    // values can be built without knowing it.
    std::thread::id thread;
    friend bool operator==(const Answer& a, const Answer& b) {
        return a.ok == b.ok && a.json == b.json;
    }
    // Lets a failed comparison print the flag and the JSON text.
    friend std::ostream& operator<<(std::ostream& os, const Answer& a) {
        return os << (a.ok ? "ok " : "error ") << a.json;
    }
};

Answer ok(std::string json) {
    return {true, std::move(json), {}};
}
Answer refused(std::string json) {
    return {false, std::move(json), {}};
}

class DispatchTest : public ::testing::Test {
protected:
    // Registers each type the handlers ask for; without this, commands such as injected_cmd would
    // be refused before their handler runs.
    DispatchTest() {
        EXPECT_TRUE(app.manage(std::make_shared<Sftp>()));
        EXPECT_TRUE(app.manage(std::make_shared<Ftp>()));
        EXPECT_TRUE(app.manage(std::make_shared<Webdav>()));
    }

    /// Sends one call; nullopt when the dispatcher knows no such command.
    std::optional<Answer> send(std::string_view command, std::string_view args_json,
                               std::string window = "main") {
        auto args = json::parse(args_json);
        EXPECT_TRUE(args.has_value()) << args_json;
        // The promise and the counter are shared with the callbacks, so an answer that arrives
        // after this function has given up still finds them alive.
        auto answer = std::make_shared<std::promise<Answer>>();
        auto answered = answer->get_future();
        auto count = std::make_shared<std::atomic<int>>(0);
        auto take = [answer, count](bool ok, std::string json) {
            // Only the first answer fulfils the promise, since setting it twice would throw. Later
            // ones just raise the count, which is checked at the end.
            if (count->fetch_add(1) == 0) {
                answer->set_value({ok, std::move(json), std::this_thread::get_id()});
            }
        };
        // Answers that come as whole frames must hold the same value, byte for byte.
        constexpr std::uint64_t id = 9007199254740991;
        // Unwraps a whole-frame answer and passes its value on to take, so both forms of answer
        // share one counter and one promise.
        auto take_frame = [take](const std::string& frame) {
            for (const bool ok : {true, false}) {
                // A frame is the head, the value and a closing brace. The head differs for success
                // and error, so both are tried; with a head of 20 characters and a frame of 25,
                // the value is the 4 characters from position 20.
                const std::string head = shell::frame::answer_head(id, ok);
                if (frame.starts_with(head) && frame.ends_with("}")) {
                    take(ok, frame.substr(head.size(), frame.size() - head.size() - 1));
                    return;
                }
            }
            ADD_FAILURE() << "not an answer frame: " << frame;
        };
        shell::PageCall call{std::move(window),
                             std::string(command),
                             std::make_shared<const json::Value>(std::move(*args)),
                             take,
                             id,
                             take_frame};
        // A false return means the name is not in the table, and then neither callback may have
        // been used.
        if (!dispatcher(app, std::move(call))) {
            EXPECT_EQ(count->load(), 0) << "an unknown command was answered";
            return std::nullopt;
        }
        // The time limit turns a lost answer into a test failure instead of a hang.
        if (answered.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << command << " was never answered";
            return std::nullopt;
        }
        auto result = answered.get();
        // Gives a second answer a moment to arrive before the count is read.
        std::this_thread::sleep_for(1ms);
        EXPECT_EQ(count->load(), 1) << command << " was answered more than once";
        return result;
    }

    // Members are destroyed in reverse order: the dispatcher goes first, then the runtime it was
    // built on, and the app last, so the references held by handlers stay valid until both are
    // gone.
    testing::FakeApp app;
    runtime::Runtime rt{{.workers = 2, .blocking = 1}};
    Dispatcher dispatcher{table(), rt};
};

// Each variant differs by case, surrounding whitespace or length, and none may match. The last
// line sends the exact name with the same incomplete arguments: its answer is a refusal, but it is
// an answer, which is all that is checked.
TEST_F(DispatchTest, NamesMatchExactly) {
    for (const char* name : {"LIST_DIR_CMD", "List_dir_cmd", "list_dir_cmd ", " list_dir_cmd",
                             "list_dir", "list_dir_cm", "list_dir_cmd\n", ""}) {
        EXPECT_FALSE(send(name, R"({"path":"/a"})").has_value()) << '"' << name << '"';
    }
    EXPECT_TRUE(send("list_dir_cmd", R"({"path":"/a"})").has_value());
}

TEST_F(DispatchTest, ReadsArgumentsInTableOrderAndRefusesTheFirstBadOne) {
    struct Case {
        const char* command;
        const char* args;
        Answer expected;
    };
    // Expected answers are JSON text, so a string keeps its outer quotes and quotes inside a
    // message stay escaped. Adjacent raw strings join into one. The pane id rows sit on either
    // side of the largest 32-bit signed value, 2147483647. The final row reads its arguments
    // without trouble and is refused by the handler, because send uses the window "main" by
    // default.
    const Case cases[] = {
        {"list_dir_cmd", R"({"path":"/a","showHidden":true,"sortBy":"size","sortDir":"desc"})",
         ok(R"("/a|hidden|size|desc")")},
        // path is read first, so it is named even when every key is missing.
        {"list_dir_cmd", "{}",
         refused(R"("invalid args `path` for command `list_dir_cmd`: command list_dir_cmd )"
                 R"(missing required key path")")},
        {"list_dir_cmd", R"({"path":"/a","sortBy":"name","sortDir":"asc"})",
         refused(R"("invalid args `showHidden` for command `list_dir_cmd`: command )"
                 R"(list_dir_cmd missing required key showHidden")")},
        // Arguments that are not an object miss every key.
        {"list_dir_cmd", R"(["/a",true,"name","asc"])",
         refused(R"("invalid args `path` for command `list_dir_cmd`: command list_dir_cmd )"
                 R"(missing required key path")")},
        {"open_path_cmd", R"({"path":"/a","reveal":"true"})",
         refused(R"("invalid args `reveal` for command `open_path_cmd`: invalid type: string )"
                 R"(\"true\", expected a boolean")")},
        // null is not a value of a required argument.
        {"open_path_cmd", R"({"path":null,"reveal":false})",
         refused(R"("invalid args `path` for command `open_path_cmd`: invalid type: null, )"
                 R"(expected a string")")},
        // Extra keys change nothing.
        {"open_path_cmd", R"({"path":"/a","reveal":true,"extra":[1,{}],"Path":"/b"})",
         ok(R"("/a revealed")")},
        {"shell_context_cmd",
         R"({"path":"/a","actions":[{"action":"copy","label":"Copy"}],"paneId":2147483647})",
         ok("null")},
        {"shell_context_cmd",
         R"({"path":"/a","actions":[{"action":"copy","label":"Copy"}],"paneId":2147483648})",
         refused(R"("invalid args `paneId` for command `shell_context_cmd`: invalid value: )"
                 R"(integer `2147483648`, expected i32")")},
        // A record argument reports its own reader's message.
        {"shell_context_cmd", R"({"path":"/a","actions":[{"action":"copy"}],"paneId":1})",
         refused(R"("invalid args `actions` for command `shell_context_cmd`: missing field )"
                 R"(`label`")")},
        {"watch_sync_cmd", R"({"dirs":["/a",3]})",
         refused(R"("invalid args `dirs` for command `watch_sync_cmd`: invalid type: integer )"
                 R"(`3`, expected a string")")},
        {"resize_tray_menu", R"({"width":292,"height":80.5})", refused(R"("not the popup: main")")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send(c.command, c.args), c.expected) << c.command << " " << c.args;
    }
}

// Being optional excuses a key that is absent or null, but not a value of the wrong type: 1 is
// refused where a boolean is expected.
TEST_F(DispatchTest, OptionalArgumentsAreNoneWhenAbsentOrNull) {
    EXPECT_EQ(send("state_prefs_cmd", "{}"), ok(R"("-|-|-")"));
    EXPECT_EQ(send("state_prefs_cmd", R"({"sortBy":null,"showHidden":null,"columns":null})"),
              ok(R"("-|-|-")"));
    EXPECT_EQ(send("state_prefs_cmd", R"({"sortBy":"size","showHidden":false,"columns":["a"]})"),
              ok(R"("size|false|1")"));
    EXPECT_EQ(send("state_prefs_cmd", R"({"showHidden":1})"),
              refused(R"("invalid args `showHidden` for command `state_prefs_cmd`: invalid type: )"
                      R"(integer `1`, expected a boolean")"));

    // A count: absent and null alike; a negative one is out of range.
    EXPECT_EQ(send("state_log_cmd", "{}"), ok("null"));
    EXPECT_EQ(send("state_log_cmd", R"({"max":null})"), ok("null"));
    EXPECT_EQ(send("state_log_cmd", R"({"max":50})"), ok("50"));
    EXPECT_EQ(send("state_log_cmd", R"({"max":-1})"),
              refused(R"("invalid args `max` for command `state_log_cmd`: invalid value: integer )"
                      R"(`-1`, expected usize")"));
}

TEST_F(DispatchTest, AnswersResultsAndBothKindsOfError) {
    EXPECT_EQ(
        send("list_dir_cmd", R"({"path":"/missing","showHidden":false,"sortBy":"","sortDir":""})"),
        refused(R"({"code":"notFound","message":"path not found"})"));
    EXPECT_EQ(send("fav_add_cmd", R"({"path":"/full"})"), refused(R"("disk full")"));
    EXPECT_EQ(send("fav_add_cmd", R"({"path":"/ok"})"), ok(R"("/ok")"));
    // The same size sent from "main" is refused in the table of cases above; here the label
    // matches and 292 * 80.5 is positive, so the void result is answered as null.
    EXPECT_EQ(send("resize_tray_menu", R"({"width":292,"height":80.5})", "tray-menu"), ok("null"));
    EXPECT_EQ(send("watch_sync_cmd", R"({"dirs":[]})"), ok("null"));
    EXPECT_EQ(send("injected_cmd", "{}"), ok(R"("sftp+webdav")"));
}

TEST_F(DispatchTest, TaskCommandsReadTheirArgumentsInsideTheTask) {
    // Answers record the thread of their callback, so comparing with the test's own thread shows
    // whether a command was answered from the runtime.
    const auto here = std::this_thread::get_id();

    auto listed = send("remote_list_cmd", R"({"uri":"sftp://srv/","showHidden":true})");
    EXPECT_EQ(listed, ok(R"("sftp|sftp://srv/|hidden")"));
    ASSERT_TRUE(listed.has_value());
    EXPECT_NE(listed->thread, here);

    auto bad = send("remote_list_cmd", R"({"uri":7,"showHidden":true})");
    EXPECT_EQ(bad, refused(R"("invalid args `uri` for command `remote_list_cmd`: invalid type: )"
                           R"(integer `7`, expected a string")"));
    ASSERT_TRUE(bad.has_value());
    EXPECT_NE(bad->thread, here) << "a task's refusal comes from its task";

    EXPECT_EQ(send("remote_list_cmd", R"({"uri":"sftp://gone/","showHidden":false})"),
              refused(R"({"code":"connNotFound","message":"connNotFound: gone"})"));

    auto plain = send("where_cmd", R"({"uri":"x"})");
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->ok);
    // Position 1, because the JSON text starts with a quote at position 0.
    EXPECT_EQ(plain->json.find("x@"), 1U);
    EXPECT_NE(plain->thread, here);

    EXPECT_EQ(send("remote_conn_test_form_cmd", R"({"kind":"sftp","port":65535})"),
              ok(R"("sftp|65535|-")"));
    // One above the largest 16-bit value. The port is named in the refusal although a valid
    // password follows it.
    EXPECT_EQ(send("remote_conn_test_form_cmd", R"({"kind":"sftp","port":65536,"password":"x"})"),
              refused(R"("invalid args `port` for command `remote_conn_test_form_cmd`: invalid )"
                      R"(value: integer `65536`, expected u16")"));
}

TEST_F(DispatchTest, AHandlerThatThrowsIsAnsweredAndLoggedNotFatal) {
    // The log is compared as a whole below, so entries from earlier tests have to go first.
    testing::clear_logged();
    EXPECT_EQ(send("boom_cmd", R"({"x":"1"})"),
              refused(R"("internal error in command `boom_cmd`: handler exploded")"));
    EXPECT_EQ(send("boom_task_cmd", R"({"x":"1"})"),
              refused(R"("internal error in command `boom_task_cmd`: task exploded")"));
    // Each send waits for its answer before the next begins, which fixes the order of the two
    // entries.
    EXPECT_EQ(testing::logged(),
              (std::vector<std::string>{
                  "ERROR corvane::logging: panic: command `boom_cmd`: handler exploded",
                  "ERROR corvane::logging: panic: command `boom_task_cmd`: task exploded"}));
    // The dispatcher still serves.
    EXPECT_EQ(send("fav_add_cmd", R"({"path":"/ok"})"), ok(R"("/ok")"));
}

// Nothing is registered with this app, so the reference that injected takes has no object to bind
// to, and the call must end in a refusal.
TEST(Dispatch, MissingSharedStateIsAnsweredNotDereferenced) {
    testing::FakeApp app;
    runtime::Runtime rt({.workers = 1, .blocking = 1});
    Dispatcher dispatcher({on_loop<&injected>("injected_cmd")}, rt);
    std::optional<Answer> got;
    shell::PageCall call{"main", "injected_cmd",
                         std::make_shared<const json::Value>(json::Value::object()),
                         [&](bool ok, std::string json) {
                             got = Answer{ok, std::move(json), {}};
                         }};
    // The result is read straight after this call without waiting, which relies on a loop command
    // being answered before the dispatcher returns.
    EXPECT_TRUE(dispatcher(app, std::move(call)));
    EXPECT_EQ(got, refused(R"("command `injected_cmd` needs state that is not registered")"));
}

// ---- the lines of the program's own state ----------------------------------------------------

// Changes made by the rows below, in the order they were made; the path work of "add_cmd" waits
// until the test opens the gate.
struct Changes {
    // Guards every field below, since handlers record from a worker thread while the test thread
    // opens the gate and reads the list.
    std::mutex mutex;
    // Signals two different events, the gate opening and a work finishing, so each waiter checks
    // its own condition.
    std::condition_variable changed;
    bool open = false;
    // Counts works that have run to their end, whether or not their change was made.
    int works_done = 0;
    std::vector<std::string> made;

    // The record outlives each test, so a new one has to close the gate and drop the old entries.
    void reset() {
        const std::lock_guard lock(mutex);
        open = false;
        works_done = 0;
        made.clear();
    }
    void let_go() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        // Notified after the lock is released, so the woken thread does not have to wait for the
        // mutex again.
        changed.notify_all();
    }
    void record(std::string what) {
        const std::lock_guard lock(mutex);
        made.push_back(std::move(what));
    }
    // Returns false if the count is not reached within five seconds. A count of 0 is met at once,
    // so tests that start no adds do not wait.
    bool wait_works(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return works_done >= count; });
    }
    // Returns a copy taken under the lock, so the caller can compare it while workers may still be
    // recording.
    std::vector<std::string> all() {
        const std::lock_guard lock(mutex);
        return made;
    }
};

// Handlers are plain functions named in the table and cannot capture a fixture, so they reach the
// record through this single static object.
Changes& changes() {
    static Changes c;
    return c;
}

// NOLINTBEGIN(performance-unnecessary-value-param)
std::string slow_add(std::string item) {
    Changes& c = changes();
    {
        // Waiting releases the mutex, which lets the test open the gate. The block must end before
        // the change is made, because record takes the same non-recursive mutex and would
        // deadlock.
        std::unique_lock lock(c.mutex);
        c.changed.wait(lock, [&] { return c.open; });
    }
    (void)platform::change_state([&] { c.record("add " + item); });
    {
        // Counted even when the change was refused, so a test can tell "finished without a change"
        // from "not finished yet".
        const std::lock_guard lock(c.mutex);
        ++c.works_done;
    }
    c.changed.notify_all();
    return item;
}
std::string quick_remove(std::string item) {
    changes().record("remove " + item);
    return item;
}
std::string set_pref(std::string value) {
    changes().record("pref " + value);
    return value;
}
// Records nothing, matching its row, which declares no state that it changes.
std::string unchanging(std::string value) {
    return value;
}
// NOLINTEND(performance-unnecessary-value-param)

class DispatchLines : public ::testing::Test {
protected:
    DispatchLines() { changes().reset(); }
    // The work held at the gate ends with its test.
    ~DispatchLines() override {
        // Opens the gate and waits for each started add while the runtime still exists. Otherwise
        // a held work would keep its worker blocked, or would record its change into the next
        // test's list.
        changes().let_go();
        (void)changes().wait_works(started_adds);
        // The limit outlasts the fixture, so a test that shortened it must not affect the ones
        // after it.
        platform::set_look_limit(command::look_limit);
    }

    static std::vector<Command> rows() {
        using command::State;
        // add_cmd and remove_cmd declare the same state and so share one line, pref_cmd has
        // another, and plain_cmd belongs to none. Only add_cmd has the look bound, whose limit the
        // timeout test shortens.
        return dispatch::table(std::tuple{
            command::on_loop<&slow_add>("add_cmd", {"item"}, command::Bound::look)
                .changing(State::favorites),
            command::on_loop<&quick_remove>("remove_cmd", {"item"}).changing(State::favorites),
            command::on_loop<&set_pref>("pref_cmd", {"item"}).changing(State::prefs),
            command::on_loop<&unchanging>("plain_cmd", {"item"}),
        });
    }

    /// Sends a call from this thread, as the loop does, and goes on.
    std::future<Answer> send(const std::string& command, const std::string& item) {
        // Counted before sending, so the destructor knows how many works to wait for even if the
        // test stops early.
        if (command == "add_cmd") {
            ++started_adds;
        }
        auto answer = std::make_shared<std::promise<Answer>>();
        auto got = answer->get_future();
        // The item is pasted into the JSON text as it is, so it must not contain quotes or
        // backslashes.
        shell::PageCall call{"main", command,
                             std::make_shared<const json::Value>(
                                 std::move(*json::parse(R"({"item":")" + item + R"("})"))),
                             [answer](bool ok, std::string json) {
                                 // Fulfils the promise directly, so each call may be answered only
                                 // once; a second answer would throw here.
                                 answer->set_value({ok, std::move(json), {}});
                             }};
        EXPECT_TRUE(dispatcher(app, std::move(call)));
        return got;
    }

    testing::FakeApp app;
    runtime::Runtime rt{{.workers = 2, .blocking = 1}};
    Dispatcher dispatcher{rows(), rt};
    int started_adds = 0;
};

// The add is held at the gate while three more calls are sent. The preference and the plain call
// must finish regardless, but the removal shares the add's state and must wait. The recorded order
// is therefore "pref dark", "add x", "remove x", although the removal was sent before the
// preference.
TEST_F(DispatchLines, AChangeWaitsForTheEarlierCallsOfItsPartAndForNoOther) {
    auto added = send("add_cmd", "x");
    auto removed = send("remove_cmd", "x");
    auto pref = send("pref_cmd", "dark");
    auto plain = send("plain_cmd", "y");
    ASSERT_EQ(pref.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(plain.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(plain.get(), ok(R"("y")"));
    // A wait of zero only polls the state. The gate is still closed, so the removal cannot have
    // been answered yet.
    EXPECT_NE(removed.wait_for(0s), std::future_status::ready)
        << "removed before the earlier add made its change";
    changes().let_go();
    ASSERT_EQ(added.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(removed.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(added.get(), ok(R"("x")"));
    EXPECT_EQ(removed.get(), ok(R"("x")"));
    EXPECT_EQ(changes().all(), (std::vector<std::string>{"pref dark", "add x", "remove x"}));
}

TEST_F(DispatchLines, ACallAnsweredTimeoutGivesUpItsPlaceAndChangesNothing) {
    // Far shorter than the five-second waits below, so the held add is given up well before they
    // run out.
    platform::set_look_limit(100ms);
    auto added = send("add_cmd", "x");
    auto removed = send("remove_cmd", "x");
    auto again = send("remove_cmd", "z");
    ASSERT_EQ(removed.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
    // Polled only after both removals were answered: by then the add must already have its own
    // answer, since it was ahead of them in line.
    ASSERT_EQ(added.wait_for(0s), std::future_status::ready) << "a later call went first";
    EXPECT_FALSE(added.get().ok);
    changes().let_go();
    // The add's work is still at the gate after its call was answered. Waiting for it to finish
    // makes the next check meaningful: "add x" is absent because the late change was refused, not
    // because the work had yet to run.
    ASSERT_TRUE(changes().wait_works(1));
    EXPECT_EQ(changes().all(), (std::vector<std::string>{"remove x", "remove z"}));
}

} // namespace
} // namespace corvane::dispatch
