/*
 * Pins the bridge's wire format by running literal frames through parse and comparing the text
 * that the answer and event writers return. Parsing is checked by which alternative of Incoming
 * comes back and then by its fields, with args written out again through json::to_string so that
 * values compare as compact text. Refused frames run through one table that pairs each text with
 * the id parse must still recover.
 */
#include "shell/frame.hpp"

#include "core/json/write.hpp"

#include <gtest/gtest.h>

namespace corvane::shell::frame {
namespace {

TEST(Frame, ReadsTheThreeKindsOfMessage) {
    // Compact rewriting drops the spaces and shows number kinds: 1 stays an integer, while 2.5e3
    // was read as a double and comes back as 2500.0.
    auto call =
        parse(R"({"id": 7, "cmd": "list_dir_cmd", "args": {"path": "/a\"b", "n": [1, 2.5e3]}})");
    ASSERT_TRUE(std::holds_alternative<Call>(call));
    EXPECT_EQ(std::get<Call>(call).id, 7u);
    EXPECT_EQ(std::get<Call>(call).cmd, "list_dir_cmd");
    EXPECT_EQ(json::to_string(std::get<Call>(call).args), R"({"path":"/a\"b","n":[1,2500.0]})");

    // Id 0 is an ordinary id, and the keys may come in either order.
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

TEST(Frame, RefusesMalformedMessagesKeepingTheIdWhereOneCanBeTold) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> id;
    };
    // An id is usable only as a plain whole number up to 9007199254740991 (2^53 - 1), the limit of
    // exact integers in JavaScript; one more is refused. A repeated id key gives none, even when
    // the key is spelled with an escape.
    const Case cases[] = {
        {"[1]", std::nullopt},
        {"", std::nullopt},
        {"\"id\"", std::nullopt},
        {R"({"id":1,"id":2,"cmd":"a"})", std::nullopt},
        {R"({"id":-1,"cmd":"a"})", std::nullopt},
        {R"({"id":1.5,"cmd":"a"})", std::nullopt},
        {R"({"id":"1","cmd":"a"})", std::nullopt},
        {R"({"id":01,"cmd":"a"})", std::nullopt},
        {R"({"id":9007199254740992,"cmd":"a"})", std::nullopt},
        {R"({"cmd":"a"})", std::nullopt},
        {R"({"id":1,"cmd":5})", 1},
        {R"({"id":1,"window":null})", 1},
        {R"({"id":1})", 1},
        {R"({"id":1,"cmd":"a","cmd":"b"})", 1},
        // Text the reader refuses: the id still comes from the raw text.
        {R"({"id":1,"cmd":"a"} x)", 1},
        {R"({"id":2,"cmd":"a","args":{"k":tru}})", 2},
        {R"({"id":3,"cmd":"a","args":{"k":"unterminated})", 3},
        {"{\"id\":4,\"cmd\":\"a\x01\"}", 4},
        {R"({"cmd":"rename","args":{"to":"x\ud800y"},"id":5})", 5},
        {R"({ "args" : {"n":[1e400, {"a":"}"}]} , "id" : 6 , "cmd":"a"})", 6},
        {R"({"id":9007199254740991,"cmd":"a","args":{"a":1,"a":)", 9007199254740991u},
        {R"({"cmd":"a","args":{"k":tru},"id":7})", 7},
        // ...but not where it is ambiguous, malformed, or beyond the break.
        {R"({"cmd":"a","args":{"k":[1,2},"id":7})", std::nullopt},
        {R"({"id":8,"args":{"n":1e400},"id":9})", std::nullopt},
        {R"({"id":-8,"args":{"n":1e400}})", std::nullopt},
        {R"({"id":8.0,"args":{"n":1e400}})", std::nullopt},
        {R"({"id":"8","args":{"n":1e400}})", std::nullopt},
        {R"({"id":1e1,"args":{"n":1e400}})", std::nullopt},
        {R"({"i\u0064":8,"id":9,"args":{"n":1e400}})", std::nullopt},
        {R"([{"id":8,"args":{"n":1e400}}])", std::nullopt},
    };
    for (const Case& c : cases) {
        auto r = parse(c.text);
        ASSERT_TRUE(std::holds_alternative<Invalid>(r)) << c.text;
        EXPECT_EQ(std::get<Invalid>(r).id, c.id) << c.text;
    }
    auto surrogate = parse(R"({"id":5,"cmd":"rename","args":{"to":"x\ud800y"}})");
    EXPECT_EQ(std::get<Invalid>(surrogate).reason,
              "message is not valid JSON: unexpected end of hex escape at line 1 column 44");
}

TEST(Frame, WritesAnswersAndEvents) {
    EXPECT_EQ(answer(4, true, R"({"b":1,"a":2})"), R"({"id":4,"ok":true,"result":{"b":1,"a":2}})");
    EXPECT_EQ(answer(5, false, R"("Command x not found")"),
              R"({"id":5,"ok":false,"error":"Command x not found"})");
    // An empty value is written as null, so the frame stays valid JSON.
    EXPECT_EQ(answer(6, true, ""), R"({"id":6,"ok":true,"result":null})");
    EXPECT_EQ(unanswerable(R"("invalid message: x")"),
              R"({"id":null,"ok":false,"error":"invalid message: x"})");
    EXPECT_EQ(event("fs-changed", R"({"path":"/a"})"),
              R"({"event":"fs-changed","payload":{"path":"/a"}})");
    EXPECT_EQ(json_string("a\"b\\c\n\t\x01\xC3\xA9"), "\"a\\\"b\\\\c\\n\\t\\u0001\xC3\xA9\"");
}

} // namespace
} // namespace corvane::shell::frame
