"""The card-payment terminal "JET" for tests: the far end of a pseudo-terminal
whose slave the register opens as its "JET Port". It speaks the older
terminal's frames (the register's "JET Interface" 0 and 1):

- a request from the register, STX "1" ... ETX BCC (63 bytes: the sale's
  amount at bytes 11-18), is taken with DLE ACK;
- the customer's card then gives a result, sent when the test says so
  (result): STX "20110 0001", 50 bytes whose 1-2 are the outcome ("00" paid,
  "01" refused, with the terminal's error code at 44-46), ETX, BCC (the XOR
  of the bytes after STX up to ETX).

Everything the register sent is kept in received; the requests in requests.
"""

import os
import select
import threading
import tty

STX, ETX, DLE, ACK = 0x02, 0x03, 0x10, 0x06


def bcc(body):
    value = 0
    for byte in body:
        value ^= byte
    return value


class JetTerminal:
    def __init__(self, folder):
        self.master, self.slave = os.openpty()
        # Nothing echoes before the register sets the line up.
        tty.setraw(self.slave)
        self.path = os.path.join(folder, "jet")
        os.symlink(os.ttyname(self.slave), self.path)
        self.received = bytearray()
        self.requests = []
        self._lock = threading.Lock()
        self._pending = bytearray()
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                continue  # the register closed its end for a moment
            with self._lock:
                self.received += data
                self._pending += data
                self._take_requests()

    def _take_requests(self):
        while True:
            start = self._pending.find(bytes([STX]))
            if start < 0:
                self._pending.clear()
                return
            end = self._pending.find(bytes([ETX]), start)
            if end < 0 or end + 1 >= len(self._pending):
                del self._pending[:start]
                return
            frame = bytes(self._pending[start:end + 2])
            del self._pending[:end + 2]
            if bcc(frame[1:-1]) == frame[-1]:
                self.requests.append(frame)
                os.write(self.master, bytes([DLE, ACK]))

    def amount(self, request):
        """The amount a request asks for."""
        return int(request[11:19])

    def result(self, outcome, error="000"):
        """The customer's card has been read: "00" paid, "01" refused with
        the terminal's error code."""
        text = bytearray(b"0" * 50)
        text[1:3] = outcome.encode("ascii")
        text[44:47] = error.encode("ascii")
        body = b"20110 0001" + bytes(text) + bytes([ETX])
        os.write(self.master, bytes([STX]) + body + bytes([bcc(body)]))

    def close(self):
        self._stop = True
        self._thread.join()
        os.close(self.master)
        os.close(self.slave)
        if os.path.islink(self.path):
            os.remove(self.path)
