#!/usr/bin/python3
"""A loopback FTP server for tests (Debian's python3-pyftpdlib; run it with /usr/bin/python3).

Prints one JSON line {"port": N} once it listens, then serves until terminated.

  ftp_server.py --root DIR [--user U --password P] [--port N] [--log FILE]
                [--pasv-address ADDR] [--passive-ports A-B] [--mode normal|silent]
                [--lax-list] [--drop-box refuse|empty|vsftpd|proftpd] [--no-mlst]
                [--refuse-pasv] [--host ADDR] [--mlst-follows-links] [--list-patterns]
                [--refuse-rename] [--flood-feat] [--slow-failures] [--long-failures] [--hide]
                [--truncate N] [--ignore-case] [--list-style long-iso|no-group]
                [--telnet] [--list-450] [--ls-errors]

--log         every command received, one a line ("PASS" arguments masked)
--pasv-address the address to announce in PASV replies (a server pointing elsewhere)
--mode silent accept connections and never send a greeting
--lax-list    answer LIST of a path that is no folder as some servers do: an empty listing
              when it is missing, and for a file one line named by the path as asked
--drop-box    an upload-only folder: LIST and NLST are refused (550) or answered empty;
              "stor-only" denies everything but CWD, PWD and STOR, as proftpd's how-to drop
              box does;
              "vsftpd" denies LIST, NLST, MLSD, STAT, RETR, SIZE and MDTM ("550 Permission
              denied.") and offers no MLST, as vsftpd's cmds_denied does; "proftpd" denies
              everything but CWD, PWD, STOR, RNFR and RNTO (MLST answers "550 Unable to handle
              command"), as proftpd's upload-only Limit set-up does
--no-mlst     offer no MLST or MLSD (FEAT leaves them out; the commands are unknown)
--refuse-pasv answer PASV with 425 "Use EPSV", as some servers do on IPv6
--host        the address to listen on (127.0.0.1; ::1 for IPv6)
--mlst-follows-links  MLST of a dangling link answers 550, as proftpd's does
--list-patterns  LIST reads its argument as blank-separated patterns, as pure-ftpd does
--refuse-rename  RNFR answers "550 Permission denied." (STOR is allowed)
--flood-feat  FEAT answers "211-" and then empty lines without end
--slow-failures  every 4xx or 5xx reply comes after 1 s, as pure-ftpd delays a failed CWD
--long-failures  every 4xx or 5xx reply carries 5,000 more characters
--hide        names beginning with "secret" are left out of every listing, as vsftpd's
              hide_file and proftpd's HideFiles do; SIZE and RETR still answer for them
--truncate N  a listing stops after N lines and ends "226 Output truncated to N matches", as
              pure-ftpd's does at 10,000
--ignore-case names match ignoring case, as on a case-insensitive disk
--list-style  listing lines with long-ISO times ("2024-01-02 03:04") or without a group
--telnet      reads 0xFF as a Telnet command: 0xFF 0xFF is one 0xFF, 0xFF and another byte
              are dropped, as inetutils ftpd does
--list-450    LIST of a missing path answers 150, then "450 {path}: No such file or
              directory", as proftpd does
--ls-errors   as inetutils ftpd: LIST of a missing path sends ls's error text as a line, and
              LIST naming a link to a folder sends nothing
The log FILE + ".failed" gets each command answered with 4xx or 5xx.
A RETR of a file whose name begins with "stall" answers 150 and then sends nothing; one whose
name begins with "short" sends its first 3 bytes and 226. A STOR of a name beginning with
"short" keeps only its first 3 bytes and answers 226.
A LIST of a path whose last part begins with "flood" sends 300 MB of long lines, "many" 200,001
short lines, "trickle" one line every 0.2 s for 4 s, "ff" 200,000 lines of 600 bytes whose names
are bytes 0xFF. A LIST or RETR of a path whose last part begins with "cut425" or "cut426"
answers 150 and then that code, sending no data.
"""

import argparse
import glob
import itertools
import json
import logging
import os
import socket
import sys
import threading
import time


def announce(port):
    sys.stdout.write(json.dumps({"port": port}) + "\n")
    sys.stdout.flush()


def serve_silent(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    announce(listener.getsockname()[1])
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)  # kept open, never answered


