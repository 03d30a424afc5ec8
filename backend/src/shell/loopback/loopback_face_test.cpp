/*
 * Drives a real face over TCP from the client's side, with plain requests, raw bytes and WebSocket
 * pages, while the face serves on a thread of its own. The fixture's commands run on the app's
 * loop thread and report through Seen, whose mutex and condition variable link that thread, the
 * I/O thread and the test body. Tests that need full buffers or a silent page work on the socket
 * beneath the WebSocket client. One test forks a process, because it fills the descriptor table.
 * Teardown releases a held loop before it joins the server thread.
 */
#include "shell/loopback/loopback_face.hpp"

#include "core/json/codec.hpp"
#include "shell/loopback/sim_window.hpp"
#include "testing/frame_inbox.hpp"
#include "testing/sanitizers.hpp"
#include "testing/test_assets.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <thread>

namespace corvane::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// What the fixture's commands saw, shared with the loop thread.
struct Seen {
    // Guards the fields below except big, which is atomic so that a test can read it while the
    // loop still counts.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> commands; ///< in the order the loop ran them
    std::atomic<std::size_t> big{0};
    // gate_entered tells the test that the loop is held; gate_open lets it go on.
    bool gate_entered = false;
    bool gate_open = false;
    // The reply of a "hold" call, kept so that the page stays owed an answer until the test gives
    // it.
    std::optional<Reply> held;
    std::vector<PageFlow> pauses; ///< a socket's standing each time it stopped being read

    // The condition runs with the mutex held, so it reads the fields without locking. A change
    // wakes it only if cv is notified, as for the gate, held and pauses; a new entry in commands
    // notifies nobody.
    void wait(const std::function<bool()>& until) {
        std::unique_lock lock(mutex);
        cv.wait(lock, until);
    }
};

/// Size of the answer of the fixture's "big" command.
constexpr std::size_t big_answer = 256 * 1024;

// A loopback face on a free port, served on its own thread. Its commands: "ping" (answers and
// emits "pinged"), "quick" (answers), "small" (answers a little), "big" (answers big_answer
// bytes), "gate" (holds the loop until opened) and "hold" (answers when the test does).
class Loopback : public ::testing::Test {
protected:
    // Lets a derived fixture set other limits. SetUp() puts its own on_paused over any given here.
    explicit Loopback(LoopbackOptions options = {}) : m_options(std::move(options)) {}

    void SetUp() override {
        m_pages.add("/index.html", "text/html; charset=utf-8", "<h1>main</h1>");
        m_pages.add("/tray-menu.html", "text/html; charset=utf-8", "<h1>tray</h1>");
        ShellConfig config;
        config.windows = {WindowConfig{.label = "main"}};
        config.assets = m_pages.resolver();
        config.content_security_policy = "default-src 'self'";
        // The hook keeps the address of m_seen, which is declared before the app and so outlives
        // it.
        m_app = std::make_unique<ShellApp>(
            config, Hooks{.dispatcher = [seen = &m_seen](App& app, const PageCall& call) {
                {
                    // This lock ends with its block, because "gate" and "hold" take the same mutex
                    // again below.
                    std::lock_guard lock(seen->mutex);
                    seen->commands.push_back(call.command);
                }
                if (call.command == "ping") {
                    // The event goes out before the answer, so a page of "main" that calls "ping"
                    // reads the event first.
                    app.emit("pinged", R"({"by":")" + call.window + R"("})");
                    call.reply(true, "\"pong\"");
                } else if (call.command == "outside") {
                    // A text from outside that is not UTF-8 (a feed's version, a server's
                    // name), written as every command writes its answer and events.
                    const std::string version = "1.0.0-\x9b\xff";
                    app.emit("outside", json::write_text(version));
                    call.reply(true, json::write_text(version));
                } else if (call.command == "quick" || call.command == "small") {
                    call.reply(true, "\"" + call.command + "\"");
                } else if (call.command == "big") {
                    ++seen->big;
                    // The two quotes count as well: 262142 + 2 gives the 262144 bytes of
                    // big_answer.
                    call.reply(true, "\"" + std::string(big_answer - 2, 'x') + "\"");
                } else if (call.command == "gate") {
                    std::unique_lock lock(seen->mutex);
                    seen->gate_entered = true;
                    seen->cv.notify_all();
                    // The wait releases the mutex, so the test can go on using Seen while the loop
                    // thread is stuck here and later jobs queue up behind it.
                    seen->cv.wait(lock, [&] { return seen->gate_open; });
                    call.reply(true, "\"opened\"");
                } else if (call.command == "hold") {
                    std::lock_guard lock(seen->mutex);
                    // The copy stays usable after the dispatcher returns. The call counts as
                    // handled, though nothing has been answered yet.
                    seen->held = call.reply;
                    seen->cv.notify_all();
                } else {
                    // An unknown command; the page is told "Command ... not found".
                    return false;
                }
                return true;
            }});
        // Runs on the I/O thread. It has to be in place before the face is made, which takes its
        // own copy of the options.
        m_options.on_paused = [seen = &m_seen](const PageFlow& flow) {
            std::lock_guard lock(seen->mutex);
            seen->pauses.push_back(flow);
            seen->cv.notify_all();
        };
        m_face = std::make_unique<LoopbackFace>(*m_app, m_options);
        m_app->set_face(m_face.get());
        // Listening comes before the server thread starts, so port and token are fixed by the time
        // several threads read them. Port 0 lets tests run side by side.
        ASSERT_TRUE(m_face->listen(0).has_value());
        m_app->start();
        m_server = std::thread([this] { m_face->run(); });
    }
    void TearDown() override {
        // A loop still held in "gate" could not end, so the gate is opened whether or not the test
        // did it.
        open_gate();
        {
            std::lock_guard lock(m_seen.mutex);
            m_seen.held.reset();
        }
        // The server thread returns from run() only once it is told to, so this precedes the join.
        // finish() follows when the I/O thread no longer calls into the app.
        m_app->exit(0);
        m_server.join();
        m_app->finish();
    }

