#pragma once

// Looking up the address of a host name, with the resolver's own texts on failure.

#include "core/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::platform {

/// A socket address as the system holds it (struct sockaddr_in or sockaddr_in6).
struct SocketAddress {
    std::array<std::byte, 128> bytes{};
    std::size_t size = 0;
};

/// The first stream address of `host` at `port`, in the system resolver's order (its own
/// configuration, so IPv4 or IPv6 first as the machine prefers); none when the answer holds
/// no address. Fails with the resolver's text.
[[nodiscard]] Result<std::optional<SocketAddress>, std::string>
resolve_first(const std::string& host, std::uint16_t port);

} // namespace corvane::platform
