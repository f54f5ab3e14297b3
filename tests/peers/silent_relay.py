"""A relay on 127.0.0.1 in front of a TCP server (the test's PostgreSQL
server), standing for a network that can go silent: while silent it
forwards nothing either way and takes no new connection, yet resets none (a
cable pulled at a switch, a VPN that drops, a frozen server). The kernel
still takes what the client sends, so neither its TCP time-outs nor its
keepalives notice. Once it speaks again everything held goes through as it
was."""

import selectors
import socket
import threading
import time


class SilentRelay:
    def __init__(self, target_port):
        self.target_port = target_port
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self._listener.setblocking(False)
        self.port = self._listener.getsockname()[1]
        self._silent = threading.Event()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def silence(self):
        self._silent.set()

    def speak(self):
        self._silent.clear()

    def close(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self._listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _run(self):
        # Each connection a pair of sockets, each side's bytes held until
        # they go through to the other side.
        selector = selectors.DefaultSelector()
        selector.register(self._listener, selectors.EVENT_READ, None)
        pending = {}  # socket -> bytes held for it
        peer = {}
        while not self._stop.is_set():
            if self._silent.is_set():
                time.sleep(0.05)
                continue
            for key, _ in selector.select(timeout=0.05):
                sock = key.fileobj
                if sock is self._listener:
                    try:
                        client, _ = self._listener.accept()
                    except BlockingIOError:
                        continue
                    server = socket.create_connection(("127.0.0.1", self.target_port))
                    for s in (client, server):
                        s.setblocking(False)
                        pending[s] = b""
                        selector.register(s, selectors.EVENT_READ, None)
                    peer[client], peer[server] = server, client
                    continue
                if sock not in peer:
                    continue
                try:
                    data = sock.recv(65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                other = peer[sock]
                if not data:
                    for s in (sock, other):
                        selector.unregister(s)
                        s.close()
                        del peer[s]
                        del pending[s]
                    continue
                pending[other] += data
            # What is held goes through, as far as each side takes it.
            for s, held in list(pending.items()):
                if not held or self._silent.is_set():
                    continue
                try:
                    sent = s.send(held)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    sent = len(held)
                pending[s] = held[sent:]
        for s in list(peer):
            s.close()
