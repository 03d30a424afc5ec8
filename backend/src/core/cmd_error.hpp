#pragma once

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
};

} // namespace corvane
