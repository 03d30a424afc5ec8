#pragma once

#include "core/json/codec.hpp"

#include <string>

namespace corvane {

/// The {code, message} error of a command, sent to the page as {"code":...,"message":...}.
/// Feature modules build it where a failure leaves their code (with their own warning line);
/// fscore and remote provide the logging conversions from FsError and RemoteError.
struct CmdError {
    /// Short camelCase identifier; the page picks its text by it.
    std::string code;
    /// Human-readable detail.
    std::string message;

    friend bool operator==(const CmdError&, const CmdError&) = default;
};

/// JSON form: {"code": ..., "message": ...}, keys in this order.
inline constexpr auto json_record(json::tag<CmdError>) {
    return json::record<CmdError>("CmdError", json::required("code", &CmdError::code),
                                  json::required("message", &CmdError::message));
}

} // namespace corvane
