"""The register's "SA" device for tests: the far end of a pseudo-terminal whose
slave the register opens as its "SA Port". It speaks the port's binary
framing (STX, command, sequence, length of what follows, data, the XOR of
the bytes after STX):

- every frame of the register but a poll (command 0x80) is answered at once
  with an acknowledgement (0x06 with the status byte "0");
- a poll is answered, as an idle device does, with a key report without keys
  (0x80 with the status byte) once the line has been quiet for a moment, so
  that the register's next request goes out.

Every frame the register sent is kept in frames, as the register handed it
over (sequence and length bytes as 0, without the check byte).
"""

import os
import select
import threading
import tty

STX = 0x02
POLL = 0x80
IDLE_ANSWER_SECONDS = 0.1


def reply(message, sequence, data):
    frame = bytes([STX, message, sequence, len(data) + 1]) + data
    check = 0
    for byte in frame[1:]:
        check ^= byte
    return frame + bytes([check])


class SaDevice:
    def __init__(self, folder):
        self.master, self.slave = os.openpty()
        # Nothing echoes before the register sets the line up.
        tty.setraw(self.slave)
        self.path = os.path.join(folder, "sa")
        os.symlink(os.ttyname(self.slave), self.path)
        self.frames = []
        self._lock = threading.Lock()
        self._pending = bytearray()
        self._owed = None  # the sequence byte of a poll not yet answered
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop:
            ready, _, _ = select.select([self.master], [], [], IDLE_ANSWER_SECONDS)
            if not ready:
                with self._lock:
                    owed, self._owed = self._owed, None
                if owed is not None:
                    os.write(self.master, reply(POLL, owed, b"0"))
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                continue  # the register closed its end for a moment
            with self._lock:
                self._pending += data
                answers = self._take_frames()
            if answers:
                os.write(self.master, answers)

    def _take_frames(self):
        answers = bytearray()
        while len(self._pending) >= 4:
            if self._pending[0] != STX:
                del self._pending[0]
                continue
            total = self._pending[3] + 4
            if len(self._pending) < total:
                break
            frame = bytes(self._pending[:total])
            del self._pending[:total]
            command, sequence = frame[1], frame[2]
            self.frames.append(bytes([STX, command, 0, 0]) + frame[4:-1])
            if command == POLL:
                self._owed = sequence
            else:
                answers += reply(0x06, sequence, b"0")
        return bytes(answers)

    def sent(self):
        with self._lock:
            return list(self.frames)

    def close(self):
        self._stop = True
        self._thread.join()
        os.close(self.master)
        os.close(self.slave)
        if os.path.islink(self.path):
            os.remove(self.path)
