"""A real WebDAV server for tests: rclone serving a folder on loopback with a user and password.

Usage: rclone_webdav.py ROOT [--tls] [--user USER] [--password PASSWORD]

Over plain HTTP it listens on a free port of 127.0.0.1. With --tls it makes a test CA and a
certificate for the address, and listens on port 443 (the port that selects HTTPS) of a free
address in 127.0.0.0/8, so several runs can serve at once. Once the server answers it prints one
JSON line: {"host", "port", "user", "password", "root", "ca"} ("ca" is null without --tls). It
stops on SIGTERM or SIGINT, or when its parent goes away.
"""

import argparse
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

STARTED = re.compile(r"started on \[?(https?)://([0-9.]+):(\d+)/")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_certificates(folder, address):
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    csr, ext = os.path.join(folder, "server.csr"), os.path.join(folder, "server.ext")
    with open(ext, "w", encoding="utf-8") as f:
        f.write("subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n" % address)
    curve = "ec_paramgen_curve:prime256v1"
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", ca_key,
            "-out", ca, "-days", "2", "-subj", "/CN=Corvane WebDAV test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", key, "-out", csr,
            "-subj", "/CN=%s" % address)
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
            "-set_serial", str(random.randrange(1, 10**9)), "-days", "2", "-extfile", ext,
            "-out", cert)
    return ca, cert, key


def free_address():
    # Port 443 is free on an address nobody else of ours chose; binding tells.
    for _ in range(50):
        address = "127.%d.%d.%d" % (random.randrange(1, 255), random.randrange(0, 255),
                                    random.randrange(1, 255))
        probe = socket.socket()
        try:
            probe.bind((address, 443))
            return address
        except OSError:
            continue
        finally:
            probe.close()
    raise SystemExit("no free loopback address for port 443")


def start(args, folder):
    ca = None
    extra = []
    if args.tls:
        address = free_address()
        ca, cert, key = make_certificates(folder, address)
        extra = ["--cert", cert, "--key", key]
        listen = "%s:443" % address
    else:
        listen = "127.0.0.1:0"
    config = os.path.join(folder, "rclone.conf")
    open(config, "w").close()
    server = subprocess.Popen(
        ["rclone", "serve", "webdav", args.root, "--config", config, "--addr", listen,
         "--user", args.user, "--pass", args.password, *extra,
         # Files that tests put straight into the folder show at once.
         "--dir-cache-time", "0s", "--poll-interval", "0"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # No time limit: a slow start on a loaded machine is no failure, and a dead rclone ends the
    # wait with its log.
    log = []
    while True:
        ready, _, _ = select.select([server.stderr], [], [], 0.2)
        if not ready:
            if server.poll() is not None:
                break
            continue
        line = server.stderr.readline()
        if not line:
            break
        log.append(line)
        found = STARTED.search(line)
        if found:
            # Keep draining its log so it never blocks on a full pipe.
            threading.Thread(target=lambda: server.stderr.read(), daemon=True).start()
            return server, found.group(2), int(found.group(3)), ca
    server.kill()
    sys.stderr.write("".join(log))
    raise SystemExit("rclone did not start")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--user", default="corvane")
    parser.add_argument("--password", default="webdav-test")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="corvane-rclone-")
    server, host, port, ca = start(args, folder)

    def stop(*_):
        server.terminate()
        try:
            server.wait(5)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(folder, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(json.dumps({"host": host, "port": port, "user": args.user, "password": args.password,
                      "root": os.path.abspath(args.root), "ca": ca}), flush=True)
    parent = os.getppid()
    while os.getppid() == parent and server.poll() is None:
        time.sleep(0.5)
    stop()


main()
