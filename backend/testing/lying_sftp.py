#!/usr/bin/python3
"""A minimal SFTP version 3 server on standard input and output that lists, for any folder, names
a real server would never send: ".", "..", "a/b", "../escape.txt" and "/abs" beside one plain
"ok.txt". The folder "/nul" lists "dup\0hidden-tail" first and then "dup"; a READDIR of the folder
"/huge-packet" is answered with a packet length of 4 GB less 16 bytes, and nothing after it. The
folder "/wide" lists 200,000 names of 600 bytes 0xFF each, without long forms, 250 a packet. An
OPENDIR of "/bad-handle" is answered with a HANDLE packet whose handle runs past its end. The file
"/short.txt" has a size of 13 bytes by STAT, and its READs give "abc" and then the end of file.
Files written into "/shortup" take every WRITE and keep 3 bytes: once renamed into place, STAT
says so (a rename onto itself fails, as OpenSSH's does), and REMOVE takes them away again. It
answers INIT, OPENDIR, READDIR, OPEN, READ, WRITE, CLOSE, STAT, LSTAT, RENAME and REMOVE (in
"/shortup"); anything else fails.
"""

import struct
import sys

IN, OUT = sys.stdin.buffer, sys.stdout.buffer
NAMES = [".", "..", "a/b", "../escape.txt", "/abs", "ok.txt"]


def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = IN.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def string(b):
    return struct.pack(">I", len(b)) + b


def send(kind, payload):
    OUT.write(struct.pack(">IB", len(payload) + 1, kind) + payload)
    OUT.flush()


def status(rid, code, text=b""):
    send(101, struct.pack(">II", rid, code) + string(text) + string(b"en"))


# A regular file of 5 bytes, mode 0644, mtime 1.
FILE_ATTRS = struct.pack(">IQIII", 0x1 | 0x4 | 0x8, 5, 0o100644, 1, 1)
DIR_ATTRS = struct.pack(">IQIII", 0x1 | 0x4 | 0x8, 0, 0o040755, 1, 1)

NUL_NAMES = ["dup\0hidden-tail", "dup"]
opened = {}
wide = {}
listed = set()
placed = set()
while True:
    length = struct.unpack(">I", read_exact(4))[0]
    packet = read_exact(length)
    kind, body = packet[0], packet[1:]
    if kind == 1:  # INIT
        send(2, struct.pack(">I", 3))
        continue
    rid = struct.unpack(">I", body[:4])[0]
    arg_len = struct.unpack(">I", body[4:8])[0] if len(body) >= 8 else 0
    arg = body[8:8 + arg_len]
    if kind == 11 and arg == b"/bad-handle":  # OPENDIR
        send(102, struct.pack(">II", rid, 64) + b"short")
    elif kind == 3 and arg == b"/short.txt":  # OPEN
        send(102, struct.pack(">I", rid) + string(b"file-short"))
    elif kind == 3 and arg.startswith(b"/shortup/"):  # OPEN to write
        send(102, struct.pack(">I", rid) + string(b"file-up"))
    elif kind == 6:  # WRITE
        status(rid, 0)
    elif kind == 18:  # RENAME
        new_len = struct.unpack(">I", body[8 + arg_len:12 + arg_len])[0]
        new = body[12 + arg_len:12 + arg_len + new_len]
        if new == arg:
            status(rid, 4, b"Failure")
        else:
            placed.add(new)
            status(rid, 0)
    elif kind == 13:  # REMOVE
        placed.discard(arg)
        status(rid, 0)
    elif kind in (7, 17) and arg.startswith(b"/shortup/"):  # LSTAT, STAT
        if arg in placed:
            send(105, struct.pack(">I", rid) + struct.pack(">IQIII", 0x1 | 0x4 | 0x8, 3,
                                                           0o100644, 1, 1))
        else:
            status(rid, 2, b"No such file")
    elif kind == 5:  # READ: handle, offset, length
        offset = struct.unpack(">Q", body[8 + arg_len:16 + arg_len])[0]
        if offset < 3:
            send(103, struct.pack(">I", rid) + string(b"abc"[offset:]))
        else:
            status(rid, 1, b"end")
    elif kind == 11:  # OPENDIR
        handle = b"dir-" + str(rid).encode()
        opened[handle] = arg
        send(102, struct.pack(">I", rid) + string(handle))
    elif kind == 12:  # READDIR
        if arg in listed:
            status(rid, 1, b"end")
            continue
        listed.add(arg)
        folder = opened.get(arg)
        if folder == b"/huge-packet":
            OUT.write(struct.pack(">I", 0xFFFFFFF0))
            OUT.flush()
            continue
        if folder == b"/wide":
            sent = wide.get(arg, 0)
            if sent >= 200000:
                status(rid, 1, b"end")
                continue
            wide[arg] = sent + 250
            entries = (string(b"\xff" * 600) + string(b"") + FILE_ATTRS) * 250
            send(104, struct.pack(">II", rid, 250) + entries)
            listed.discard(arg)
            continue
        names = NUL_NAMES if folder == b"/nul" else NAMES
        # The long form as ls writes it: libssh reads the owner and group from it.
        entries = b"".join(string(n.encode()) +
                           string(b"-rw-r--r--    1 owner group 5 Jan  1 00:00 " + n.encode()) +
                           FILE_ATTRS for n in names)
        send(104, struct.pack(">II", rid, len(names)) + entries)
    elif kind == 4:  # CLOSE
        listed.discard(arg)
        status(rid, 0)
    elif kind in (7, 17):  # LSTAT, STAT
        attrs = DIR_ATTRS if arg.endswith(b"/") else FILE_ATTRS
        if arg == b"/short.txt":
            attrs = struct.pack(">IQIII", 0x1 | 0x4 | 0x8, 13, 0o100644, 1, 1)
        send(105, struct.pack(">I", rid) + attrs)
    else:
        status(rid, 8, b"not supported")
