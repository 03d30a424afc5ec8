// Preloaded into a test program: every sftp_close waits a while before it runs, and the end of
// the process waits for closes still under way. A close left running at exit then runs while
// exit tears down the SSH and TLS libraries, as a slow server makes it happen by chance.
#include <libssh/sftp.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <thread>

namespace {

std::atomic<int> closing{0};

int delay_ms() {
    const char* text = std::getenv("CORVANE_SLOW_CLOSE_MS");
    char* end = nullptr;
    const long ms = text != nullptr ? std::strtol(text, &end, 10) : 0;
    return text != nullptr && *text != '\0' && *end == '\0' && ms >= 0 && ms <= INT_MAX
               ? static_cast<int>(ms)
               : 50;
}

void wait_for_closes() {
    for (int i = 0; i < 200 && closing.load() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs before the libraries' own constructors register their exit handlers, so this one runs
// after theirs.
__attribute__((constructor)) void install() {
    std::atexit(wait_for_closes);
}

} // namespace

/// Closes begun and not yet ended, for a program that looks it up.
extern "C" int corvane_slow_closes_pending() {
    return closing.load();
}

extern "C" int sftp_close(sftp_file file) {
    using Close = int (*)(sftp_file);
    static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "sftp_close"));
    ++closing;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms()));
    const int rc = real(file);
    --closing;
    return rc;
}
