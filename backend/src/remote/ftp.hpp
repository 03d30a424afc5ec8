#pragma once

#include "remote/unavailable.hpp"

namespace corvane::ftp {

/// Shared object of the ftp back end: FTP clients, one per connection id, behind an asynchronous
/// mutex. Registered once at start-up and injected into the remote commands.
class FtpBackend final : public remote::UnavailableBackend {
public:
    FtpBackend() : UnavailableBackend("ftp") {}
    FtpBackend(const FtpBackend&) = delete;
    FtpBackend& operator=(const FtpBackend&) = delete;
};

} // namespace corvane::ftp
