#!/usr/bin/python3
"""A throw-away OpenSSH server on loopback for SFTP tests.

Starts two sshd processes in the foreground, each on a free 127.0.0.1 port with its own host key
generated for this run (the second one lets a test meet a changed server key), both serving only
the internal SFTP server to one test user. Prints one JSON line once both accept connections:

  {"host": "127.0.0.1", "port": P, "altPort": Q, "user": U, "uid": N, "gid": N,
   "password": PW, "dataDir": D, "log": L, "altLog": L2, "pid": N, "altPid": N,
   "hostKeyFingerprint": "SHA256:...", "altHostKeyFingerprint": "SHA256:...",
   "multiKeyPort": M, "multiKeyRsaFingerprint": "SHA256:...", "lyingPort": N,
   "noRenamePort": N, "noRenameFingerprint": "SHA256:...",
   "keys": {"ed25519": F, "rsaPem": F, "rsaPkcs8": F, "ecPem": F, "encrypted": F}}

`dataDir` is a fresh folder owned by the test user; the key files are client keys the server
accepts ("encrypted" is protected by a passphrase). The server on `multiKeyPort` has an RSA and an
ed25519 host key; the one on `lyingPort` runs testing/lying_sftp.py, whose listings hold names a
real server never sends; the one on `noRenamePort` refuses every rename and removal.

With --auth-servers two more servers start, adding "kbdPort" and "kbdLog" (keyboard-interactive
only, through PAM, as servers that leave passwords to PAM are set up) and "keyOnlyPort" (public
keys only). sshd names its PAM service after its program name, so the first one runs as a link
named "corvane-sshd-" and random hex, and a PAM file of that name is put in /etc/pam.d for the
run (pam_unix checks the test user's password) and removed again at the end. Stops, and removes what it made, on SIGTERM,
SIGINT, on end of standard input (unless --no-stdin), or when its parent goes away.

The test user is made for this run ("corvane-sftp-" and random hex, with useradd), has no home
folder, may only use SFTP on these servers, has a random password set with chpasswd, and is
deleted again at the end, so several fixtures can run at once and nothing stays behind. With
--user NAME that user is used instead (created when missing, kept, its password locked at the
end). Needs root.
"""

import argparse
import json
import os
import pwd
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def run(argv, **kw):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def run_locked(argv, **kw):
    # The account tools give up while another fixture holds the password file's lock.
    for attempt in range(50):
        try:
            return run(argv, **kw)
        except subprocess.CalledProcessError:
            if attempt == 49:
                raise
            time.sleep(0.1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ensure_user(name):
    try:
        return pwd.getpwnam(name)
    except KeyError:
        pass
    # No home and a plain shell: sshd refuses users whose shell is missing; ForceCommand below
    # keeps the account to SFTP anyway.
    run_locked(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
         "--shell", "/bin/sh", name])
    return pwd.getpwnam(name)


def set_password(name, password):
    run_locked(["chpasswd"], input=f"{name}:{password}\n".encode())
    run_locked(["usermod", "--unlock", name])