    [[nodiscard]] bool paused() {
        std::lock_guard lock(m_seen.mutex);
        return !m_seen.pauses.empty();
    }

    // Carries the port, because the face compares the whole Host value.
    [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(m_face->port()); }
    [[nodiscard]] std::string cookie() const { return "corvane-token=" + m_face->token(); }

    // Opens a new connection for each request, so nothing is carried over from an earlier one.
    http::response<http::string_body> get(const std::string& target,
                                          const std::map<std::string, std::string>& headers = {},
                                          http::verb verb = http::verb::get) {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_face->port()));
        http::request<http::empty_body> req{verb, target, 11};
        req.set(http::field::host, host());
        // Set after the default Host, so a test can replace it by passing its own.
        for (const auto& [k, v] : headers) {
            req.set(k, v);
        }
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // An answer to HEAD has a Content-Length but no body. Without this the parser would wait
        // for bytes that do not come.
        parser.skip(verb == http::verb::head);
        http::read(stream, buffer, parser);
        return parser.release();
    }

    // A connected page of window `label`.
    std::unique_ptr<websocket::stream<tcp::socket>> page(const std::string& label) {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(m_client_io);
        ws->next_layer().connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_face->port()));
        // Adds what a browser would send with the handshake. Without the cookie the face answers
        // 403 and handshake() throws, which ends the test.
        ws->set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
            req.set(http::field::cookie, cookie());
            req.set(http::field::origin, "http://" + host());
        }));
        ws->handshake(host(), "/ipc?window=" + label);
        return ws;
    }
    // Gives the next frame, whichever it is. After a "ping" from "main" that is the event, and the
    // answer takes another read().
    static std::string call(websocket::stream<tcp::socket>& ws, const std::string& frame) {
        ws.write(asio::buffer(frame));
        return read(ws);
    }
    static std::string read(websocket::stream<tcp::socket>& ws) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }

    // The gate stays open from then on, so a later "gate" call passes straight through.
    void open_gate() {
        std::lock_guard lock(m_seen.mutex);
        m_seen.gate_open = true;
        m_seen.cv.notify_all();
    }

    LoopbackOptions m_options;
    // Declared ahead of the app and the face, whose callbacks point to it; members are destroyed
    // in reverse order.
    Seen m_seen;
    testing::TestPages m_pages;
    std::unique_ptr<ShellApp> m_app;
    // Refers to the app, so it is declared after it and goes first.
    std::unique_ptr<LoopbackFace> m_face;
    std::thread m_server;
    // Serves the clients' sockets. Blocking calls do not need it to run; only a test with
    // asynchronous operations runs it.
    asio::io_context m_client_io;
};

