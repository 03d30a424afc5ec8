#include "shell/frame.hpp"

#include "core/json/write.hpp"

#include <gtest/gtest.h>

namespace corvane::shell::frame {
namespace {

TEST(Frame, ReadsTheThreeKindsOfMessage) {
    auto call = parse(R"({"id": 7, "cmd": "list_dir_cmd", "args": {"path": "/a\"b", "n": [1, 2.5e3]}})");
    ASSERT_TRUE(std::holds_alternative<Call>(call));
    EXPECT_EQ(std::get<Call>(call).id, 7u);
    EXPECT_EQ(std::get<Call>(call).cmd, "list_dir_cmd");
    EXPECT_EQ(json::to_string(std::get<Call>(call).args), R"({"path":"/a\"b","n":[1,2500.0]})");

    auto bare = parse(R"({"cmd":"state_get_cmd","id":0})");
    ASSERT_TRUE(std::holds_alternative<Call>(bare));
    EXPECT_EQ(json::to_string(std::get<Call>(bare).args), "{}");

    auto op = parse(R"({"id":3,"window":"isMaximized"})");
    ASSERT_TRUE(std::holds_alternative<WindowOp>(op));
    EXPECT_EQ(std::get<WindowOp>(op).op, "isMaximized");

    auto emit = parse(R"({"emit":"ctx-app-action","payload":{"action":"fav"}})");
    ASSERT_TRUE(std::holds_alternative<Emit>(emit));
    EXPECT_EQ(std::get<Emit>(emit).event, "ctx-app-action");
    EXPECT_EQ(std::get<Emit>(emit).payload_json, R"({"action":"fav"})");
    EXPECT_EQ(std::get<Emit>(parse(R"({"emit":"x"})")).payload_json, "null");

    auto escaped = parse(R"({"id":1,"cmd":"caf\u00e9\ud83d\ude00"})");
    EXPECT_EQ(std::get<Call>(escaped).cmd, "caf\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Frame, RefusesMalformedMessages) {
    struct Case {
        const char* text;
        bool has_id;
    };
    const Case cases[] = {
        {"[1]", false},
        {"", false},
        {R"({"id":1,"cmd":"a"} x)", false},
        {R"({"id":1,"id":2,"cmd":"a"})", false},
        {R"({"id":1,"cmd":"a","cmd":"b"})", false},
        {R"({"id":-1,"cmd":"a"})", false},
        {R"({"id":1.5,"cmd":"a"})", false},
        {R"({"id":01,"cmd":"a"})", false},
        {R"({"id":9007199254740992,"cmd":"a"})", false},
        {R"({"cmd":"a"})", false},
        {R"({"id":1,"cmd":5})", true},
        {R"({"id":1,"window":null})", true},
        {R"({"id":1})", true},
        {R"({"id":1,"cmd":"a","args":{"k":tru}})", false},
        {R"({"id":1,"cmd":"a","args":{"k":"unterminated})", false},
        {"{\"id\":1,\"cmd\":\"a\x01\"}", false},
    };
    for (const Case& c : cases) {
        auto r = parse(c.text);
        ASSERT_TRUE(std::holds_alternative<Invalid>(r)) << c.text;
        EXPECT_EQ(std::get<Invalid>(r).id.has_value(), c.has_id) << c.text;
    }
}

TEST(Frame, WritesAnswersAndEvents) {
    EXPECT_EQ(answer(4, true, R"({"b":1,"a":2})"), R"({"id":4,"ok":true,"result":{"b":1,"a":2}})");
    EXPECT_EQ(answer(5, false, R"("Command x not found")"),
              R"({"id":5,"ok":false,"error":"Command x not found"})");
    EXPECT_EQ(answer(6, true, ""), R"({"id":6,"ok":true,"result":null})");
    EXPECT_EQ(event("fs-changed", R"({"path":"/a"})"), R"({"event":"fs-changed","payload":{"path":"/a"}})");
    EXPECT_EQ(json_string("a\"b\\c\n\t\x01\xC3\xA9"), "\"a\\\"b\\\\c\\n\\t\\u0001\xC3\xA9\"");
}

} // namespace
} // namespace corvane::shell::frame
