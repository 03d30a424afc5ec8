/*
 * Writes a shell script that reports its own start through files, and polls for those files from
 * the test. The script completes ".args" first and then renames ".part" to ".run", so once wait
 * sees ".run" both records can be read whole. Reading them also deletes them, which readies the
 * program for its next start.
 */
#include "testing/fake_program.hpp"

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace corvane::testing {

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

// The script must save "$PWD" and "$@" before "set -- $stat", which replaces the positional
// parameters with the fields of /proc/$$/stat. The sixth field is the session id, equal to the pid
// in a session leader. With fd at -1 the "-ge 0" test fails and the script reports "no".
FakeProgram::FakeProgram(const fs::path& dir, const std::string& name, int fd)
    : m_path((dir / name).string()) {
    // The arguments go out NUL-separated, so blanks, quotes and line breaks survive; the
    // record appears in one rename, after everything is written.
    std::ofstream(m_path) << "#!/bin/sh\n"
                          << "out='" << m_path << "'\n"
                          << "printf '%s\\0' \"$PWD\" \"$@\" > \"$out.args\"\n"
                          << "read -r stat < /proc/$$/stat\n"
                          << "set -- $stat\n"
                          << "leader=no; [ \"$6\" = \"$$\" ] && leader=yes\n"
                          << "fd=no; [ " << fd << " -ge 0 ] && [ -e /proc/$$/fd/" << fd
                          << " ] && fd=yes\n"
                          << "printf '%s %s %s\\n' \"$$\" \"$leader\" \"$fd\" > \"$out.part\"\n"
                          << "mv \"$out.part\" \"$out.run\"\n";
    // The temporary stream above is closed at the end of its statement, so the script is complete
    // before it becomes executable.
    fs::permissions(m_path, fs::perms(0755));
}

std::optional<FakeProgram::Run> FakeProgram::wait(std::chrono::milliseconds limit) {
    const fs::path record = m_path + ".run";
    const auto until = std::chrono::steady_clock::now() + limit;
    std::error_code ec;
    while (!fs::exists(record, ec)) {
        // The deadline is tested only after a failed look, so even a limit of zero checks for the
        // record once.
        if (std::chrono::steady_clock::now() > until) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Run run;
    std::string leader;
    std::string saw;
    std::istringstream(slurp(record)) >> run.pid >> leader >> saw;
    run.session_leader = leader == "yes";
    run.saw_fd = saw == "yes";
    const std::string args = slurp(m_path + ".args");
    std::vector<std::string> parts;
    // Each item ends in a NUL, so empty arguments survive: "/w\0a\0\0" splits into "/w", "a" and
    // "", and the loop stops as start reaches the size. The first item is the working folder.
    for (std::size_t start = 0; start < args.size();) {
        const std::size_t nul = args.find('\0', start);
        parts.push_back(args.substr(start, nul - start));
        start = nul == std::string::npos ? args.size() : nul + 1;
    }
    if (!parts.empty()) {
        run.cwd = parts.front();
        run.args.assign(parts.begin() + 1, parts.end());
    }
    fs::remove(record, ec);
    fs::remove(m_path + ".args", ec);
    return run;
}

// Polls /proc every 10 ms; a pid reused by another process meanwhile would still count as present.
bool wait_gone(long pid, std::chrono::milliseconds limit) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    const auto until = std::chrono::steady_clock::now() + limit;
    std::error_code ec;
    while (fs::exists(proc, ec)) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace corvane::testing