// Follows a browser's first visit: refused without the token, redirected by the address that
// carries it, then served by the cookie.
TEST_F(Loopback, ServesPagesWithTheirHeadersOnceTheTokenIsShown) {
    EXPECT_EQ(m_face->address(), "http://" + host() + "/?token=" + m_face->token());
    EXPECT_GE(m_face->token().size(), 32u);

    auto refused = get("/index.html");
    EXPECT_EQ(refused.result(), http::status::forbidden);
    EXPECT_EQ(refused.body(), "forbidden");

    auto redirect = get("/?token=" + m_face->token());
    EXPECT_EQ(redirect.result(), http::status::found);
    // The token was the only parameter, so the '?' goes with it.
    EXPECT_EQ(redirect[http::field::location], "/");
    EXPECT_EQ(redirect[http::field::set_cookie], cookie() + "; HttpOnly; SameSite=Strict; Path=/");

    // A path without a file of its own gets the main page. The token is the second cookie here, so
    // the space after the ';' has to be skipped to find it.
    auto page = get("/some/route", {{"Cookie", "a=b; " + cookie()}});
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(page.body(), "<h1>main</h1>");
    EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(page["Content-Security-Policy"], "default-src 'self'");
    EXPECT_EQ(page[http::field::cache_control], "no-store");

    auto head = get("/tray-menu.html", {{"Cookie", cookie()}}, http::verb::head);
    EXPECT_EQ(head.result(), http::status::ok);
    // The length of "<h1>tray</h1>": 4 + 4 + 5 characters.
    EXPECT_EQ(head[http::field::content_length], "13");
    EXPECT_EQ(get("/", {{"Cookie", cookie()}}, http::verb::post).result(),
              http::status::method_not_allowed);
    // The right name without the port is refused, even with a valid cookie.
    EXPECT_EQ(get("/", {{"Cookie", cookie()}, {"Host", "localhost"}}).result(),
              http::status::forbidden);

    // Pages are looked up at each request, so emptying the table shows in the next answer.
    m_pages.files.clear();
    auto missing = get("/", {{"Cookie", cookie()}});
    EXPECT_EQ(missing.result(), http::status::not_found);
    EXPECT_NE(missing.body().find("carries no page"), std::string::npos);
}

// Two pages share the label "main" and one uses "tray-menu", which shows that events go by label
// while answers go to the calling page alone.
TEST_F(Loopback, CarriesCallsEventsAndWindowOperationsPerPage) {
    auto main = page("main");
    auto second = page("main");
    auto tray = page("tray-menu");
    // No window of this label is configured. The face makes it before it accepts the handshake, so
    // the test need not wait for it.
    ASSERT_NE(m_app->window("tray-menu"), nullptr);

    EXPECT_EQ(call(*tray, R"({"id":1,"cmd":"ping"})"), R"({"id":1,"ok":true,"result":"pong"})");
    // The event of that call reaches both pages of "main", and no page of the popup.
    EXPECT_EQ(read(*main), R"({"event":"pinged","payload":{"by":"tray-menu"}})");
    EXPECT_EQ(read(*second), R"({"event":"pinged","payload":{"by":"tray-menu"}})");

    EXPECT_EQ(call(*main, R"({"id":2,"cmd":"nope"})"),
              R"({"id":2,"ok":false,"error":"Command nope not found"})");
    EXPECT_EQ(
        call(*tray, R"({"id":3,"window":"toggleMaximize"})"),
        R"({"id":3,"ok":false,"error":"window.toggleMaximize not allowed on window tray-menu"})");
    EXPECT_EQ(call(*main, R"({"id":4,"window":"startDragging"})"),
              R"({"id":4,"ok":true,"result":null})");
    // The list is exact: the refused toggleMaximize belonged to the other window and left no trace
    // here.
    auto sim = std::dynamic_pointer_cast<SimWindow>(m_app->window("main"));
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->operations(), std::vector<std::string>{"start_dragging"});

    // The popup's window goes with its last page.
    tray->close(websocket::close_code::normal);
    // The face sees the close on its own thread, so the window may take a moment to go; the loop
    // allows up to 200 times 5 ms, one second.
    for (int i = 0; i < 200 && m_app->window("tray-menu"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(m_app->window("tray-menu"), nullptr);
    EXPECT_NE(m_app->window("main"), nullptr);
}

// The status line of the answer to a raw request.
std::string raw_status(std::uint16_t port, const std::string& request) {
    // Sends the bytes exactly as given, so a request can break rules that an HTTP client library
    // would keep.
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(request));
    std::string in;
    beast::error_code ec;
    // The line may arrive in pieces. Should the peer close first, the error ends the loop and
    // whatever came is returned.
    while (in.find("\r\n") == std::string::npos && !ec) {
        char buf[512];
        const std::size_t n = socket.read_some(asio::buffer(buf), ec);
        in.append(buf, n);
    }
    return in.substr(0, in.find("\r\n"));
}

