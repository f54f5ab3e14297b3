"""A desk for a clerk who is a test: an X server of its own with a window
manager, a private session bus with the accessibility bus, and the register
program started as a shop starts it. The test presses keys and touches the
screen only by XTest events, at places it reads from the X window tree and the
desktop's accessibility interface, and reads the screen back the same way.

Nothing here calls into the program: what the test knows of it is what a
clerk (or a screen reader) can see.
"""

import ctypes
import datetime
import hashlib
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from made_once import made_once

# Generous limits: CI machines are slow and shared. A wait ends as soon as its
# condition holds; only a fault lets it run to the end.
WAIT_SECONDS = float(os.environ.get("VARNEX_E2E_WAIT", "60"))
SLOW_WAIT_SECONDS = 1.0


def zone_of_midday():
    """A fixed zone in which now is midday, and its offset east of UTC.

    A register's day ends at local midnight; a part that met midnight half
    way would find its sales in two days. The desk starts half a day from
    either midnight.
    """
    east = 12 * 60 - int(time.time() // 60) % (24 * 60)
    hours, minutes = divmod(abs(east), 60)
    # POSIX counts west of UTC.
    zone = f"VXT{'-' if east >= 0 else '+'}{hours:02d}:{minutes:02d}"
    return zone, datetime.timedelta(minutes=east)


class DeskError(AssertionError):
    pass


def _die_with_parent():
    # A desk whose test is killed (a CTest time-out) must not leave its X
    # server and buses running: each child ends with the test process.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def wait_for(condition, what, seconds=None):
    """Polls condition until it gives a true value, which it returns. What is
    awaited is told on a time-out: a text, or a function that reads the
    screen for it then (not at every try)."""
    started = time.monotonic()
    deadline = started + (seconds or WAIT_SECONDS)
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                _log_slow_wait(started, what)
                return value
        except Exception as error:  # the tree changes under a read
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            if callable(what):
                try:
                    what = what()
                except Exception as error:
                    what = f"(the screen could not be read: {error!r})"
            raise DeskError(f"timed out waiting for {what}{detail}")
        time.sleep(0.1)


def _log_slow_wait(started, what):
    """A wait that took long goes to the log with where it was made: the
    place to look when a step is slow."""
    took = time.monotonic() - started
    if took >= SLOW_WAIT_SECONDS:
        # The first place outside the desk: the test's own line.
        caller = sys._getframe(2)
        while caller.f_back is not None and caller.f_code.co_filename == __file__:
            caller = caller.f_back
        where = f"{os.path.basename(caller.f_code.co_filename)}:{caller.f_lineno}"
        print(f"    waited {took:.1f} s at {where} for {what if isinstance(what, str) else 'a condition'}",
              flush=True)


def _write_png(path, width, height, rgb):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = width * 3
    raw = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


class FileEvents:
    """The opens and closes of the files of a folder from the moment it is
    made, as the kernel tells them (inotify): what a program does with a
    file that the screen shows nothing of. Use as a context manager."""
    OPENED, CLOSED = 0x20, 0x08 | 0x10  # IN_OPEN; IN_CLOSE_WRITE, IN_CLOSE_NOWRITE

    def __init__(self, folder):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self._fd = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self._fd < 0 or self._libc.inotify_add_watch(self._fd, folder.encode(), self.OPENED | self.CLOSED) < 0:
            raise DeskError(f"the kernel tells nothing of {folder}: errno {ctypes.get_errno()}")
        self.events = []  # (mask, file name), in the order they came

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self._fd)

    def _read(self):
        try:
            data = os.read(self._fd, 65536)
        except BlockingIOError:
            return
        at = 0
        while at < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            self.events.append((mask, data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")))
            at += 16 + length

    def opened_and_closed(self, name):
        """The file was opened, and closed after, since the watch began."""
        self._read()
        opened = False
        for mask, event_name in self.events:
            if event_name == name:
                opened = opened or bool(mask & self.OPENED)
                if opened and mask & self.CLOSED:
                    return True
        return False


class Desk:
    """One clerk's screen. Use as a context manager: everything it starts
    stops at the end, and the data folder is removed."""

    def __init__(self, program, mkdemo, project, output_dir, width=1024, height=768):
        self.program = program
        self.mkdemo = mkdemo
        self.project = project
        self.output_dir = output_dir
        self.width, self.height = width, height
        self.processes = []
        self.app_process = None
        self.shot_number = 0
        self.home = tempfile.mkdtemp(prefix="varnex-desk-")
        self.env = dict(os.environ)
        zone, east = zone_of_midday()
        # The desk's local time, for a part that sets or reads a file's time.
        self.zone = datetime.timezone(east)
        hours, minutes = divmod(int(abs(east).total_seconds()) // 60, 60)
        self.utc_offset = f"{'-' if east < datetime.timedelta(0) else '+'}{hours:02d}:{minutes:02d}"
        for folder in ("data", "config", "machine", "runtime", "home"):
            os.makedirs(os.path.join(self.home, folder), mode=0o700, exist_ok=True)
        self.env.update({
            "HOME": os.path.join(self.home, "home"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "VARNEX_MACHINE_CONFIG": os.path.join(self.home, "machine"),
            "TZ": zone,
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "NO_AT_BRIDGE": "0",
        })
        self.env.pop("QT_QPA_PLATFORMTHEME", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.data_dir = os.path.join(self.home, "data", "ZEMTA", "Varnex")
        os.makedirs(output_dir, exist_ok=True)
        # The screenshots of an earlier run would mix with this run's.
        for name in os.listdir(output_dir):
            if name.endswith(".png"):
                os.remove(os.path.join(output_dir, name))

    # --- the desk's own services ------------------------------------------

    def __enter__(self):
        started = time.monotonic()
        try:
            self._start_x()
            self._start_buses()
            self._start_window_manager()
            self._connect()
        except BaseException:
            self.close()
            raise
        print(f"desk: display, buses and window manager up in {time.monotonic() - started:.1f} s", flush=True)
        return self

    def __exit__(self, *exc):
        self.close()

    def _spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                   start_new_session=True, preexec_fn=_die_with_parent, **kwargs)
        self.processes.append(process)
        return process

    def _start_x(self):
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.output_dir, "xvfb.log"), "wb")
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
                     "-screen", "0", f"{self.width}x{self.height}x24"],
                    pass_fds=(write_end,), stdout=log, stderr=log)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                byte = pipe.read(1)
                if not byte:
                    raise DeskError("Xvfb did not start (see xvfb.log)")
                number += byte
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def _start_buses(self):
        config = os.path.join(self.home, "session.conf")
        with open(config, "w") as out:
            out.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={self.home}</listen>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
