/*
 * Passes bytes both ways between loopback clients and a server on another loopback port, and
 * disturbs the traffic on request. One thread owns the sockets and does the accepting, reading,
 * writing and closing; the test's thread only sets atomics, which that thread looks at on each
 * round. A request therefore takes effect at a coming round, not at the call.
 */
#pragma once

// A TCP relay on loopback in front of a real server, for tests of links that stall, crawl or
// go down in the middle of a transfer.

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvane::testing {

class Relay {
public:
    explicit Relay(int target_port) : m_target(target_port) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listener, 8) != 0) {
            // Saved first because close() may change errno. The listener is closed by hand, since
            // the destructor does not run when a constructor throws.
            const int err = errno;
            ::close(m_listener);
            throw std::system_error(err, std::generic_category(), "relay: listening on loopback");
        }
        // The bind left the port at 0, so the kernel picked a free one, which is read back here.
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Relay() {
        m_stop = true;
        // The thread sees the flag at its next round, within about 50 ms when idle or after a
        // throttling pause. The listener is closed only once nothing polls it.
        m_thread.join();
        ::close(m_listener);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    /// After `bytes` more bytes from the client nothing is forwarded either way; the
    /// connections stay open.
    void stall_after(std::size_t bytes) { m_budget = static_cast<std::int64_t>(bytes); }
    /// Forwards at most `bytes_per_second` each way from now on: a slow link that never stops.
    void throttle(std::size_t bytes_per_second) { m_rate = bytes_per_second; }
    /// Closes every connection it carries, as a link that goes down.
    void cut() { m_cut = true; }

private:
    void serve() {
        std::vector<std::pair<int, int>> pairs;
        while (!m_stop) {
            // The exchange takes the request and resets it in one step, so one cut() closes the
            // present connections and later ones are carried again.
            if (m_cut.exchange(false)) {
                for (const auto& [a, b] : pairs) {
                    ::shutdown(a, SHUT_RDWR);
                    ::shutdown(b, SHUT_RDWR);
                    ::close(a);
                    ::close(b);
                }
                pairs.clear();
            }
            std::vector<pollfd> fds = {{m_listener, POLLIN, 0}};
            // With the budget used up the pairs are not polled, so their data stays unread. New
            // clients are still accepted.
            if (m_budget != 0) {
                for (const auto& [a, b] : pairs) {
                    fds.push_back({a, POLLIN, 0});
                    fds.push_back({b, POLLIN, 0});
                }
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                const int client = ::accept(m_listener, nullptr, nullptr);
                const int server = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<std::uint16_t>(m_target));
                if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    pairs.emplace_back(client, server);
                } else {
                    // The server refused: the client sees its connection close.
                    ::close(server);
                    ::close(client);
                }
            }
            // Entry 0 is the listener, and pair k sits at 2k+1 (client) and 2k+2 (server): entry 3
            // is the client of pair 1, entry 4 its server. A pair accepted just above is at the
            // end of `pairs` and not in `fds` yet, so these positions hold.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) {
                    continue;
                }
                const auto& [a, b] = pairs[(i - 1) / 2];
                const int from = i % 2 == 1 ? a : b;
                const int to = i % 2 == 1 ? b : a;
                char buf[65536];
                std::size_t want = sizeof buf;
                // Only client bytes count, across all connections together. With 100000 left, one
                // read takes up to 65536, which leaves 34464 as the most the next may take.
                if (i % 2 == 1 && m_budget > 0) {
                    want = std::min<std::size_t>(want, static_cast<std::size_t>(m_budget));
                }
                const std::size_t rate = m_rate;
                if (rate > 0) {
                    // Small pieces keep the pauses short: at 16384 bytes per second, 8192 bytes
                    // mean a sleep of half a second, while a full buffer would mean four.
                    want = std::min<std::size_t>(want, 8192);
                }
                const ssize_t n = ::read(from, buf, want);
                if (n > 0 && i % 2 == 1 && m_budget > 0) {
                    m_budget -= n;
                }
                // The end of one side is passed on by closing only the write direction of the
                // other, so data still coming back is forwarded. Both sockets stay open until
                // cut() or the end of the thread.
                if (n > 0) {
                    (void)!::write(to, buf, static_cast<std::size_t>(n));
                    if (rate > 0) {
                        std::this_thread::sleep_for(
                            std::chrono::microseconds(static_cast<std::int64_t>(n) * 1000000 /
                                                      static_cast<std::int64_t>(rate)));
                    }
                } else {
                    ::shutdown(to, SHUT_WR);
                }
            }
        }
        for (const auto& [a, b] : pairs) {
            ::close(a);
            ::close(b);
        }
    }

    int m_target;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_budget{-1}; ///< client bytes still forwarded; -1: no limit
    std::atomic<std::size_t> m_rate{0};     ///< bytes per second each way; 0: no limit
    std::atomic<bool> m_cut{false};
    std::thread m_thread;
};

} // namespace corvane::testing