// A page's connection fails for good at a text frame that is not UTF-8 (the client refuses
// it): what the back end writes to the page is always UTF-8, and the page's next call is
// answered. A name the page sent is repeated short.
TEST_F(Loopback, TextThatIsNotUtf8ReachesThePageAsValidFramesAndTheNextCallIsAnswered) {
    auto main = page("main");
    // Neither 0x9B nor 0xFF can begin a character in UTF-8, so each becomes one U+FFFD, written EF
    // BF BD.
    const std::string shown = "\"1.0.0-\xEF\xBF\xBD\xEF\xBF\xBD\"";
    EXPECT_EQ(call(*main, R"({"id":1,"cmd":"outside"})"),
              R"({"event":"outside","payload":)" + shown + "}");
    EXPECT_EQ(read(*main), R"({"id":1,"ok":true,"result":)" + shown + "}");
    EXPECT_EQ(call(*main, R"({"id":2,"cmd":"ping"})"),
              R"({"event":"pinged","payload":{"by":"main"}})");
    EXPECT_EQ(read(*main), R"({"id":2,"ok":true,"result":"pong"})");

    // The command name is 1 MiB long, and the error repeats its first 200 characters.
    EXPECT_EQ(call(*main, R"({"id":3,"cmd":")" + std::string(1 << 20, 'n') + "\"}"),
              R"({"id":3,"ok":false,"error":"Command )" + std::string(200, 'n') +
                  R"( not found"})");
}

TEST_F(Loopback, RefusesRequestsAddressedTwiceOrElsewhere) {
    const std::string h = host();
    const std::string c = "Cookie: " + cookie() + "\r\n";
    struct Case {
        std::string request;
        std::string status;
    };
    // All cases but the last send a valid cookie, so a 400 comes from the address and not from the
    // token. In the case with '@' this face's name is only user information ahead of another host.
    // The last case has an upper-case scheme, no path and its token in the query, so it is
    // redirected.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: " + h + "\r\n" + c + "\r\n", "HTTP/1.1 200 OK"},
        {"GET / HTTP/1.1\r\nHost: " + h + "\r\nHost: " + h + "\r\n" + c + "\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: " + h + "\r\nHost: evil.example\r\n" + c + "\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\n" + c + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET http://evil.example/ HTTP/1.1\r\nHost: " + h + "\r\n" + c + "\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET http://" + h + "@evil.example/ HTTP/1.1\r\nHost: " + h + "\r\n" + c + "\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET * HTTP/1.1\r\nHost: " + h + "\r\n" + c + "\r\n", "HTTP/1.1 400 Bad Request"},
        // An absolute form naming this face is its path, whatever the Host header says.
        {"GET http://" + h + "/tray-menu.html HTTP/1.1\r\nHost: evil.example\r\n" + c + "\r\n",
         "HTTP/1.1 200 OK"},
        {"GET HTTP://" + h + "?token=" + m_face->token() + " HTTP/1.1\r\nHost: " + h + "\r\n\r\n",
         "HTTP/1.1 302 Found"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(raw_status(m_face->port(), k.request), k.status) << k.request;
    }
}

TEST_F(Loopback, DropsTheOldestOfTooManyConnectionsWithoutTheToken) {
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), m_face->port());
    std::vector<std::unique_ptr<tcp::socket>> idle;
    // One more than the 64 connections that may wait without the token, so just the first has to
    // go.
    for (int i = 0; i < 65; ++i) {
        idle.push_back(std::make_unique<tcp::socket>(m_client_io));
        idle.back()->connect(at);
    }
    // The first one goes (end of stream); a caller with the token still gets in.
    char byte = 0;
    beast::error_code ec;
    // Blocks until the face has taken the 65th connection and closed this one, so no sleep is
    // needed.
    idle.front()->read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
    // This connection also waits without the token until its request is read, so it pushes out one
    // more of the idle ones.
    EXPECT_EQ(get("/", {{"Cookie", cookie()}}).result(), http::status::ok);
    EXPECT_EQ(call(*page("main"), R"({"id":1,"window":"isMaximized"})"),
              R"({"id":1,"ok":true,"result":false})");
}

