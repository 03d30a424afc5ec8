#pragma once

// The loopback OpenSSH servers of testing/sshd_fixture.py: one with the key a connection trusts,
// one with another key, and on request servers with other login methods.

#include "testing/process.hpp"

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

namespace corvane::testing {

/// The fixture's servers, started once for the whole test process.
struct Sshd {
    std::unique_ptr<Child> child;
    std::string user, password, data_dir, log, alt_log, fingerprint, alt_fingerprint, kbd_log;
    int port = 0, alt_port = 0, pid = 0;
    /// A server with an RSA and an ed25519 host key, and the RSA key's fingerprint.
    int multi_key_port = 0;
    std::string multi_key_rsa_fingerprint;
    /// A server whose listings hold names with "/" and "." and ".." (testing/lying_sftp.py).
    int lying_port = 0;
    /// A server that refuses renames and removals (OpenSSH's -P), and its key's fingerprint.
    int no_rename_port = 0;
    std::string no_rename_fingerprint;
    /// With the extra servers: keyboard-interactive only (through PAM), public keys only.
    int kbd_port = 0, key_only_port = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::map<std::string, std::string> keys;
    /// Why there are no servers (not root, or the fixture did not start); empty when they run.
    std::string problem;

    static const Sshd& get();
    /// A fixture of its own that also starts the servers with other login methods.
    static const Sshd& with_auth_servers();
};

} // namespace corvane::testing