# The commands an upload-only folder denies, by the server it plays.
ALWAYS = {"USER", "PASS", "TYPE", "PASV", "EPSV", "FEAT", "QUIT", "NOOP", "SYST", "OPTS"}
DENIED = {
    "vsftpd": lambda cmd: cmd in {"LIST", "NLST", "MLSD", "STAT", "RETR", "SIZE", "MDTM"},
    "proftpd": lambda cmd: cmd not in ALWAYS | {"CWD", "PWD", "STOR", "RNFR", "RNTO"},
    "stor-only": lambda cmd: cmd not in ALWAYS | {"CWD", "PWD", "STOR"},
}

# A listing line of pyftpdlib: permissions and links, owner, group, size, time, name.
LIST_LINE = None


def restyle(line, style):
    """A pyftpdlib listing line with long-ISO times or without its group column."""
    import re

    global LIST_LINE
    if LIST_LINE is None:
        LIST_LINE = re.compile(
            rb"^(\S+ +\d+ )(\S+ +)(\S+ +)( *\d+) (\w{3} [ \d]\d (?:\d\d:\d\d| \d{4})) (.*)$",
            re.S)
    m = LIST_LINE.match(line)
    if m is None:
        return line
    head, owner, group, size, when, name = m.groups()
    if style == "long-iso":
        return head + owner + group + size + b" 2024-01-02 03:04 " + name
    return head + owner + size + b" " + when + b" " + name