std::size_t open_descriptors(pid_t pid) {
    // Counts the entries of the process's fd directory. Asked about another process, the count
    // does not include the descriptor that reads the directory.
    const auto dir = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// User and system time of process `pid`, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
    std::string line;
    std::getline(in, line);
    // The command name before this point stands in parentheses and may itself hold spaces or a
    // ')'. Reading therefore starts two characters after the last ')', at field 3.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // Fields 14 and 15 are the user and system time.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) {
            utime = std::stol(field);
        } else if (i == 15) {
            stime = std::stol(field);
        }
    }
    return utime + stime;
}

// The face runs in a child process, so the lowered limit does not touch the test runner. The
// parent watches the child's descriptors and processor time through /proc.
TEST(LoopbackDescriptors, PausesAcceptingWhileNoneAreLeftAndResumesAfter) {
#ifdef CORVANE_UNDER_ASAN
    // UndefinedBehaviorSanitizer reads an object's type through a pipe of its own, so with the
    // descriptor table full it reports each virtual call it has not seen yet as a bad type.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A face whose process can open exactly two more descriptors.
        close(pipe_fds[0]);
        // Made after the fork, because threads of the parent would not exist in the child.
        ShellApp app(ShellConfig{}, Hooks{});
        LoopbackFace face(app);
        app.set_face(&face);
        if (!face.listen(0)) {
            // _exit() skips the cleanup that the child inherited from the test program. Each code
            // stands for the step that failed.
            _exit(2);
        }
        app.start();
        const rlim_t limit = 256;
        // Comes after the face and the loop thread have started, so they got their descriptors
        // first.
        const rlimit lowered{limit, limit};
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
            _exit(3);
        }
        std::vector<int> filler;
        // Copies one descriptor until the table is full. Closing the last two copies then leaves
        // room for exactly two accepted connections.
        for (int fd = dup(pipe_fds[1]); fd >= 0; fd = dup(pipe_fds[1])) {
            filler.push_back(fd);
        }
        if (filler.size() < 2) {
            _exit(4);
        }
        close(filler.back());
        close(filler[filler.size() - 2]);
        // Besides the port the parent learns the limit, which is the number of entries it will
        // count once the table is full again.
        const std::uint32_t told[2] = {face.port(), static_cast<std::uint32_t>(limit)};
        if (write(pipe_fds[1], told, sizeof told) != sizeof told) {
            _exit(5);
        }
        face.run();
        _exit(0);
    }
    // Ends and reaps the child on every way out of the test, a failed ASSERT included, since
    // face.run() would go on serving.
    struct Reap {
        pid_t pid;
        ~Reap() {
            kill(pid, SIGKILL);
            int wstatus = 0;
            waitpid(pid, &wstatus, 0);
        }
    } reap{child};
    // With this copy of the write end open, the read below would not see the end of the pipe if
    // the child exited early.
    close(pipe_fds[1]);
    std::uint32_t told[2] = {};
    ASSERT_EQ(read(pipe_fds[0], told, sizeof told), static_cast<ssize_t>(sizeof told));
    close(pipe_fds[0]);

    asio::io_context io;
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"),
                           static_cast<std::uint16_t>(told[0]));
    std::vector<std::unique_ptr<tcp::socket>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<tcp::socket>(io));
        // Succeeds without an accept, as the kernel completes the connection and keeps it in the
        // backlog.
        clients.back()->connect(at);
    }
    // Two are taken; the rest wait in the backlog.
    for (int i = 0; i < 1000 && open_descriptors(child) < told[1]; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reaching the limit means that both free descriptors are taken and the next accept fails.
    ASSERT_EQ(open_descriptors(child), told[1]);
    // While accepting fails, the face sleeps instead of spinning.
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    // A face that spun would use nearly the whole second. At 100 ticks per second that is close to
    // 100 ticks, against a bound of about 20.
    const long before = cpu_ticks(child);
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(static_cast<double>(cpu_ticks(child) - before),
              0.2 * wall * static_cast<double>(ticks_per_second));

    // Freed descriptors serve the connections that waited.
    clients[0]->close();
    clients[1]->close();
    const std::string request = "GET / HTTP/1.1\r\nHost: elsewhere\r\n\r\n";
    // The third client was still in the backlog. A foreign Host gets its 403 without a token,
    // which is enough to show that the connection was accepted.
    asio::write(*clients[2], asio::buffer(request));
    // Just the 12 characters of "HTTP/1.1 403", with no room for a terminator.
    char status[12] = {};
    asio::read(*clients[2], asio::buffer(status));
    EXPECT_EQ(std::string_view(status, sizeof status), "HTTP/1.1 403");
}

