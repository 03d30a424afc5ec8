#pragma once

#include "remote/unavailable.hpp"

namespace corvane::sftp {

/// Shared object of the sftp back end: SFTP clients, one per connection id, behind an asynchronous
/// mutex. Registered once at start-up and injected into the remote commands.
class SftpBackend final : public remote::UnavailableBackend {
public:
    SftpBackend() : UnavailableBackend("sftp") {}
    SftpBackend(const SftpBackend&) = delete;
    SftpBackend& operator=(const SftpBackend&) = delete;
};

} // namespace corvane::sftp
