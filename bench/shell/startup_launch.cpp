// Times one start for bench/shell/startup.mjs without Node's own spawn in the figure: forks,
// execs PROGRAM, and reads its standard output until "listening on" (or its exit). Prints
// "<wall ms> <cpu ms> <libraries mapped>" on one line; cpu is the whole process's user and
// system time up to the line, from its rusage once it is killed.
//   startup_launch PROGRAM
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <string>

namespace {

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Shared objects in the process's map, the vDSO aside.
std::size_t libraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
            files.insert(line.substr(slash));
        }
    }
    return files.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: startup_launch PROGRAM\n");
        return 2;
    }
    int out[2];
    if (pipe(out) != 0) {
        std::perror("pipe");
        return 1;
    }
    const double start = now_ms();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(argv[1], argv[1], static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    double wall = -1;
    char chunk[4096];
    for (ssize_t n = 0; (n = read(out[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.find("listening on") != std::string::npos) {
            wall = now_ms() - start;
            break;
        }
    }
    const bool listened = wall >= 0;
    const std::size_t mapped = listened ? libraries(pid) : 0;
    if (!listened) {
        wall = now_ms() - start;
    }
    kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    // A program that ended by itself (the /bin/true floor) must have ended well.
    if (!listened && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        std::fprintf(stderr, "%s ended before listening\n", argv[1]);
        return 1;
    }
    std::printf("%.3f %.3f %zu\n", wall, ms(usage.ru_utime) + ms(usage.ru_stime), mapped);
    return 0;
}
