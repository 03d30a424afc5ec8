// The floor for the start-up benchmark: a C++ program linked against libstdc++ only that does
// what the loopback face does before its "listening" line (bind 127.0.0.1, listen, print the
// address) and then waits for its end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("startup_peer");
        return 1;
    }
    std::cout << "peer: listening on http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                     "/?token=0\n"
              << std::flush;
    ::pause();
}
