/*
 * Checks that converting a remote failure keeps its code, uses the display text as the message and
 * writes exactly one warning, for a full and for an empty message.
 */
#include "remote/remote_error.hpp"

#include "platform/fake/log_capture.hpp"

#include <gtest/gtest.h>

namespace corvane::remote {
namespace {

TEST(RemoteError, BecomesACommandErrorWithItsCodeAndDisplayTextAndOneWarning) {
    struct Case {
        RemoteError error;
        CmdError expected;
        std::string line;
    };
    const Case cases[] = {
        {{"timeout", "connect srv:22 超时"},
         {"timeout", "timeout: connect srv:22 超时"},
         "WARN corvane::remote_cmd: remote command error code=\"timeout\" e=timeout: connect "
         "srv:22 超时"},
        // An empty message keeps both the colon and the blank.
        {{"connNotFound", ""},
         {"connNotFound", "connNotFound: "},
         "WARN corvane::remote_cmd: remote command error code=\"connNotFound\" e=connNotFound: "},
    };
    for (const Case& c : cases) {
        // Captured lines pile up, so without this the second case would also see the warning of
        // the first.
        testing::clear_logged();
        EXPECT_EQ(to_cmd_error(c.error), c.expected);
        // Comparing the whole list also catches a second warning.
        EXPECT_EQ(testing::logged(), std::vector<std::string>{c.line});
    }
}

} // namespace
} // namespace corvane::remote
