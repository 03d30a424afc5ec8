/*
 * Starts the Python SSH server fixture as a child process and turns the one line of JSON it prints
 * into an Sshd record. Both accessors go through start and keep the result in a function-local
 * static, so each variant is started at most once, on first use, and its Child is held until the
 * statics are destroyed. A failed start is not thrown but described in problem, which a test must
 * look at before it uses a port or key.
 */
#include "testing/sshd.hpp"

#include "core/json/parse.hpp"
#include "testing/temp_dir.hpp"

#include <chrono>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

Sshd start(bool auth_servers) {
    Sshd s;
    if (!running_as_root()) {
        s.problem = "the SSH server fixture needs root";
        return s;
    }
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(CORVANE_TESTING_DIR) + "/sshd_fixture.py", "--no-stdin"};
    if (auth_servers) {
        argv.emplace_back("--auth-servers");
    }
    s.child = std::make_unique<Child>(argv);
    auto line = s.child->read_line(60s);
    auto parsed = line ? json::parse(*line) : Result<json::Value, json::Error>();
    // When no line came within the 60 seconds, parsed holds only a placeholder, so line is tested
    // first.
    if (!line || !parsed) {
        s.problem = "the SSH server fixture did not start";
        return s;
    }
    const json::Value& v = *parsed;
    // The answer of find is dereferenced directly, so the fixture must print every key read below.
    const auto text = [&](const char* key) { return v.find(key)->as_string(); };
    const auto number = [&](const char* key) { return v.find(key)->as_u64(); };
    s.user = text("user");
    s.password = text("password");
    s.data_dir = text("dataDir");
    s.log = text("log");
    s.alt_log = text("altLog");
    s.fingerprint = text("hostKeyFingerprint");
    s.alt_fingerprint = text("altHostKeyFingerprint");
    s.port = static_cast<int>(number("port"));
    s.alt_port = static_cast<int>(number("altPort"));
    s.multi_key_port = static_cast<int>(number("multiKeyPort"));
    s.multi_key_rsa_fingerprint = text("multiKeyRsaFingerprint");
    s.lying_port = static_cast<int>(number("lyingPort"));
    s.no_rename_port = static_cast<int>(number("noRenamePort"));
    s.no_rename_fingerprint = text("noRenameFingerprint");
    s.pid = static_cast<int>(number("pid"));
    s.uid = static_cast<uid_t>(number("uid"));
    s.gid = static_cast<gid_t>(number("gid"));
    for (const auto& m : v.find("keys")->as_object()) {
        s.keys[m.key] = m.value.as_string();
    }
    // Without --auth-servers these ports stay 0 and the log path stays empty.
    if (auth_servers) {
        s.kbd_port = static_cast<int>(number("kbdPort"));
        s.key_only_port = static_cast<int>(number("keyOnlyPort"));
        s.kbd_log = text("kbdLog");
    }
    return s;
}

} // namespace

const Sshd& Sshd::get() {
    static const Sshd server = start(false);
    return server;
}

const Sshd& Sshd::with_auth_servers() {
    static const Sshd server = start(true);
    return server;
}

} // namespace corvane::testing