TEST_F(Loopback, AnswersEveryFrameItCannotReadOrClosesTheSocket) {
    struct Case {
        std::string frame;
        std::string answer; ///< empty: the socket is closed with 1007
    };
    // A frame gets an answer when one usable id can be read from it, even if the rest is cut off
    // or out of range. An id that is a string, a fraction, negative or given twice names no call,
    // so the socket is closed.
    const Case cases[] = {
        {R"({"id":1,"cmd":"ping","args":{"name":"\ud83dx"}})",
         R"({"id":1,"ok":false,"error":"invalid message: message is not valid JSON: unexpected end of hex escape at line 1 column 43"})"},
        {R"({"id":2,"cmd":"ping","args":{"size":1e400}})",
         R"({"id":2,"ok":false,"error":"invalid message: message is not valid JSON: number out of range at line 1 column 41"})"},
        {R"({"id":3,"cmd":"ping","cmd":"ping"})",
         R"({"id":3,"ok":false,"error":"invalid message: message repeats a key"})"},
        {R"({"id":4,"cmd":"ping","args":{"a":)",
         R"({"id":4,"ok":false,"error":"invalid message: message is not valid JSON: EOF while parsing a value at line 1 column 33"})"},
        {R"({"id":"5","cmd":"ping"})", ""},
        {R"({"id":5.5,"cmd":"ping"})", ""},
        {R"({"id":-5,"cmd":"ping"})", ""},
        {R"({"id":5,"id":6,"cmd":"ping"})", ""},
        {"not json", ""},
    };
    for (const Case& c : cases) {
        // Each case has a page of its own, as some of them end the socket.
        auto ws = page("main");
        ws->write(asio::buffer(c.frame));
        if (!c.answer.empty()) {
            EXPECT_EQ(read(*ws), c.answer) << c.frame;
            // The page stays connected and served.
            EXPECT_EQ(call(*ws, R"({"id":9,"cmd":"ping"})"),
                      R"({"event":"pinged","payload":{"by":"main"}})");
            EXPECT_EQ(read(*ws), R"({"id":9,"ok":true,"result":"pong"})");
            continue;
        }
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws->read(buffer, ec);
        EXPECT_EQ(ec, websocket::error::closed) << c.frame;
        EXPECT_EQ(ws->reason().code, websocket::close_code::bad_payload) << c.frame;
        // rfind() at position 0 tests for a prefix; the detail after it is left open.
        EXPECT_EQ(ws->reason().reason.rfind("invalid message: ", 0), 0u) << ws->reason().reason;
    }

    auto binary = page("main");
    binary->binary(true);
    // The same text would be a valid call in a text frame, so only the kind of frame can be the
    // cause of the refusal.
    binary->write(asio::buffer(std::string(R"({"id":1,"cmd":"ping"})")));
    beast::flat_buffer buffer;
    beast::error_code ec;
    binary->read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(binary->reason().reason, "invalid message: not a text frame");
}

// A client's text frame, masked as clients must (with a zero key, so the text stays as is).
std::string client_frame(std::string_view text) {
    // A final frame with the text opcode.
    std::string f = "\x81";
    const std::size_t n = text.size();
    // A length up to 125 fits in this byte. Up to 65535 it follows 126 in two bytes, and above
    // that it follows 127 in eight, high byte first. The top bit marks the frame as masked: 300
    // gives FE 01 2C.
    if (n < 126) {
        f += static_cast<char>(0x80 | n);
    } else if (n <= 0xFFFF) {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            f += static_cast<char>((n >> shift) & 0xFF);
        }
    }
    f.append(4, '\0');
    f += text;
    return f;
}

