#!/usr/bin/env python3
"""The register's window and its "SA" device, on the real program.

The shop starts for the first time under the window manager: the main
window's frame, its title bar included, lies on the screen at the size the
settings give (640 x 480 outside), and the sign-on dialog keeps the size
its fields need. The department picker of the 登録 menu opens over the window with its
own title bar on the screen. The window's place is kept across a restart.
(That the department pane draws no key cut at the first start's size is the
shell's tests' to check; its screenshot is here.)

The "SA" device is played on a pseudo-terminal, the register's "SA Port"
(tests/peers/sa_device_peer.py), with "Prn SA" on: a sale's end sends the
device the sale's frames and then its receipt, line by line, in order.

The operation manual: ヘルプ → 操作マニュアル and the tool bar's マニュアル
hand the manual the build made beside the program to the desktop's opener
(a script on the program's PATH that notes what it was given), and an
opener that fails is told in a box.

    devices.py
"""

import os
import re
import shutil
import sys
import tempfile
import traceback

from clerk_desk import DeskError, Desk, wait_for
from clerk_day import Clerk, MKDEMO, OUTPUT, PROGRAM, PROJECT, figure, sale_ended
from sa_device_peer import SaDevice

FIRST_START_SIZE = (640, 480)


def profile_path(desk):
    return os.path.join(desk.env["XDG_CONFIG_HOME"], "varnex", "varnex.ini")


def add_settings(desk, values):
    """Puts the lines of values first in the profile's section "Settings"."""
    profile = profile_path(desk)
    text = open(profile, encoding="utf-8").read()
    with open(profile, "w", encoding="utf-8") as out:
        out.write(text.replace("[Settings]\n", "[Settings]\n" + values, 1))


def set_up_the_device(desk, device):
    add_settings(desk, f'"Use SA"=int:1\n"Prn SA"=int:1\n"SA Port"="{device.path}"\n')


class StubOpener:
    """The desktop's opener (xdg-open) as a script first on the program's
    PATH: it notes each document it is handed, one a line, and fails while
    the file "fail" lies beside it."""

    def __init__(self, folder, desk):
        self.folder = os.path.join(folder, "opener")
        os.makedirs(self.folder)
        self.noted = os.path.join(self.folder, "opened")
        script = os.path.join(self.folder, "xdg-open")
        with open(script, "w") as out:
            out.write(f'#!/bin/sh\nprintf \'%s\\n\' "$@" >> "{self.noted}"\n'
                      f'[ -e "{self.folder}/fail" ] && exit 3\nexit 0\n')
        os.chmod(script, 0o755)
        desk.env["PATH"] = self.folder + os.pathsep + desk.env.get("PATH", "/usr/bin:/bin")

    def opened(self):
        try:
            return open(self.noted, encoding="utf-8").read().splitlines()
        except FileNotFoundError:
            return []

    def fail(self, failing):
        flag = os.path.join(self.folder, "fail")
        if failing:
            open(flag, "w").close()
        elif os.path.exists(flag):
            os.remove(flag)


def stored_rectangle(desk):
    text = open(profile_path(desk), encoding="utf-8", errors="surrogateescape").read()
    found = {}
    for key in ("LeftPt", "TopPt", "RightPt", "BottomPt"):
        match = re.search(rf'^"{key}"=int:(-?\d+)$', text, flags=re.M)
        found[key] = int(match.group(1)) if match else None
    return found


def main_window(title):
    return title == "Varnex" or title.startswith("Varnex - [")


def outer_frame(desk, matches):
    """The outer frame (left, top, width, height) of the managed window
    whose title matches: its client area widened by the frame extents the
    window manager gives it."""
    from Xlib import X
    x = desk._xlib_display()
    extents_atom = x.intern_atom("_NET_FRAME_EXTENTS")
    for wid, title, (left, top, width, height) in reversed(desk.windows()):
        if not matches(title):
            continue
        window = x.create_resource_object("window", wid)
        extents = window.get_full_property(extents_atom, X.AnyPropertyType)
        if extents is None:
            return None
        e_left, e_right, e_top, e_bottom = extents.value
        return left - e_left, top - e_top, width + e_left + e_right, height + e_top + e_bottom
    return None


def expect_frame_on_screen(desk, matches, what, size=None):
    """The frame of the window whose title matches lies whole on the screen
    (its title bar reachable), at the given outer size when one is given."""
    def placed():
        frame = outer_frame(desk, matches)
        if not frame:
            return None
        left, top, width, height = frame
        if left < 0 or top < 0 or left + width > desk.width or top + height > desk.height:
            return None
        if size and (width, height) != size:
            return None
        return frame
    return wait_for(placed, lambda: f"the frame of {what} whole on the screen"
                                    f"{' at ' + str(size) if size else ''} (it is {outer_frame(desk, matches)}; "
                                    f"windows: {desk.windows()})")


