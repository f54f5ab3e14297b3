"""A relay on 127.0.0.1 in front of a TCP server (the test's PostgreSQL
server), standing for a network that can go silent: while silent it
forwards nothing either way and takes no new connection, yet resets none (a
cable pulled at a switch, a VPN that drops, a frozen server). The kernel
still takes what the client sends, so neither its TCP time-outs nor its
keepalives notice. Once it speaks again everything held goes through as it
was. It counts the connections opened while it is silent: a client's tries
that the silence holds. It can also be slow: each answer of the server then
reaches the client that much later."""

import collections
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
        # Clients taken while silent, joined to the server once it speaks
        # (as the kernel's backlog would hold them), and how many came.
        self._parked = []
        self.held_connections = 0
        self._delay = 0.0
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def silence(self):
        self._silent.set()

    def speak(self):
        self._silent.clear()

    def delay(self, seconds):
        """Each answer of the server (each chunk it sends) reaches the
        client that many seconds later from now on; 0 at once again."""
        self._delay = seconds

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
        # they go through to the other side: a queue of (when due, bytes).
        selector = selectors.DefaultSelector()
        selector.register(self._listener, selectors.EVENT_READ, None)
        pending = {}  # socket -> deque of [due, bytes] held for it
        peer = {}
        servers = set()

        def join(client):
            server = socket.create_connection(("127.0.0.1", self.target_port))
            servers.add(server)
            for s in (client, server):
                s.setblocking(False)
                pending[s] = collections.deque()
                selector.register(s, selectors.EVENT_READ, None)
            peer[client], peer[server] = server, client

        while not self._stop.is_set():
            if self._silent.is_set():
                try:
                    client, _ = self._listener.accept()
                    self._parked.append(client)
                    self.held_connections += 1
                except BlockingIOError:
                    pass
                time.sleep(0.05)
                continue
            while self._parked:
                join(self._parked.pop(0))
            for key, _ in selector.select(timeout=0.02):
                sock = key.fileobj
                if sock is self._listener:
                    try:
                        client, _ = self._listener.accept()
                    except BlockingIOError:
                        continue
                    join(client)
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
                        servers.discard(s)
                    continue
                due = time.monotonic() + (self._delay if sock in servers else 0)
                pending[other].append([due, data])
            # What is held and due goes through, as far as each side takes it.
            now = time.monotonic()
            for s, held in list(pending.items()):
                while held and not self._silent.is_set() and held[0][0] <= now:
                    try:
                        sent = s.send(held[0][1])
                    except (BlockingIOError, InterruptedError):
                        break
                    except OSError:
                        sent = len(held[0][1])
                    held[0][1] = held[0][1][sent:]
                    if held[0][1]:
                        break
                    held.popleft()
        for s in list(peer) + self._parked:
            s.close()