// Writes the frames `make` gives for 1, 2, ... on `socket` without reading, until `stop` holds
// while the socket would block, or `max` frames went out whole. Returns how many did.
int flood(tcp::socket& socket, const std::function<std::string(int)>& make, int max,
          const std::function<bool()>& stop) {
    // Nobody reads the answers, so a blocking write would hang once the buffers are full.
    socket.non_blocking(true);
    int frames = 0;
    while (frames < max) {
        const std::string frame = client_frame(make(frames + 1));
        std::size_t written = 0;
        while (written < frame.size()) {
            beast::error_code ec;
            written +=
                socket.write_some(asio::buffer(frame.data() + written, frame.size() - written), ec);
            // Full buffers may mean that the face has stopped reading or that it is merely behind;
            // stop() tells which. If it is behind, poll() waits up to 10 ms for room before the
            // next try.
            if (ec == asio::error::would_block) {
                if (stop()) {
                    // The current frame may be partly out and is not counted. The connection is
                    // then in the middle of a frame and cannot carry another message.
                    return frames;
                }
                pollfd writable{socket.native_handle(), POLLOUT, 0};
                (void)poll(&writable, 1, 10);
            } else if (ec) {
                return frames;
            }
        }
        ++frames;
    }
    return frames;
}

// The most the kernel lets a TCP socket hold unsent.
std::size_t kernel_send_buffer_max() {
    // The file holds three numbers: the least, the initial and the greatest size.
    std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t min = 0;
    std::size_t initial = 0;
    std::size_t max = 0;
    in >> min >> initial >> max;
    return max;
}

TEST_F(Loopback, StopsReadingAPageThatTakesNoAnswersAndServesTheOthers) {
    auto flooder = page("tool");
    constexpr int receive_buffer = 16 * 1024;
    // A small receive buffer lets the unread answers back up into the face sooner.
    flooder->next_layer().set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    // Padding makes the calls large as well, so they fill the buffers towards the face soon after
    // it stops reading.
    const std::string pad(64 * 1024, 'p');
    const int sent = flood(
        flooder->next_layer(),
        [&](int i) {
            return R"({"id":)" + std::to_string(i) + R"(,"cmd":"big","args":{"pad":")" + pad +
                   "\"}}";
        },
        1000, [&] { return paused(); });
    EXPECT_TRUE(paused()) << "all " << sent << " frames were read";

    // Another page is served, and the flooding page's answers made meanwhile stay within the
    // face's bound and what the kernel holds for the socket.
    auto other = page("main");
    EXPECT_EQ(call(*other, R"({"id":1,"cmd":"quick"})"), R"({"id":1,"ok":true,"result":"quick"})");
    const FlowLimits flow;
    // Linux doubles the receive buffer size it is given, hence the factor of two.
    const std::size_t in_kernel = kernel_send_buffer_max() + 2 * receive_buffer;
    // Counts the calls already at the loop, the answers that fit in the face's queue and the
    // kernel's buffers, and one that crosses the limit. For instance, 4 MiB of send buffer and 32
    // KiB of receive buffer hold 16 answers of 256 KiB.
    EXPECT_LE(m_seen.big.load(), flow.at_loop + (flow.unsent_bytes + in_kernel) / big_answer + 1);
}

TEST_F(Loopback, AnotherPagesCallWaitsBehindFewOfAFloodingPagesCalls) {
    auto other = page("main");
    other->write(asio::buffer(std::string(R"({"id":1,"cmd":"gate"})")));
    // The flood may start only once the loop is held; before that its calls would be answered as
    // they came.
    m_seen.wait([&] { return m_seen.gate_entered; });
    // While the loop is held, a page floods it with small calls.
    auto flooder = page("tool");
    const std::string pad(4 * 1024, 'p');
    const int sent = flood(
        flooder->next_layer(),
        [&](int i) {
            return R"({"id":)" + std::to_string(i) + R"(,"cmd":"small","args":{"pad":")" + pad +
                   "\"}}";
        },
        20000, [&] { return paused(); });
    EXPECT_TRUE(paused()) << "all " << sent << " frames were read";
    // A third page's call, then an event the face hands on as it reads: once the event is
    // back, the call waits at the loop.
    auto third = page("main");
    third->write(asio::buffer(std::string(R"({"id":1,"cmd":"quick"})")));
    third->write(asio::buffer(std::string(R"({"emit":"probed"})")));
    EXPECT_EQ(read(*third), R"({"event":"probed","payload":null})");
    open_gate();
    // This page's own answer waited for the gate, while the event passed the held loop by, so the
    // event comes first.
    EXPECT_EQ(read(*other), R"({"event":"probed","payload":null})");
    EXPECT_EQ(read(*other), R"({"id":1,"ok":true,"result":"opened"})");
    EXPECT_EQ(read(*third), R"({"id":1,"ok":true,"result":"quick"})");

    // The loop may still be working through the flood and adding to commands.
    std::lock_guard lock(m_seen.mutex);
    const auto quick = std::find(m_seen.commands.begin(), m_seen.commands.end(), "quick");
    ASSERT_NE(quick, m_seen.commands.end());
    // When "quick" was posted, the flooding page had at most at_loop calls queued ahead of it, and
    // the others were still unread.
    EXPECT_LE(std::count(m_seen.commands.begin(), quick, "small"), FlowLimits{}.at_loop);
}

