/*
 * Runs one table of names through both forms, so each row shows where the stricter form departs
 * from the plain one: "a:b" is one part under Plain but not under Local.
 */
#include "core/path_part.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane::path_part {
namespace {

TEST(PathPart, OnePartByForm) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view name;
        bool plain;     ///< is_one_part, Form::Plain
        bool local;     ///< is_one_part, Form::Local
        // False for "", "." and ".." too, which is_one_part rejects by its own comparisons.
        bool separator; ///< has_separator, Form::Plain
    };
    // One byte over the limit, 256 in all, and still accepted.
    const std::string long_name(max_bytes + 1, 'x');
    // Names with a NUL need the sv suffix: without it "a\0b" would be read as "a" and count as one
    // part.
    const Case cases[] = {
        {"a", true, true, false},
        {" a b.txt ", true, true, false},
        {".hidden", true, true, false},
        {"...", true, true, false},
        {"中文", true, true, false},
        {"\xFF\xFE", true, true, false}, // bytes that are not UTF-8 are still one part
        {long_name, true, true, false},  // the length is each caller's own limit
        {"", false, false, false},
        {".", false, false, false},
        {"..", false, false, false},
        {"a/b", false, false, true},
        {"/", false, false, true},
        {"a/", false, false, true},
        {"a\0b"sv, false, false, true},
        {"\0"sv, false, false, true},
        {"a\\b", true, false, false},
        {"a:b", true, false, false},
        {"C:", true, false, false},
        {"\\", true, false, false},
    };
    for (const Case& c : cases) {
        const std::string shown(c.name);
        EXPECT_EQ(is_one_part(c.name, Form::Plain), c.plain) << shown;
        EXPECT_EQ(is_one_part(c.name, Form::Local), c.local) << shown;
        EXPECT_EQ(has_separator(c.name, Form::Plain), c.separator) << shown;
    }
}

} // namespace
} // namespace corvane::path_part
