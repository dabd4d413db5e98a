"""Carries connections from one address to another, byte for byte, until
killed: how the demo lets a browser on the machine reach the console inside
the sandbox's own network (one bridge outside, from a TCP port to a UNIX
socket in a folder both see; one inside, from that socket to the console).

    bridge.py LISTEN CONNECT     (each tcp:HOST:PORT or unix:PATH)
"""

import os
import socket
import sys
import threading


def address(where):
    kind, _, rest = where.partition(":")
    if kind == "unix":
        return socket.AF_UNIX, rest
    host, _, port = rest.rpartition(":")
    return socket.AF_INET, (host, int(port))


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client, target):
    family, where = target
    with client, socket.socket(family, socket.SOCK_STREAM) as peer:
        try:
            peer.connect(where)
        except OSError:
            return
        back = threading.Thread(target=pipe, args=(peer, client), daemon=True)
        back.start()
        pipe(client, peer)
        back.join()


def main():
    family, where = address(sys.argv[1])
    target = address(sys.argv[2])
    listener = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_UNIX:
        if os.path.exists(where):
            os.unlink(where)
    else:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(where)
    listener.listen(64)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, target), daemon=True).start()


if __name__ == "__main__":
    main()