// A face whose sockets go idle after 2 s and are pinged after 100 ms of quiet.
class LoopbackShortLimits : public Loopback {
protected:
    // keep_alive() wakes at the shorter limit, here every 100 ms, so a quiet socket is closed
    // about 2 to 2.1 seconds after it was last heard.
    LoopbackShortLimits()
        : Loopback(LoopbackOptions{.idle = std::chrono::seconds(2),
                                   .ping = std::chrono::milliseconds(100)}) {}
};

TEST_F(LoopbackShortLimits, KeepsASocketOwedAnAnswerOpenPastTheIdleLimitAndPingsIt) {
    auto ws = page("main");
    int pings = 0;
    // The client runs this only inside a read, so pings sent during the sleep are counted when the
    // answer is read.
    ws->control_callback([&](websocket::frame_type kind, beast::string_view) {
        pings += kind == websocket::frame_type::ping ? 1 : 0;
    });
    ws->write(asio::buffer(std::string(R"({"id":1,"cmd":"hold"})")));
    // Once the reply is held, the call has been taken and the page is owed an answer; the sleep
    // then tests just that state.
    m_seen.wait([&] { return m_seen.held.has_value(); });
    // Quiet past the limit: the page reads nothing meanwhile, so it answers no ping either.
    std::this_thread::sleep_for(2 * m_options.idle);
    {
        std::lock_guard lock(m_seen.mutex);
        (*m_seen.held)(true, "\"late\"");
    }
    beast::flat_buffer buffer;
    beast::error_code ec;
    // Passes over the pings that piled up and returns with the first message.
    ws->read(buffer, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"id":1,"ok":true,"result":"late"})");
    EXPECT_GE(pings, 1);
}

TEST_F(LoopbackShortLimits, ClosesAQuietSocketOwedNothingAndKeepsOneThatAnswersPings) {
    // Read raw, so no ping is answered: the face ends the connection.
    auto quiet = page("main");
    tcp::socket& raw = quiet->next_layer();
    // A receive limit of 30 seconds turns a face that does not close into a failed check instead
    // of a hanging test.
    const timeval guard{30, 0};
    ASSERT_EQ(setsockopt(raw.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard), 0);
    beast::error_code ec;
    char bytes[256];
    // Pings arrive here as plain bytes and are thrown away; only the WebSocket client's own read
    // would answer them.
    while (!ec) {
        raw.read_some(asio::buffer(bytes), ec);
    }
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();

    // A page that answers the pings stays open however long it is quiet.
    auto live = page("main");
    int pings = 0;
    // 2 * 2000 ms / 100 ms gives 40 pings, about four seconds of quiet and so twice the idle
    // limit.
    const int enough = static_cast<int>(2 * m_options.idle / m_options.ping);
    live->control_callback([&](websocket::frame_type kind, beast::string_view) {
        // The equality holds for one ping only, so the call is sent once even if more pings
        // follow.
        if (kind == websocket::frame_type::ping && ++pings == enough) {
            // Posted so that the write starts after this callback has returned. The text is a
            // literal and outlives the asynchronous write.
            asio::post(m_client_io, [&] {
                live->async_write(asio::buffer(std::string_view(R"({"id":1,"cmd":"quick"})")),
                                  [](beast::error_code, std::size_t) {});
            });
        }
    });
    beast::flat_buffer buffer;
    live->async_read(buffer, [&](beast::error_code read_ec, std::size_t) { ec = read_ec; });
    // Returns when the read and the write are both done. Had the face closed the socket, the read
    // would end too and leave its error in ec.
    m_client_io.run();
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"id":1,"ok":true,"result":"quick"})");
}

} // namespace
} // namespace corvane::shell
