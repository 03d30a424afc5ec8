/*
 * Turns a remote failure into the command error and logs it on the way.
 */
#include "remote/remote_error.hpp"

#include "core/log.hpp"

namespace corvane::remote {

CmdError to_cmd_error(RemoteError error) {
    std::string text = error.display();
    log::warn("corvane::remote_cmd", "remote command error",
              {log::text("code", error.code), log::display("e", text)});
    // The moves come last because the log call above still reads both strings.
    return CmdError{std::move(error.code), std::move(text)};
}

} // namespace corvane::remote
