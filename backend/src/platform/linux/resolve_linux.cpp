/*
 * Turns a host name and port into the first stream address the system resolver offers, IPv4 or
 * IPv6, copied out as raw bytes before the resolver's list is freed.
 */
#ifndef __linux__
#error "resolve_linux.cpp is the Linux implementation"
#endif

#include "platform/resolve.hpp"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace corvane::platform {

Result<std::optional<SocketAddress>, std::string> resolve_first(const std::string& host,
                                                                std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM only points to errno; the other codes have their own texts.
        return fail(std::string(rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc)));
    }
    std::optional<SocketAddress> first;
    // An address too large for the buffer gives an empty optional, which is a success without an
    // address.
    if (found != nullptr && found->ai_addr != nullptr &&
        found->ai_addrlen <= sizeof(SocketAddress::bytes)) {
        first.emplace();
        std::memcpy(first->bytes.data(), found->ai_addr, found->ai_addrlen);
        first->size = found->ai_addrlen;
    }
    ::freeaddrinfo(found);
    return first;
}

} // namespace corvane::platform