def lock_password(name):
    subprocess.run(["usermod", "--lock", name], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def keygen(path, kind, fmt=None, passphrase=""):
    argv = ["ssh-keygen", "-q", "-t", kind, "-N", passphrase, "-C", "corvane-test", "-f", path]
    if kind == "rsa":
        argv += ["-b", "2048"]
    if kind == "ecdsa":
        argv += ["-b", "256"]
    if fmt:
        argv += ["-m", fmt]
    run(argv)


def fingerprint(pub):
    # "256 SHA256:... comment (ED25519)"
    return run(["ssh-keygen", "-l", "-E", "sha256", "-f", pub]).stdout.decode().split()[1]


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def wait_listening(port, proc, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.02)
    return False


CONFIG = """\
ListenAddress 127.0.0.1
Port {port}
HostKey {host_key}
PidFile none
UsePAM {use_pam}
StrictModes no
PermitRootLogin no
AllowUsers {user}
PasswordAuthentication {password}
PermitEmptyPasswords no
KbdInteractiveAuthentication {kbd}
PubkeyAuthentication {pubkey}
AuthorizedKeysFile {authorized_keys}
AuthorizedPrincipalsFile none
AllowTcpForwarding no
AllowAgentForwarding no
AllowStreamLocalForwarding no
X11Forwarding no
PermitTTY no
PermitTunnel no
GatewayPorts no
MaxStartups 64
MaxSessions 16
MaxAuthTries 6
LoginGraceTime 30
LogLevel VERBOSE
Subsystem sftp internal-sftp
ForceCommand {command}
"""

# The login methods of each server: (UsePAM, PasswordAuthentication,
# KbdInteractiveAuthentication, PubkeyAuthentication).
PLAIN = ("no", "yes", "no", "yes")
KBD_ONLY = ("yes", "no", "yes", "no")
KEY_ONLY = ("no", "no", "no", "yes")

# The test's own PAM service: the user's password, and nothing else asked or set up.
PAM_SERVICE = """\
auth required pam_unix.so
account required pam_permit.so
session required pam_permit.so
password required pam_deny.so
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", help="a lasting test user to use instead of a per-run one")
    parser.add_argument("--no-stdin", action="store_true",
                        help="ignore standard input; stop on a signal or when the parent ends")
    parser.add_argument("--auth-servers", action="store_true",
                        help="also start a keyboard-interactive-only and a key-only server")
    args = parser.parse_args()

    if os.geteuid() != 0:
        sys.exit("sshd_fixture: needs root")
    sshd = shutil.which("sshd") or "/usr/sbin/sshd"
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)

    own_user = args.user is None
    user_name = args.user or "corvane-sftp-" + secrets.token_hex(4)
    user = ensure_user(user_name)
    password = secrets.token_urlsafe(18)
    # Not under $TMPDIR: a test's private temporary folder is closed to the test user.
    run_dir = tempfile.mkdtemp(prefix="corvane-sshd-", dir="/tmp")
    # The user's side of sshd reads the authorized keys, so it must reach into this folder; the
    # host keys stay readable by root alone.
    os.chmod(run_dir, 0o755)
    data_dir = os.path.join(run_dir, "data")
    os.mkdir(data_dir, 0o755)
    os.chown(data_dir, user.pw_uid, user.pw_gid)

    procs = []
    stopping = threading.Event()
    pam_service = "corvane-sshd-" + secrets.token_hex(4)
    pam_file = os.path.join("/etc/pam.d", pam_service)

    def cleanup():
        for proc in procs:
            if proc.poll() is None:
                for pid in descendants(proc.pid):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        if args.auth_servers:
            try:
                os.remove(pam_file)
            except FileNotFoundError:
                pass
        if own_user:
            try:
                run_locked(["userdel", user_name])
            except subprocess.CalledProcessError:
                pass
        else:
            lock_password(user_name)
        shutil.rmtree(run_dir, ignore_errors=True)

    try:
        set_password(user_name, password)
        keys = {
            "ed25519": ("ed25519", None, ""),
            "rsaPem": ("rsa", "PEM", ""),
            "rsaPkcs8": ("rsa", "PKCS8", ""),
            "ecPem": ("ecdsa", "PEM", ""),
            "encrypted": ("ed25519", None, "not-for-tests"),
        }
        key_paths = {}
        authorized = []
        for name, (kind, fmt, phrase) in keys.items():
            path = os.path.join(run_dir, "client_" + name)
            keygen(path, kind, fmt, phrase)
            key_paths[name] = path
            with open(path + ".pub") as f:
                authorized.append(f.read().strip())
        authorized_keys = os.path.join(run_dir, "authorized_keys")
        with open(authorized_keys, "w") as f:
            f.write("\n".join(authorized) + "\n")
        os.chmod(authorized_keys, 0o644)

        kinds = [("a", PLAIN), ("b", PLAIN), ("multiKey", PLAIN), ("lying", PLAIN),
                 ("noRename", PLAIN)]
        if args.auth_servers:
            kinds += [("kbd", KBD_ONLY), ("keyOnly", KEY_ONLY)]
            # Never replaces a file of the system's own.
            with open(pam_file, "x") as f:
                f.write(PAM_SERVICE)
            os.symlink(sshd, os.path.join(run_dir, pam_service))
        servers = []
        for tag, (use_pam, password_auth, kbd, pubkey) in kinds:
            host_key = os.path.join(run_dir, "host_" + tag)
            keygen(host_key, "ed25519")
            host_keys = host_key
            if tag == "multiKey":
                keygen(host_key + "_rsa", "rsa")
                host_keys += "\nHostKey " + host_key + "_rsa"
            command = "internal-sftp"
            if tag == "noRename":
                # As an upload-only folder is set up: files may be written, never renamed or
                # removed.
                command = "internal-sftp -P rename,posix-rename,hardlink,remove"
            if tag == "lying":
                liar = os.path.join(run_dir, "lying_sftp.py")
                shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         "lying_sftp.py"), liar)
                os.chmod(liar, 0o755)
                command = "/usr/bin/python3 " + liar
            port = free_port()
            config = os.path.join(run_dir, f"sshd_{tag}.conf")
            with open(config, "w") as f:
                f.write(CONFIG.format(port=port, host_key=host_keys, user=user_name,
                                      authorized_keys=authorized_keys, use_pam=use_pam,
                                      password=password_auth, kbd=kbd, pubkey=pubkey,
                                      command=command))
            log = os.path.join(run_dir, f"sshd_{tag}.log")
            program = os.path.join(run_dir, pam_service) if use_pam == "yes" else sshd
            proc = subprocess.Popen([program, "-D", "-f", config, "-E", log],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            procs.append(proc)
            if not wait_listening(port, proc):
                with open(log, errors="replace") as f:
                    sys.exit("sshd_fixture: sshd did not start: " + f.read())
            servers.append({"port": port, "log": log, "pid": proc.pid,
                            "fingerprint": fingerprint(host_key + ".pub")})

        info = {
            "host": "127.0.0.1",
            "port": servers[0]["port"],
            "altPort": servers[1]["port"],
            "user": user_name,
            "uid": user.pw_uid,
            "gid": user.pw_gid,
            "password": password,
            "dataDir": data_dir,
            "log": servers[0]["log"],
            "altLog": servers[1]["log"],
            "pid": servers[0]["pid"],
            "altPid": servers[1]["pid"],
            "hostKeyFingerprint": servers[0]["fingerprint"],
            "altHostKeyFingerprint": servers[1]["fingerprint"],
            "keys": key_paths,
            "multiKeyPort": servers[2]["port"],
            "multiKeyRsaFingerprint": fingerprint(os.path.join(run_dir, "host_multiKey_rsa.pub")),
            "lyingPort": servers[3]["port"],
            "noRenamePort": servers[4]["port"],
            "noRenameFingerprint": servers[4]["fingerprint"],
        }
        if args.auth_servers:
            info.update({"kbdPort": servers[5]["port"], "kbdLog": servers[5]["log"],
                         "keyOnlyPort": servers[6]["port"]})
        print(json.dumps(info), flush=True)

        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, lambda *_: stopping.set())
        if not args.no_stdin:
            def watch_stdin():
                while sys.stdin.buffer.read(4096):
                    pass
                stopping.set()
            threading.Thread(target=watch_stdin, daemon=True).start()
        parent = os.getppid()
        while not stopping.wait(0.25):
            if os.getppid() != parent:
                print("sshd_fixture: parent ended", file=sys.stderr)
                break
            if any(p.poll() is not None for p in procs):
                print("sshd_fixture: sshd ended", file=sys.stderr)
                break
    finally:
        cleanup()


if __name__ == "__main__":
    main()