def maximised(desk, matches):
    """Whether the window manager holds the window whose title matches
    maximised both ways (_NET_WM_STATE)."""
    x = desk._xlib_display()
    state = x.intern_atom("_NET_WM_STATE")
    wanted = {x.intern_atom("_NET_WM_STATE_MAXIMIZED_VERT"), x.intern_atom("_NET_WM_STATE_MAXIMIZED_HORZ")}
    from Xlib import X
    for wid, title, _ in reversed(desk.windows()):
        if matches(title):
            value = x.create_resource_object("window", wid).get_full_property(state, X.AnyPropertyType)
            return value is not None and wanted <= set(value.value)
    return False


def click_maximise_button(desk, matches):
    """Clicks the maximise (or restore) button of the window's title bar:
    openbox's theme puts iconify, maximise and close at the right end of the
    title bar, the maximise button's middle 27 pixels left of the frame's
    right edge, halfway down the title bar."""
    left, top, width, height = outer_frame(desk, matches)
    desk.click(left + width - 27, top + 9)


def frame_bytes(command, data=b""):
    return bytes([0x02, command, 0, 0, 0]) + data


def devices(clerk, device, opener):
    desk = clerk.desk
    placed = {}

    def first_start():
        clerk.expect_front("責任者選択")
        placed["first"] = expect_frame_on_screen(desk, main_window, "the main window", FIRST_START_SIZE)
        # The sign-on dialog keeps the size its fields need: its last button whole.
        expect_frame_on_screen(desk, lambda t: "責任者選択" in t, "the sign-on dialog")
        dialog = [g for _, t, g in desk.windows() if "責任者選択" in t][-1]
        button = desk.extents(desk.wait_node(role="push button", name_part="終了"))
        if button[1] + button[3] > dialog[1] + dialog[3] or button[3] <= 0:
            raise DeskError(f"the sign-on dialog {dialog} cuts its button 終了 {button}")
        clerk.sign_on("6284")
        clerk.expect_front("Varnex - [登録")
        frame = expect_frame_on_screen(desk, main_window, "the main window", FIRST_START_SIZE)
        if frame != placed["first"]:
            raise DeskError(f"the window moved at the sign-on: {placed['first']} then {frame}")
        clerk.expect_totals(0, 0)
    clerk.step("first start under the window manager: the frame, title bar included, is on the screen at 640 x 480",
               first_start)

    def sale_reaches_the_device():
        before = len(device.sent())
        desk.type("1000")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        clerk.expect_totals(1, 1080)
        desk.press("Return")
        wait_for(lambda: sale_ended(clerk), lambda: f"the sale to end (totals: {clerk.totals()})")
        feed = frame_bytes(0xC1, b"3A0")
        sent = wait_for(lambda: (s := device.sent()[before:]) and feed in s and s,
                        lambda: f"the receipt's end at the device (it was sent {device.sent()[before:]})")
        if frame_bytes(0xC9, b"0") not in sent:
            raise DeskError(f"the sale's end was not sent: {sent}")
        # From the sale's end: the next sale's opening, the display, then
        # the receipt's lines up to its form feed, in that order.
        sent = sent[sent.index(frame_bytes(0xC9, b"0")):]
        end = sent.index(feed)
        commands = [f[1] for f in sent[:end + 1]]
        if commands[:3] != [0xC9, 0xC3, 0xC0] or set(commands[3:]) != {0xC1}:
            raise DeskError(f"the frames are out of order: {sent[:end + 1]}")
        lines = [f[8:] for f in sent[:end] if f[:8] == frame_bytes(0xC1, b"100")]
        text = b"\n".join(lines)
        # The item's line, and the total in double width (each character
        # after the device's 0xFE).
        if b"1,000" not in text or b"".join(b"\xfe" + bytes([c]) for c in b"1,080") not in text:
            raise DeskError(f"the receipt's item and total did not reach the device: {text!r}")
        if any(f[1] == 0xC1 and f[5:8] not in (b"100", b"310", b"3A0") for f in sent[:end + 1]
               if f != frame_bytes(0xC1, b"400")):
            raise DeskError(f"a print frame of another kind: {sent}")
    clerk.step("ring 1000 on 青果 and pay: the SA device is sent the sale's frames, then the receipt line by line",
               sale_reaches_the_device)

    def picker_on_screen():
        desk.type("500")
        clerk.press_key_text(clerk.keyboard_key_of("精肉"))
        clerk.expect_totals(1, 540)
        desk.choose_menu("登録(R)", "部門一覧選択")
        clerk.expect_front("部門一覧選択")
        expect_frame_on_screen(desk, lambda t: "部門一覧選択" in t, "the department picker")
        desk.screenshot("department picker")
        desk.press("F10")
        wait_for(lambda: "部門一覧選択" not in desk.front_title(), "the picker to close")
        # Back at the screen the picker was opened from, where the sale is paid.
        clerk.expect_front("Varnex - [登録２]")
        clerk.expect_totals(1, 540)
        desk.screenshot("the picker closed: back at the sale")
        desk.press("Return")
        wait_for(lambda: sale_ended(clerk), lambda: f"the sale to end (totals: {clerk.totals()})")
    clerk.step("the 登録 menu's department picker opens with its title bar on the screen", picker_on_screen)

    def manual_opens():
        shipped = os.path.realpath(os.path.join(os.path.dirname(PROGRAM), "hlp", "Varnex.pdf"))
        if not os.path.isfile(shipped) or os.path.getsize(shipped) < 10000:
            raise DeskError(f"no manual beside the program: {shipped}")
        desk.choose_menu("ヘルプ(H)", "操作マニュアル")
        wait_for(lambda: opener.opened() == [shipped],
                 lambda: f"the opener handed {shipped} (it was handed {opener.opened()})")
        clerk.expect_front("Varnex - [登録")
        desk.screenshot("the manual opened from the help menu")
        desk.touch("マニュアル")
        wait_for(lambda: opener.opened() == [shipped, shipped],
                 lambda: f"the tool bar's マニュアル to hand {shipped} (it was handed {opener.opened()})")
        if desk.alerts():
            raise DeskError(f"opening the manual showed {desk.alerts()}")
        desk.screenshot("the manual opened from the tool bar")
        # The desktop finds nothing to show it with: the box says so.
        opener.fail(True)
        desk.touch("マニュアル")
        desk.wait_alert("操作マニュアルを開くことができません")
        desk.screenshot("the manual cannot be opened")
        desk.answer("操作マニュアルを開くことができません", "OK")
        opener.fail(False)
        clerk.expect_front("Varnex - [登録")
    clerk.step("ヘルプ → 操作マニュアル and the tool bar's マニュアル open the manual beside the program; "
               "an opener that fails says so in a box", manual_opens)

    def kept_across_a_restart():
        desk.choose_menu("ファイル(F)", "アプリケーションの終了")
        process = desk.app_process
        wait_for(lambda: process.poll() is not None or desk.alerts(), "the program to end")
        if process.poll() is None:
            raise DeskError(f"quitting showed {desk.alerts()}")
        left, top, width, height = placed["first"]
        stored = stored_rectangle(desk)
        if stored != {"LeftPt": left, "TopPt": top, "RightPt": left + width, "BottomPt": top + height}:
            raise DeskError(f"the stored rectangle {stored} is not the frame {placed['first']}")
        desk.start_register()
        clerk.expect_front("責任者選択")
        again = expect_frame_on_screen(desk, main_window, "the main window", FIRST_START_SIZE)
        if again != placed["first"]:
            raise DeskError(f"the window came back at {again}, not at {placed['first']}")
        clerk.sign_on("6284")
        clerk.expect_front("Varnex - [登録")
    clerk.step("end and start again: the frame is stored whole and comes back to the same place",
               kept_across_a_restart)

    def sale_list():
        node, _ = clerk.list_on_screen()
        while desk.role(node) not in ("tree", "tree table", "table") and node.parent is not None:
            node = node.parent
        return node

    def list_beside_pane():
        """The sale list as wide as its columns want (608 pixels), or all
        the window leaves beside the department pane's least width (170),
        the pane starting where the list ends."""
        box = desk.extents(sale_list())
        pane = max((n for n in desk.find(role="push button") if n.name == "青果"), key=lambda n: desk.extents(n)[0])
        window = outer_frame(desk, main_window)
        return box[2] >= min(600, window[2] - 170 - 40) and desk.extents(pane)[0] >= box[0] + box[2]

    def list_whole_after_maximise_picker_restore():
        click_maximise_button(desk, main_window)
        wait_for(lambda: maximised(desk, main_window) and
                 outer_frame(desk, main_window)[2:] == (desk.width, desk.height),
                 lambda: f"the window maximised by its title bar's button (it is {outer_frame(desk, main_window)})")
        wait_for(lambda: desk.extents(desk.wait_node(role="frame"))[2] >= desk.width - 10 and list_beside_pane(),
                 lambda: f"the register laid out on the whole screen, the list {desk.extents(sale_list())} its width")
        desk.screenshot("maximised")
        desk.press("F6", modifiers=["Control_L"])  # 部門一覧選択
        clerk.expect_front("部門一覧選択")
        desk.press("F10")
        wait_for(lambda: "部門一覧選択" not in desk.front_title(), "the picker to close")
        clerk.expect_front("Varnex - [登録")
        desk.screenshot("maximised: the picker closed")
        click_maximise_button(desk, main_window)  # the same button restores it
        wait_for(lambda: not maximised(desk, main_window) and outer_frame(desk, main_window) == placed["first"],
                 lambda: f"the window restored to {placed['first']} (it is {outer_frame(desk, main_window)})")
        wait_for(list_beside_pane, lambda: f"the list {desk.extents(sale_list())} its width beside the pane")
        rung_keys = ((1234, "青果"), (5678, "精肉"), (900, "食品"))
        for n, (amount, department) in enumerate(rung_keys, 1):
            desk.type(str(amount))
            clerk.press_key_text(clerk.keyboard_key_of(department))
            wait_for(lambda: (clerk.totals() or {}).get("買上点数") == n,
                     lambda: f"{n} items in the totals pane (it shows {clerk.totals()})")
        # The sale read back through the accessibility interface: the list
        # has its width beside the department pane, and every cell of every
        # row (brought into view by the wheel) is drawn whole, none cut to
        # an ellipsis.
        table_node = sale_list()
        table = table_node.queryTable()
        box = desk.extents(table_node)
        if not list_beside_pane():
            raise DeskError(f"the sale list is squeezed to {box} in a window {outer_frame(desk, main_window)}")
        headers = [table.getColumnHeader(c) for c in range(table.nColumns)]
        for header in headers:
            if header is None or desk.ellipsis_drawn(header):
                raise DeskError(f"a heading of the list is missing or cut: {header and header.name!r}")
        rows = [r for r in range(table.nRows)
                if (table.getAccessibleAt(r, 0).name or "").strip() in [d for _, d in rung_keys]]
        rung = []
        for r in reversed(rows):
            cells = [table.getAccessibleAt(r, c) for c in range(4)]

            def whole_in_view():
                top, height = desk.extents(cells[0])[1], desk.extents(cells[0])[3]
                return desk.showing(cells[0]) and box[1] < top and top + height <= box[1] + box[3]
            for _ in range(table.nRows):
                if whole_in_view():
                    break
                # A notch of the wheel towards the list's start: the row
                # moves down, unless the list is at its start already.
                top = desk.extents(cells[0])[1]
                desk.click(box[0] + box[2] // 2, box[1] + box[3] // 2, button=4)
                try:
                    wait_for(lambda: desk.extents(cells[0])[1] != top, f"row {r} to move with the wheel", 10)
                except DeskError:
                    break
            if not whole_in_view():
                raise DeskError(f"row {r} of the sale does not come into view")
            for cell in cells:
                c_left, _, c_width, _ = desk.extents(cell)
                if c_left + c_width > box[0] + box[2] or desk.ellipsis_drawn(cell):
                    raise DeskError(f"the cell {cell.name!r} of row {r} is cut: {desk.extents(cell)}, the list {box}")
            rung.insert(0, [(cells[0].name or "").strip()] + [figure(cell.name) for cell in cells[1:]])
        if rung != [[d, 1, a, a] for a, d in rung_keys]:
            raise DeskError(f"the sale's rows read back {rung}")
        desk.screenshot("restored: the sale's columns whole")
        desk.press("Return")
        wait_for(lambda: sale_ended(clerk), lambda: f"the sale to end (totals: {clerk.totals()})")
    clerk.step("maximise by the title bar's button, Ctrl+F6 and F10 in the picker, restore by the button: "
               "the sale list keeps its width, every column of a sale whole", list_whole_after_maximise_picker_restore)

    def rows_with_the_tool_bar():
        clerk.expect_rows_in_view(6)
        clerk.expect_panel_reaches_every_key()
        desk.screenshot("a 10-line sale at 640 x 480 with the tool bar: 6 rows and more in view")
        desk.press("Return")
        wait_for(lambda: sale_ended(clerk), lambda: f"the sale to end (totals: {clerk.totals()})")
    clerk.step("at 640 x 480 with the tool bar a 10-line sale: the list shows 6 whole rows and more, "
               "the touch panel a row of keys whole", rows_with_the_tool_bar)


def main(argv):
    os.makedirs(OUTPUT, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="varnex-devices-")
    device = None
    try:
        device = SaDevice(folder)
        with Desk(PROGRAM, MKDEMO, PROJECT, OUTPUT) as desk:
            desk.make_demo_shop()
            set_up_the_device(desk, device)
            add_settings(desk, '"IsToolBar"=int:1\n')  # the tool bar's マニュアル
            opener = StubOpener(folder, desk)
            desk.start_register()
            clerk = Clerk(desk)
            try:
                devices(clerk, device, opener)
            except Exception:
                traceback.print_exc()
                print(f"the SA device was sent, last: {device.sent()[-30:]!r}")
                print(f"screenshots and logs: {OUTPUT}")
                return 1
    finally:
        if device is not None:
            device.close()
        shutil.rmtree(folder, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