""")
        read_end, write_end = os.pipe()
        self._spawn(["dbus-daemon", "--config-file", config, "--nofork", "--nopidfile",
                     "--print-address", str(write_end)], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            address = pipe.readline().decode().strip()
        if not address:
            raise DeskError("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        log = open(os.path.join(self.output_dir, "at-spi.log"), "wb")
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], stdout=log, stderr=log)
        # The launcher publishes the accessibility bus's address on the root
        # window once it runs; Qt and the reader both look there.
        self._xlib_display()
        wait_for(lambda: self._root_property("AT_SPI_BUS"), "the accessibility bus")

    def _start_window_manager(self):
        log = open(os.path.join(self.output_dir, "openbox.log"), "wb")
        self._spawn(["openbox", "--sm-disable", "--config-file", self._openbox_config()], stdout=log, stderr=log)
        wait_for(lambda: self._root_property("_NET_SUPPORTING_WM_CHECK"), "the window manager")

    def _openbox_config(self):
        path = os.path.join(self.home, "openbox.xml")
        with open(path, "w") as out:
            # New windows take the focus and come to the front, as on a till.
            out.write("""<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
</openbox_config>
""")
        return path

    def _xlib_display(self):
        if getattr(self, "x", None) is None:
            from Xlib import display
            self.x = display.Display(self.env["DISPLAY"])
        return self.x

    def _root_property(self, name):
        x = self._xlib_display()
        atom = x.intern_atom(name)
        value = x.screen().root.get_full_property(atom, 0)
        return value.value if value is not None else None

    def _connect(self):
        # The reader finds the buses through the environment of this process.
        for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            os.environ[key] = self.env[key]
        import pyatspi
        self.atspi = pyatspi

    def close(self):
        started = time.monotonic()
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if self.processes:
            print(f"desk: closed in {time.monotonic() - started:.1f} s", flush=True)
        self.processes = []
        shutil.rmtree(self.home, ignore_errors=True)

    # --- the shop and the program ----------------------------------------

    def make_demo_shop(self):
        """A fresh demo shop as the run script makes it at a first start,
        with the first-start settings in the clerk's profile. The shop is a
        copy of one that mkdemo made for this very mkdemo and project (it
        writes each record durably, seconds on a busy disk), kept beside the
        tests' output folders."""
        started = time.monotonic()
        shop = self._demo_shop_made()
        for folder in self.PROFILE_FOLDERS:
            shutil.copytree(os.path.join(shop, folder), os.path.join(self.home, folder), dirs_exist_ok=True)
        print(f"desk: demo shop in {time.monotonic() - started:.1f} s", flush=True)

    # What mkdemo may write into: the folders of the desk's home but its runtime.
    PROFILE_FOLDERS = ("data", "config", "machine", "home")

    def _demo_shop_made(self):
        made_from = hashlib.sha256()
        for path in [self.mkdemo] + sorted(os.path.join(folder, name)
                                           for folder, _, names in os.walk(os.path.dirname(self.project))
                                           for name in names):
            with open(path, "rb") as file:
                made_from.update(path.encode() + b"\0" + file.read())

        def make(aside):
            # In folders laid out as the desk's home.
            env = dict(self.env)
            for folder in self.PROFILE_FOLDERS:
                os.makedirs(os.path.join(aside, folder))
                for key, value in self.env.items():
                    if value == os.path.join(self.home, folder):
                        env[key] = os.path.join(aside, folder)
            data = os.path.join(aside, os.path.relpath(self.data_dir, self.home))
            os.makedirs(data)
            subprocess.run([self.mkdemo, "--profile", data, self.project], env=env, check=True,
                           stdout=subprocess.DEVNULL)
        return made_once(os.path.dirname(os.path.abspath(self.output_dir)), "demo-shop-", made_from.digest(), make)

    def start_register(self):
        """Starts the program as the run script does: the program alone, on
        the data folder of its user."""
        log = open(os.path.join(self.output_dir, "varnex.log"), "ab")
        self.app_process = self._spawn([self.program], stdout=log, stderr=log)
        return self.app_process

    def wait_register_gone(self, seconds=None):
        process = self.app_process
        wait_for(lambda: process.poll() is not None, "the register program to end", seconds)
        return process.returncode

    def kill_register(self):
        if self.app_process and self.app_process.poll() is None:
            os.killpg(self.app_process.pid, signal.SIGKILL)
            self.app_process.wait()

    def assert_running(self):
        if self.app_process is not None and self.app_process.poll() is not None:
            raise DeskError(f"the register program ended (code {self.app_process.returncode}); see varnex.log")

    # --- the X window tree ------------------------------------------------

    def _window_title(self, window):
        x = self._xlib_display()
        for name, kind in (("_NET_WM_NAME", x.intern_atom("UTF8_STRING")), ("WM_NAME", 0)):
            try:
                value = window.get_full_property(x.intern_atom(name), kind)
            except Exception:
                continue
            if value is not None and value.value:
                data = value.value
                return data.decode("utf-8", "replace") if isinstance(data, bytes) else str(data)
        return ""

    def front_window(self):
        """The window the window manager has in front: (id, title, geometry)."""
        x = self._xlib_display()
        active = self._root_property("_NET_ACTIVE_WINDOW")
        if not active or not active[0]:
            return None
        window = x.create_resource_object("window", active[0])
        try:
            geometry = window.get_geometry()
            origin = window.translate_coords(x.screen().root, 0, 0)
        except Exception:  # the window went while it was read
            return None
        return window.id, self._window_title(window), (-origin.x, -origin.y, geometry.width, geometry.height)

    def front_title(self):
        front = self.front_window()
        return front[1] if front else ""

    def windows(self):
        """The managed windows, bottom to top: (id, title, geometry)."""
        x = self._xlib_display()
        stacking = self._root_property("_NET_CLIENT_LIST_STACKING") or []
        listed = []
        for wid in stacking:
            window = x.create_resource_object("window", wid)
            try:
                geometry = window.get_geometry()
                origin = window.translate_coords(x.screen().root, 0, 0)
            except Exception:
                continue
            listed.append((wid, self._window_title(window), (-origin.x, -origin.y, geometry.width, geometry.height)))
        return listed

    def wait_front(self, title_part, seconds=None):
        self.assert_running()
        return wait_for(lambda: title_part in self.front_title() and self.front_window(),
                        lambda: f"a window titled with {title_part!r} in front (now {self.front_title()!r})", seconds)

    # --- input: XTest only ------------------------------------------------

    def _keycode(self, key):
        from Xlib import XK
        x = self._xlib_display()
        keysym = XK.string_to_keysym(key)
        if keysym == 0 and len(key) == 1:
            keysym = ord(key)
        code = x.keysym_to_keycode(keysym)
        if not code:
            raise DeskError(f"no key on the keyboard gives {key!r}")
        shifted = x.keycode_to_keysym(code, 0) != keysym and x.keycode_to_keysym(code, 1) == keysym
        return code, shifted

    def press(self, *keys, modifiers=(), held_until=None, pause=0.03):
        """Presses and lets go each key in turn (X key names: "F1", "Return",
        "KP_Add", "Down" or a character), holding the modifiers, resting
        pause seconds after each key as a hand does; with held_until (a
        condition and what it waits for), they stay down until the program
        has taken the keys, as a clerk's finger stays on Shift."""
        from Xlib import X
        from Xlib.ext import xtest
        x = self._xlib_display()
        self.assert_running()
        held = [self._keycode(m)[0] for m in modifiers]
        for code in held:
            xtest.fake_input(x, X.KeyPress, code)
        for key in keys:
            code, shifted = self._keycode(key)
            shift = self._keycode("Shift_L")[0] if shifted else None
            if shift:
                xtest.fake_input(x, X.KeyPress, shift)
            xtest.fake_input(x, X.KeyPress, code)
            xtest.fake_input(x, X.KeyRelease, code)
            if shift:
                xtest.fake_input(x, X.KeyRelease, shift)
            x.sync()
            time.sleep(pause)
        if held_until:
            wait_for(*held_until)
        for code in reversed(held):
            xtest.fake_input(x, X.KeyRelease, code)
        x.sync()

    def type(self, text, pause=0.03):
        self.press(*list(text), pause=pause)

    def scan(self, code):
        """A code read by the barcode scanner, a keyboard to the program:
        its digits and Enter."""
        self.press(*list(code), "Return")

    def click(self, px, py, double=False, button=1):
        from Xlib import X
        from Xlib.ext import xtest
        x = self._xlib_display()
        self.assert_running()
        xtest.fake_input(x, X.MotionNotify, x=int(px), y=int(py))
        x.sync()
        time.sleep(0.05)
        for _ in range(2 if double else 1):
            xtest.fake_input(x, X.ButtonPress, button)
            x.sync()
            xtest.fake_input(x, X.ButtonRelease, button)
            x.sync()
            time.sleep(0.05)

    def drag(self, from_x, from_y, to_x, to_y, steps=8, button=1, held_until=None):
        """Presses a button at one point, moves the pointer to another in
        steps with the button held, and lets it go there: a border or a
        divider dragged by hand. A hand rests before letting go; held_until,
        when given, is what it waits for there (the dragged thing having
        followed the pointer), as (condition, what) for wait_for."""
        from Xlib import X
        from Xlib.ext import xtest
        x = self._xlib_display()
        self.assert_running()
        xtest.fake_input(x, X.MotionNotify, x=int(from_x), y=int(from_y))
        x.sync()
        time.sleep(0.05)
        xtest.fake_input(x, X.ButtonPress, button)
        x.sync()
        time.sleep(0.05)
        for step in range(1, steps + 1):
            xtest.fake_input(x, X.MotionNotify, x=int(from_x + (to_x - from_x) * step / steps),
                             y=int(from_y + (to_y - from_y) * step / steps))
            x.sync()
            time.sleep(0.03)
        try:
            if held_until:
                wait_for(*held_until)
        finally:
            xtest.fake_input(x, X.ButtonRelease, button)
            x.sync()
        time.sleep(0.05)

    def click_node(self, node, double=False):
        """Clicks the middle of what shows of a node: the part of it inside
        its parent (a key of a pane cut by the window's edge)."""
        left, top, width, height = self.extents(node)
        try:
            p_left, p_top, p_width, p_height = self.extents(node.parent)
            if p_width > 0 and p_height > 0:
                right, bottom = min(left + width, p_left + p_width), min(top + height, p_top + p_height)
                left, top = max(left, p_left), max(top, p_top)
                width, height = right - left, bottom - top
        except Exception:
            pass
        if width <= 0 or height <= 0:
            raise DeskError(f"{self.describe(node)} has no place on the screen")
        self.click(left + width // 2, top + height // 2, double=double)

    # --- the accessibility tree -------------------------------------------

    def application(self):
        desktop = self.atspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name and app.name.lower() == "varnex":
                return app
        return None

    def wait_application(self):
        return wait_for(self.application, "the register program on the accessibility bus")

    def role(self, node):
        """A node's role, asked of the program once: a node keeps its role
        while it lives (and a walk asks it of every node it passes)."""
        roles = self.__dict__.setdefault("_roles", {})
        role = roles.get(node)
        if role is None:
            role = roles[node] = node.getRoleName()
        return role

    def extents(self, node):
        box = node.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def describe(self, node):
        try:
            return f"{self.role(node)} {node.name!r}"
        except Exception:
            return "a vanished node"

    def value_text(self, node):
        """A node's value as text: its text, or its number."""
        try:
            text = node.queryText()
            return text.getText(0, -1)
        except NotImplementedError:
            pass
        try:
            return str(node.queryValue().currentValue)
        except NotImplementedError:
            return ""

    def characters(self, node):
        """How many characters a text field holds. A password field shows
        its length (one dot a character) but never its text."""
        return node.queryText().characterCount

    def has_state(self, node, state):
        """Whether a node is in an accessibility state ("focused", "read only")."""
        return node.getState().contains(getattr(self.atspi, "STATE_" + state.upper().replace(" ", "_")))

    # The rows of a list are read through its table (table_rows); only what
    # lives among its cells is looked for inside it. A walk that steps over
    # the lists on screen reads a few dozen nodes instead of every cell.
    LISTS = ("table", "tree table", "tree")
    IN_LISTS = ("table cell", "tree item", "list item", "table column header", "table row header",
                "column header", "row header", "text")

    def nodes(self, root=None, predicate=lambda node: True, showing_only=True, limit=20000, into_lists=True,
              first=False):
        """Nodes under root (the program) in tree order that satisfy predicate;
        without into_lists, none inside a list below root; with first, only
        the first of them (the walk ends there)."""
        root = root or self.wait_application()
        root.clearCache()
        found, stack, seen = [], [root], 0
        states = self.atspi
        while stack and seen < limit:
            node = stack.pop()
            seen += 1
            if node is None:
                continue
            try:
                if showing_only and node is not root:
                    state = node.getState()
                    if not state.contains(states.STATE_SHOWING):
                        continue
                if predicate(node):
                    found.append(node)
                    if first:
                        break
                if not into_lists and node is not root and self.role(node) in self.LISTS:
                    continue
                stack.extend(reversed([node.getChildAtIndex(i) for i in range(node.childCount)]))
            except Exception:
                continue
        return found

    def node_at(self, x, y, root):
        """The deepest node under root drawn at a point of the screen. Only
        showing nodes count, and of siblings that overlap the later one is
        drawn on top (a frame behind another holds the point too, and the
        accessibility interface's own hit test may answer with it)."""
        root.clearCache()  # a frame just opened may still be cached as hidden
        node = root
        while True:
            for i in reversed(range(node.childCount)):
                child = node.getChildAtIndex(i)
                if child is None or not self.has_state(child, "showing"):
                    continue
                left, top, width, height = self.extents(child)
                if left <= x < left + width and top <= y < top + height:
                    node = child
                    break
            else:
                return node

    def find(self, role=None, name=None, root=None, name_part=None, first=False):
        def match(node):
            if role and self.role(node) != role:
                return False
            if name is not None and node.name != name:
                return False
            if name_part is not None and name_part not in (node.name or ""):
                return False
            return True
        return self.nodes(root, match, into_lists=role is None or role in self.IN_LISTS, first=first)

    def wait_node(self, role=None, name=None, root=None, name_part=None, seconds=None):
        self.assert_running()
        return wait_for(lambda: (self.find(role, name, root, name_part, first=True) or [None])[0],
                        f"{role or 'a node'} named {name or name_part!r} on screen", seconds)

    def lasting_node(self, role):
        """A node that lasts as long as the main window (its menu bar, its
        frames' area): found once and read again while it still shows, not
        looked for over the whole screen at every look. A program started
        again gives new ones."""
        cache = self.__dict__.setdefault("_lasting", {})
        node = cache.get(role)
        if node is not None:
            try:
                if self.role(node) == role and self.showing(node):
                    return node
            except Exception:  # the program that gave it has ended
                pass
        node = cache[role] = self.wait_node(role=role)
        return node

    def showing(self, node):
        """The node is on screen now (inside its window and its list's view)."""
        return node.getState().contains(self.atspi.STATE_SHOWING)

    def table_rows(self, table):
        """Every row of a list (the rows scrolled out of view too): its cells' texts."""
        view = table.queryTable()
        rows = []
        for r in range(view.nRows):
            cells = [view.getAccessibleAt(r, c) for c in range(view.nColumns)]
            rows.append([(cell.name if cell is not None else "").strip() for cell in cells])
        return rows

    def popup_menus(self):
        """The menus open on the screen, outermost first. A menu hangs from
        the program (a menu of its own), from a window or from the menu bar's
        item that opened it: only those are walked, not every window's
        contents."""
        app = self.wait_application()
        app.clearCache()
        menus = []
        showing = self.atspi.STATE_SHOWING

        def walk(node, depth):
            for i in range(node.childCount):
                try:
                    child = node.getChildAtIndex(i)
                    if child is None or not child.getState().contains(showing):
                        continue
                    role = self.role(child)
                    if role == "popup menu":
                        menus.append(child)
                    if role in ("popup menu", "menu bar", "menu item", "frame", "window", "dialog") and depth < 8:
                        walk(child, depth + 1)
                except Exception:
                    continue
        walk(app, 0)
        return menus

    def wait_popup_menu(self):
        """The menu that opened last (the innermost of a menu and its submenus)."""
        return wait_for(lambda: (self.popup_menus() or [None])[-1], "a menu to open")

    def wait_menus_closed(self, what="the menu to close"):
        wait_for(lambda: not self.popup_menus(), what)

    def caught_up(self):
        """The program has taken every key and click sent before, with any
        box they bring up: a menu of its menu bar, opened by a click sent
        after them, opens only once they are taken (the program takes its
        input in turn), and Escape closes it again. A box standing then
        keeps the click from the window. Gives the texts of the boxes up
        (none when all is well)."""
        item = self.lasting_node("menu bar").getChildAtIndex(0)
        self.click_node(item)
        wait_for(lambda: self.popup_menus() or self.alerts(),
                 lambda: f"a menu of the menu bar to open, or a box (in front: {self.front_title()!r})")
        if not self.alerts():
            self.press("Escape")
            wait_for(lambda: not self.popup_menus() or self.alerts(), "the menu to close")
        return self.alerts()

    def window_manager_caught_up(self):
        """The window manager has taken every event sent before: it answers
        a request for a window's frame extents (a window of the desk's own,
        never shown) in turn after them."""
        from Xlib import X
        from Xlib.protocol import event
        x = self._xlib_display()
        root = x.screen().root
        probe = self.__dict__.get("_probe")
        if probe is None:
            probe = self._probe = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        extents = x.intern_atom("_NET_FRAME_EXTENTS")
        probe.delete_property(extents)
        request = event.ClientMessage(window=probe, client_type=x.intern_atom("_NET_REQUEST_FRAME_EXTENTS"),
                                      data=(32, [0] * 5))
        root.send_event(request, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        x.sync()
        wait_for(lambda: probe.get_full_property(extents, X.AnyPropertyType) is not None,
                 "the window manager to answer")

    def locks_on(self, path):
        """The locks any process holds on a file now (lines of /proc/locks
        naming its inode): a register's hold on a table shows there."""
        status = os.stat(path)
        inode = f"{os.major(status.st_dev):02x}:{os.minor(status.st_dev):02x}:{status.st_ino}"
        with open("/proc/locks") as locks:
            return [line.strip() for line in locks if inode in line.split()]

    def choose_menu(self, *items):
        """Opens the menu bar's menu items[0] and chooses the items after it in turn."""
        bar = self.lasting_node("menu bar")
        self.click_node(self.wait_node(role="menu item", name=items[0], root=bar))
        for item in items[1:]:
            self.touch(None, role="menu item", name_part=item, root=self.wait_popup_menu())

    def touch(self, name, role="push button", root=None, double=False, name_part=None):
        node = self.wait_node(role, name, root, name_part=name_part)
        self.click_node(node, double=double)
        return node

    # --- message boxes, tables and file dialogs ---------------------------

    def message_boxes(self):
        """The message boxes on screen. Each is a window of its own: a child
        of the program's node, looked for there and not inside every window."""
        app = self.application()
        if app is None:
            return []
        app.clearCache()
        boxes = []
        for i in range(app.childCount):
            try:
                child = app.getChildAtIndex(i)
                if child is not None and self.role(child) == "alert" and self.showing(child):
                    boxes.append(child)
            except Exception:  # the box went while it was read
                continue
        return boxes

    def alerts(self):
        """The texts of the message boxes on screen, in tree order (none
        once the program has left the accessibility bus)."""
        texts = []
        for box in self.message_boxes():
            labels = [n.name for n in self.find(role="label", root=box) if n.name]
            texts.append("\n".join(labels))
        return texts

    def wait_alert(self, text_part, seconds=None):
        """The message box whose text holds text_part, once it is shown."""
        self.assert_running()
        def shown():
            for box in self.message_boxes():
                if any(text_part in (n.name or "") for n in self.find(role="label", root=box)):
                    return box
            return None
        return wait_for(shown, lambda: f"a message box saying {text_part!r} (boxes: {self.alerts()})", seconds)

    def start_with_one_box(self, text_part, shot):
        """Starts the program, whose start shows one message box saying
        text_part: waited for, shot, and given back with its text. Any
        other box up then fails."""
        self.start_register()
        box = self.wait_alert(text_part)
        self.screenshot(shot)
        told = self.alerts()
        if len(told) != 1:
            raise DeskError(f"one box expected at the start: {told}")
        return box, told[0]

    def answer(self, text_part, button):
        """Presses a button of the message box that says text_part; waits
        until that box has gone."""
        box = self.wait_alert(text_part)
        self.touch(button, root=box)
        wait_for(lambda: not any(text_part in text for text in self.alerts()),
                 f"the message box saying {text_part!r} to close")

    def answer_with_enter(self, box):
        """A box answered as a clerk answers it, with Enter: its OK has the
        focus and takes the key; waits until no box is up."""
        ok = self.wait_node(role="push button", name="OK", root=box)
        wait_for(lambda: self.has_state(ok, "focused"), "the box's OK to take the keys")
        self.press("Return")
        wait_for(lambda: not self.alerts(), lambda: f"the box to close (boxes: {self.alerts()})")

    def table_rows(self, table_node):
        """The texts of a table's cells, row by row."""
        table = table_node.queryTable()
        rows = []
        for r in range(table.nRows):
            cells = [table.getAccessibleAt(r, c) for c in range(table.nColumns)]
            rows.append([(cell.name if cell is not None else "") for cell in cells])
        return rows

    def choose_file(self, title_part, path):
        """Types a whole path into the file name field of the file dialog
        titled with title_part and accepts it."""
        self.wait_front(title_part)
        dialog = self.wait_node(role="dialog", name_part=title_part)
        field = self.wait_node(role="text", name="ファイル名:", root=dialog)
        self.click_node(field)
        self.press("a", modifiers=["Control_L"])
        # A path of tens of characters, typed as a manager pastes it: the
        # field takes the keys in their order whatever their pace, and the
        # check below reads back what it holds.
        self.type(path, pause=0.002)
        wait_for(lambda: self.value_text(field) == path,
                 f"the file name field to hold {path!r} (it holds {self.value_text(field)!r})")
        self.press("Return")
        wait_for(lambda: not self.find(role="dialog", name_part=title_part), f"the dialog {title_part!r} to close")

    # --- what the clerk sees ----------------------------------------------

    def ink_runs(self, left, top, width, height):
        """The runs of drawn pixel columns in a box of the screen, left to
        right, as (x, width): a column is drawn where a pixel of it stands
        out from the box's ground (its commonest colour). A text's glyphs
        apart from each other give a run each; an ellipsis gives three
        narrow ones."""
        from Xlib import X
        root = self._xlib_display().screen().root
        image = root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
        light = [(data[i] + data[i + 1] + data[i + 2]) // 3 for i in range(0, width * height * 4, 4)]
        ground = max(set(light), key=light.count)
        drawn = [any(abs(light[y * width + x] - ground) > 96 for y in range(height)) for x in range(width)]
        runs, start = [], None
        for x, ink in enumerate(drawn + [False]):
            if ink and start is None:
                start = x
            elif not ink and start is not None:
                runs.append((left + start, x - start))
                start = None
        return runs

    def ellipsis_drawn(self, node):
        """Whether a cell's text is drawn cut, with an ellipsis: three dots
        side by side (a colon's dots stand one above the other)."""
        runs = self.ink_runs(*self.extents(node))
        return any(all(w <= 2 for _, w in runs[i:i + 3]) and runs[i + 2][0] - runs[i][0] <= 10
                   for i in range(len(runs) - 2))

    def screenshot(self, label):
        """The whole screen as it is now, into the output folder."""
        from Xlib import X
        x = self._xlib_display()
        root = x.screen().root
        image = root.get_image(0, 0, self.width, self.height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
        rgb = bytearray(self.width * self.height * 3)
        rgb[0::3] = data[2::4]
        rgb[1::3] = data[1::4]
        rgb[2::3] = data[0::4]
        self.shot_number += 1
        safe = "".join(c if c.isalnum() or c in "-_" else "_" for c in label)
        path = os.path.join(self.output_dir, f"{self.shot_number:02d}-{safe}.png")
        _write_png(path, self.width, self.height, bytes(rgb))
        return path
