#include "shell/loopback/loopback_face.hpp"

#include "shell/loopback/sim_window.hpp"
#include "shell/shell_test_support.hpp"
#include "shell/test_assets.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace corvane::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A loopback face on a free port, served on its own thread.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        m_pages.add("/index.html", "text/html; charset=utf-8", "<h1>main</h1>");
        m_pages.add("/tray-menu.html", "text/html; charset=utf-8", "<h1>tray</h1>");
        ShellConfig config;
        config.windows = {WindowConfig{.label = "main"}};
        config.assets = m_pages.resolver();
        config.content_security_policy = "default-src 'self'";
        m_app =
            std::make_unique<ShellApp>(config, Hooks{.dispatcher = [](App& app, PageCall call) {
                                           if (call.command != "ping") {
                                               return false;
                                           }
                                           app.emit("pinged", "{\"by\":\"" + call.window + "\"}");
                                           call.reply(true, "\"pong\"");
                                           return true;
                                       }});
        m_face = std::make_unique<LoopbackFace>(*m_app);
        m_app->set_face(m_face.get());
        ASSERT_TRUE(m_face->listen(0).has_value());
        m_app->start();
        m_server = std::thread([this] { m_face->run(); });
    }
    void TearDown() override {
        m_app->exit(0);
        m_server.join();
        m_app->finish();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(m_face->port()); }
    std::string cookie() const { return "corvane-token=" + m_face->token(); }

    http::response<http::string_body> get(const std::string& target,
                                          std::map<std::string, std::string> headers = {},
                                          http::verb verb = http::verb::get) {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_face->port()));
        http::request<http::empty_body> req{verb, target, 11};
        req.set(http::field::host, host());
        for (const auto& [k, v] : headers) {
            req.set(k, v);
        }
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.skip(verb == http::verb::head);
        http::read(stream, buffer, parser);
        return parser.release();
    }

    // A connected page of window `label`.
    std::unique_ptr<websocket::stream<tcp::socket>> page(const std::string& label) {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(m_client_io);
        ws->next_layer().connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_face->port()));
        ws->set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
            req.set(http::field::cookie, cookie());
            req.set(http::field::origin, "http://" + host());
        }));
        ws->handshake(host(), "/ipc?window=" + label);
        return ws;
    }
    static std::string call(websocket::stream<tcp::socket>& ws, const std::string& frame) {
        ws.write(asio::buffer(frame));
        return read(ws);
    }
    static std::string read(websocket::stream<tcp::socket>& ws) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }

    testing::TestPages m_pages;
    std::unique_ptr<ShellApp> m_app;
    std::unique_ptr<LoopbackFace> m_face;
    std::thread m_server;
    asio::io_context m_client_io;
};

TEST_F(Loopback, ServesPagesWithTheirHeadersOnceTheTokenIsShown) {
    EXPECT_EQ(m_face->address(), "http://" + host() + "/?token=" + m_face->token());
    EXPECT_GE(m_face->token().size(), 32u);

    auto refused = get("/index.html");
    EXPECT_EQ(refused.result(), http::status::forbidden);
    EXPECT_EQ(refused.body(), "forbidden");

    auto redirect = get("/?token=" + m_face->token());
    EXPECT_EQ(redirect.result(), http::status::found);
    EXPECT_EQ(redirect[http::field::location], "/");
    EXPECT_EQ(redirect[http::field::set_cookie], cookie() + "; HttpOnly; SameSite=Strict; Path=/");

    auto page = get("/some/route", {{"Cookie", "a=b; " + cookie()}});
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(page.body(), "<h1>main</h1>");
    EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(page["Content-Security-Policy"], "default-src 'self'");
    EXPECT_EQ(page[http::field::cache_control], "no-store");

    auto head = get("/tray-menu.html", {{"Cookie", cookie()}}, http::verb::head);
    EXPECT_EQ(head.result(), http::status::ok);
    EXPECT_EQ(head[http::field::content_length], "13");
    EXPECT_EQ(get("/", {{"Cookie", cookie()}}, http::verb::post).result(),
              http::status::method_not_allowed);
    EXPECT_EQ(get("/", {{"Cookie", cookie()}, {"Host", "localhost"}}).result(),
              http::status::forbidden);

    m_pages.files.clear();
    auto missing = get("/", {{"Cookie", cookie()}});
    EXPECT_EQ(missing.result(), http::status::not_found);
    EXPECT_NE(missing.body().find("carries no page"), std::string::npos);
}

TEST_F(Loopback, CarriesCallsEventsAndWindowOperationsPerPage) {
    auto main = page("main");
    auto second = page("main");
    auto tray = page("tray-menu");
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
    auto sim = std::dynamic_pointer_cast<SimWindow>(m_app->window("main"));
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->operations(), std::vector<std::string>{"start_dragging"});

    // The popup's window goes with its last page.
    tray->close(websocket::close_code::normal);
    for (int i = 0; i < 200 && m_app->window("tray-menu"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(m_app->window("tray-menu"), nullptr);
    EXPECT_NE(m_app->window("main"), nullptr);
}

TEST_F(Loopback, AnswersEveryFrameItCannotReadOrClosesTheSocket) {
    struct Case {
        std::string frame;
        std::string answer; ///< empty: the socket is closed with 1007
    };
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
        EXPECT_EQ(ws->reason().reason.rfind("invalid message: ", 0), 0u) << ws->reason().reason;
    }

    auto binary = page("main");
    binary->binary(true);
    binary->write(asio::buffer(std::string(R"({"id":1,"cmd":"ping"})")));
    beast::flat_buffer buffer;
    beast::error_code ec;
    binary->read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(binary->reason().reason, "invalid message: not a text frame");
}

} // namespace
} // namespace corvane::shell