def serve_ftp(args):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, BufferedIteratorProducer, proto_cmds
    from pyftpdlib.servers import FTPServer
    from pyftpdlib.filesystems import AbstractedFS

    class Disk(AbstractedFS):
        def ftp2fs(self, ftppath):
            real = super().ftp2fs(ftppath)
            if not args.ignore_case:
                return real
            rel = os.path.relpath(real, self.root)
            here = self.root
            for part in [] if rel == "." else rel.split(os.sep):
                found = os.path.join(here, part)
                if not os.path.lexists(found) and os.path.isdir(here):
                    for name in os.listdir(here):
                        if name.lower() == part.lower():
                            found = os.path.join(here, name)
                            break
                here = found
            return here

        def format_list(self, basedir, listing, ignore_err=True):
            if args.hide:
                listing = [n for n in listing if not n.startswith("secret")]
            for line in super().format_list(basedir, listing, ignore_err):
                yield restyle(line, args.list_style) if args.list_style else line

    logging.basicConfig(level=logging.WARNING)
    logging.getLogger("pyftpdlib").setLevel(logging.WARNING)
    log_lock = threading.Lock()

    class Handler(FTPHandler):
        # Names travel as the bytes they are on disk, as real servers send them, also when they
        # are not UTF-8 (the default would write "?" for such bytes).
        unicode_errors = "surrogateescape"

        def found_terminator(self):
            if args.telnet:
                raw = b"".join(self._in_buffer)
                kept = bytearray()
                i = 0
                while i < len(raw):
                    if raw[i] == 0xFF:
                        if i + 1 < len(raw) and raw[i + 1] == 0xFF:
                            kept.append(0xFF)
                        i += 2
                        continue
                    kept.append(raw[i])
                    i += 1
                self._in_buffer = [bytes(kept)]
                self._in_buffer_len = len(kept)
            return super().found_terminator()

        def pre_process_command(self, line, cmd, arg):
            self._command = (cmd + " " + (arg or "")).rstrip()
            if cmd == "LIST":
                self._list_arg = arg or ""
            if args.log:
                shown = "****" if cmd == "PASS" else (arg or "")
                with log_lock, open(args.log, "a", encoding="utf-8", errors="replace") as out:
                    out.write((cmd + " " + shown).rstrip() + "\n")
            denied = DENIED.get(args.drop_box)
            if denied is not None and self.authenticated and denied(cmd):
                if cmd == "MLST":
                    self.respond("550 Unable to handle command")
                else:
                    self.respond("550 Permission denied.")
                return None
            return super().pre_process_command(line, cmd, arg)

        def respond(self, resp, logfun=logging.debug):
            # A name of bytes that are not UTF-8 comes back in a reply with U+FFFD, rather than
            # failing the command.
            resp = resp.encode("utf8", "surrogateescape").decode("utf8", "replace")
            if resp.startswith("226") and getattr(self, "_truncated", None):
                resp = "226 Output truncated to %d matches" % self._truncated
                self._truncated = None
            if resp[:1] in ("4", "5"):
                if args.log:
                    with log_lock, open(args.log + ".failed", "a", encoding="utf-8",
                                        errors="replace") as out:
                        out.write(getattr(self, "_command", "") + "\n")
                if args.slow_failures:
                    time.sleep(1)
                if args.long_failures:
                    resp += " " + "w" * 5000
            return super().respond(resp, logfun)

        def ftp_FEAT(self, line):
            if not args.flood_feat:
                return super().ftp_FEAT(line)
            self.push("211-Features:\r\n")
            self.push_with_producer(BufferedIteratorProducer(itertools.repeat(b"\r\n" * 4096)))
            return None

        def ftp_RNFR(self, path):
            if args.refuse_rename:
                self.respond("550 Permission denied.")
                return None
            return super().ftp_RNFR(path)

        def ftp_CWD(self, path):
            if args.drop_box == "vsftpd" and not self.fs.isdir(path):
                self.respond("550 Failed to change directory.")
                return None
            return super().ftp_CWD(path)

        def ftp_MLST(self, path):
            if args.mlst_follows_links and os.path.islink(path) and not os.path.exists(path):
                self.respond("550 %s: No such file or directory" % self.fs.fs2ftp(path))
                return None
            return super().ftp_MLST(path)

        def cut(self, path):
            """Answers 150 and then 425 or 426 for a path named so; False for others."""
            base = os.path.basename(path)
            for code in ("425", "426"):
                if base.startswith("cut" + code):
                    self.end_after_150(code + " cut")
                    return True
            return False

        def end_after_150(self, reply):
            """Answers 150, then closes the data connection and answers `reply`."""
            self.respond("150 Here it comes.")
            self._cut = reply
            if self.data_channel is not None:
                self._cut_now()

        def _cut_now(self):
            reply, self._cut = self._cut, None
            self.data_channel.close()
            self.respond(reply)

        def _on_dtp_connection(self):
            if getattr(self, "_cut", None):
                if self._dtp_acceptor is not None:
                    self._dtp_acceptor.close()
                    self._dtp_acceptor = None
                self._cut_now()
                return
            super()._on_dtp_connection()

        def listed_patterns(self):
            """LIST's argument as pure-ftpd reads it: blank-separated patterns, each a folder
            whose entries are listed, a file, or a wildcard."""
            lines = []
            for word in self._list_arg.split():
                where = self.fs.ftp2fs(word)
                for found in sorted(glob.glob(where)) if glob.has_magic(where) else [where]:
                    if self.fs.isdir(found):
                        lines.extend(self.fs.format_list(found, sorted(self.fs.listdir(found))))
                    elif self.fs.lexists(found):
                        basedir, name = os.path.split(found)
                        lines.extend(self.fs.format_list(basedir, [name]))
            return b"".join(lines)

        def _generated(self, path):
            base = os.path.basename(path)
            if base.startswith("flood"):
                line = b"-rw-r--r-- 1 u g 1 Jan 1 2024 " + b"f" * 1000 + b"\r\n"
                chunk = line * 64
                return (chunk for _ in range(300 * 1000 * 1000 // len(chunk)))
            if base.startswith("many"):
                lines = (b"-rw-r--r-- 1 u g 1 Jan 1 2024 f%07d\r\n" % i for i in range(200001))
                return iter(lambda: b"".join(itertools.islice(lines, 1000)), b"")
            if base.startswith("ff"):
                line = b"-rw-r--r-- 1 u g 1 Jan 1 2024 "
                line += b"\xff" * (600 - len(line) - 2) + b"\r\n"
                chunk = line * 1000
                return (chunk for _ in range(200))
            if base.startswith("trickle"):

                def slow():
                    for i in range(20):
                        time.sleep(0.2)
                        yield b"-rw-r--r-- 1 u g 1 Jan 1 2024 t%d\r\n" % i

                return slow()
            return None

        def ftp_NLST(self, path):
            if args.drop_box:
                return self.drop_box_listing()
            return super().ftp_NLST(path)

        def drop_box_listing(self):
            if args.drop_box != "empty":
                self.respond("550 Permission denied.")
                return None
            self.push_dtp_data(b"", cmd="LIST")
            return None

        def ftp_PASV(self, line):
            if args.refuse_pasv:
                self.respond("425 Use EPSV.")
                return
            return super().ftp_PASV(line)

        def ftp_LIST(self, path):
            if self.cut(path):
                return None
            generated = self._generated(path)
            if generated is not None:
                producer = BufferedIteratorProducer(generated)
                producer.loops = 1  # each piece goes out as it is made
                self.push_dtp_data(producer, isproducer=True, cmd="LIST")
                return path
            if args.drop_box:
                return self.drop_box_listing()
            if args.list_450 and not self.fs.lexists(path):
                self.end_after_150("450 %s: No such file or directory" % self.fs.fs2ftp(path))
                return None
            if args.ls_errors and not self.fs.lexists(path):
                text = "ls: cannot access '%s': No such file or directory\r\n" % self._list_arg
                self.push_dtp_data(text.encode("utf8", self.unicode_errors), cmd="LIST")
                return path
            if args.ls_errors and self._list_arg and os.path.islink(path) and self.fs.isdir(path):
                self.push_dtp_data(b"", cmd="LIST")
                return path
            if args.truncate and self.fs.isdir(path):
                lines = list(self.fs.format_list(path, sorted(self.fs.listdir(path))))
                if len(lines) > args.truncate:
                    lines = lines[: args.truncate]
                    self._truncated = args.truncate
                self.push_dtp_data(b"".join(lines), cmd="LIST")
                return path
            if args.list_patterns and self._list_arg and not self._list_arg.startswith("-"):
                self.push_dtp_data(self.listed_patterns(), cmd="LIST")
                return path
            if not args.lax_list or self.fs.isdir(path):
                return super().ftp_LIST(path)
            lines = []
            if self.fs.lexists(path):
                basedir, name = os.path.split(path)
                for line in self.fs.format_list(basedir, [name]):
                    # The line ends in the name and CRLF; the path as asked replaces the name.
                    cut = len(name.encode("utf8", self.unicode_errors)) + 2
                    lines.append(line[:-cut] + self._list_arg.encode("utf8") + b"\r\n")
            self.push_dtp_data(b"".join(lines), cmd="LIST")
            return path

        def ftp_RETR(self, file):
            if self.cut(file):
                return None
            if os.path.basename(file).startswith("stall"):
                self.respond("150 Sending nothing.")
                return
            if os.path.basename(file).startswith("short") and os.path.isfile(file):
                with open(file, "rb") as held:
                    self.push_dtp_data(held.read(3), cmd="RETR")
                return file
            return super().ftp_RETR(file)

        def on_file_received(self, file):
            if os.path.basename(file).startswith("short") and os.path.getsize(file) > 3:
                os.truncate(file, 3)

    if args.rate:
        # A slow link that never stops: every data connection moves at most this many bytes a
        # second.
        from pyftpdlib.handlers import ThrottledDTPHandler

        class Slow(ThrottledDTPHandler):
            read_limit = args.rate
            write_limit = args.rate

        Handler.dtp_handler = Slow

    if args.no_mlst or args.drop_box == "vsftpd":
        Handler.proto_cmds = {k: v for k, v in proto_cmds.items() if k not in ("MLST", "MLSD")}

    Handler.abstracted_fs = Disk
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "test server ready"
    Handler.auth_failed_timeout = 0.1
    if args.pasv_address:
        Handler.masquerade_address = args.pasv_address
    if args.passive_ports:
        low, high = (int(p) for p in args.passive_ports.split("-"))
        Handler.passive_ports = range(low, high + 1)
    server = FTPServer((args.host, args.port), Handler)
    announce(server.socket.getsockname()[1])
    server.serve_forever()


def exit_with_parent():
    # A test that crashes never stops us: end when our parent is gone.
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            threading.Event().wait(0.5)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    exit_with_parent()
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="tester")
    parser.add_argument("--password", default="test-pass")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--pasv-address")
    parser.add_argument("--passive-ports")
    parser.add_argument("--mode", choices=["normal", "silent"], default="normal")
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--lax-list", action="store_true")
    parser.add_argument("--drop-box",
                        choices=["refuse", "empty", "vsftpd", "proftpd", "stor-only"])
    parser.add_argument("--hide", action="store_true")
    parser.add_argument("--truncate", type=int, default=0)
    parser.add_argument("--ignore-case", action="store_true")
    parser.add_argument("--list-style", choices=["long-iso", "no-group"])
    parser.add_argument("--telnet", action="store_true")
    parser.add_argument("--list-450", action="store_true")
    parser.add_argument("--ls-errors", action="store_true")
    parser.add_argument("--mlst-follows-links", action="store_true")
    parser.add_argument("--list-patterns", action="store_true")
    parser.add_argument("--refuse-rename", action="store_true")
    parser.add_argument("--flood-feat", action="store_true")
    parser.add_argument("--slow-failures", action="store_true")
    parser.add_argument("--long-failures", action="store_true")
    parser.add_argument("--no-mlst", action="store_true")
    parser.add_argument("--refuse-pasv", action="store_true")
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    if args.mode == "silent":
        serve_silent(args.port)
    else:
        serve_ftp(args)


if __name__ == "__main__":
    main()
