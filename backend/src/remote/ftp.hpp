#pragma once

namespace corvane::ftp {

/// Shared object of the ftp back end: FTP clients, one per connection id, behind an asynchronous
/// mutex. Registered once at start-up and injected into the remote commands.
class FtpBackend {
public:
    FtpBackend() = default;
    FtpBackend(const FtpBackend&) = delete;
    FtpBackend& operator=(const FtpBackend&) = delete;
};

} // namespace corvane::ftp
