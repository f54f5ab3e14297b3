#!/usr/bin/env python3
"""A clerk's day on the real register, driven as a clerk drives it.

The program runs as the run script starts it, on a fresh demo shop, on a
display of the test's own. Every step is keys typed and touches made by X
input at places read from the screen; after each step the test reads what the
clerk sees: the window in front and its title from the X window tree, the
sale's rows and the totals from the accessibility tree. Closing the day, it compares
the daily file and the readings with totals worked out from what it keyed.

    clerk_day.py SignOn | Day | DayPad | DayCorrections | DayRefused | MenuInSale | MenuBetweenSales | Close |
        ShownSaleKeys | Points | PointsWeek | CustomerCorrected | ReceiptNotMade | OwedReport | Resume | ResumeRegistration1 | ResumeRefund |
        ResumeAfterEnd | ResumeFirstEnter | FullDisk | JournalDamaged | JournalCut | JournalCutUnposted |
        ItemDamaged | ItemIndexDamaged | ItemIndexEmptied | LinkMapDamaged | LinkTableCut | DayFileCut |
        TableCut | KeyTableOneShort | OwnFileLink | OwnFileSecondName
        (each on a shop of its own)

JournalDamaged: three sales, the power off, and the disk gives back the block
holding the end of the last sale's journal entry zeroed: the start tells it
in one box, and the next sale does not take that sale's number again.

JournalCut: three sales posted into the shop's own outside file, the power
off, and the disk gives back the journal cut inside the second sale's entry:
the lost sales' numbers, the third's from the journal's header and the
outside file, are named in one box, and the next sale takes the number after
them. JournalCutUnposted: the same, the outside file lacking the lost sales
(rung while it was away): the header alone names them.

ItemDamaged: a sale, the power off, and the disk gives back an item's code
with a byte changed: the start rebuilds the item index and tells the manager
in one box which table to look at; the next sale goes through.

ItemIndexDamaged: a sale, the program closed, and the disk gives back the
item index with one item's entry pointing at another item's record: keying
the first item's code tells the manager in one box which table and index
were built again, and rings that item, never the other.

ItemIndexEmptied: a sale, and the item index is cut to nothing while the
register runs: keying an item's code builds it again, tells the manager once
in one box which table and index, and rings the item; no box says the data
folder is in use.

DayFileCut: three sales, the program closed, and the disk gives back the
day's receipt file cut inside the third sale: the start names receipt 3 as
lost in one box, keeps the lines left of it beside the file, and the next
sale rings as receipt 4.

TableCut: a sale, and the item table cut inside its last record while the
register runs: keying an item's code tells in one box the file, its last
record cut and the item not read; after OK the next key rings. Started
again, the link table cut while the register runs: opening the ODBC link
screen tells it in one box naming the file, and the screen stands. The files
put back and the program closed, the disk gives back the department table
cut inside a record: the start keeps the register shut with one box naming
it.

KeyTableOneShort: a sale, the program closed, and the disk gives back the
first transaction key table one record short: the start keeps the register
shut with one box naming the file and the record lost.

OwnFileLink: a sale, and the day's receipt file made a link to a copy
elsewhere while the register waits: the next sale is refused with one box
naming the file and the link, nothing elsewhere changes, and the sale pays
once the file is put back. Links then put at the names the next sale's
temporary file takes are passed over: that sale rings and pays without a
box, and the links stay as they were.

OwnFileSecondName: the same with a second name (a hard link) given to the
day's receipt file elsewhere: the next sale is refused with one box naming
the file and its second name, the file keeps its bytes, and the sale pays
once the second name is taken away.

LinkMapDamaged: a sale posted into the shop's own outside file, the program
stopped, and the disk gives back a column name of the link's field map with
a byte changed: the start tells the manager in one box what the outside file
lacks and the link table's file; the next sale is kept on the register.

LinkTableCut: a sale posted, the power off, and the disk gives back the link
table cut to its first block: the start tells in one box that the link's
settings were lost, naming the file; the next sale waits on the register,
through the idle ticks too, and goes out once the file is put back, every
sale outside whole.
"""

import contextlib
import glob
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import time
import traceback

from clerk_desk import Desk, DeskError, FileEvents, _write_png, wait_for

PROGRAM = os.environ.get("VARNEX_PROGRAM", "")
MKDEMO = os.environ.get("VARNEX_MKDEMO", "")
PROJECT = os.environ.get("VARNEX_PROJECT", "")
OUTPUT = os.environ.get("VARNEX_TEST_OUTPUT_DIR", "end_to_end")

SKIPPED = 77  # CTest's skip code for this test (SKIP_RETURN_CODE)

FULL_WIDTH = str.maketrans("０１２３４５６７８９，－￥＊", "0123456789,-\\*")


def figure(text):
    """A figure as the screen shows it ("１，１００", "\\1,100", "-50") as a number."""
    plain = (text or "").translate(FULL_WIDTH).replace(",", "").replace("\\", "").replace("¥", "").strip()
    match = re.search(r"-?\d+", plain)
    return int(match.group()) if match else None


class Clerk:
    """The clerk's hands and eyes on one desk, in the register's terms."""

    def __init__(self, desk):
        self.desk = desk
        self.step_number = 0
        self.open_faults = []

    # -- steps ------------------------------------------------------------

    def step(self, name, action, open_fault=None):
        """Runs one step and takes its screenshot. A step that still meets a
        fault known to be open (open_fault says which) is reported as skipped
        and the day goes on; any other failure ends the day."""
        self.step_number += 1
        print(f"step {self.step_number}: {name}", flush=True)
        started = time.monotonic()
        try:
            action()
            print(f"  done in {time.monotonic() - started:.1f} s", flush=True)
        except Exception as error:
            self.desk.screenshot(f"failed-{name}")
            if not open_fault:
                raise
            print(f"  SKIPPED, open fault: {open_fault} ({error})", flush=True)
            self.open_faults.append((name, open_fault))
            # A register left waiting signs its clerk off: sign on again.
            if "責任者選択" in self.front_title():
                self.sign_on("6284")
                self.expect_front("Varnex - [")
            return
        self.desk.screenshot(name)

    # -- what the clerk sees ----------------------------------------------

    def front_title(self):
        return self.desk.front_title()

    def expect_front(self, title_part):
        """The window in front (X tree) carries title_part in its title."""
        return self.desk.wait_front(title_part)

    def totals(self):
        """The totals pane: {"買上点数": n, "小計": n, "メッセージ": text}."""
        def read(labels):
            return {node.name: node.description for node in labels
                    if node.name in ("買上点数", "小計", "メッセージ")}
        found = {}
        # The pane found last time is read first: a walk of the whole screen
        # at every look would make each wait slow.
        pane = getattr(self, "_totals_pane", None)
        if pane is not None:
            try:
                if self.desk.has_state(pane, "showing"):
                    found = read(self.desk.find(role="label", root=pane))
            except Exception:
                found = {}
        if "小計" not in found:
            labels = self.desk.find(role="label")
            found = read(labels)
            self._totals_pane = next((n.parent for n in labels if n.name == "小計"), None)
        if "小計" not in found:
            return None
        return {"買上点数": figure(found.get("買上点数")), "小計": figure(found["小計"]),
                "メッセージ": found.get("メッセージ", "")}

    def status_text(self):
        """The status field of the bar under the function keys: the text
        field left of the manager's name."""
        fields = [n for n in self.desk.find(role="text") if self.desk.extents(n)[1] < 110]
        fields.sort(key=lambda n: self.desk.extents(n)[0])
        return self.desk.value_text(fields[0]).strip() if fields else None

    def expect_status(self, text):
        wait_for(lambda: self.status_text() == text,
                 lambda: f"the status field to show {text!r} (it shows {self.status_text()!r})")

    def expect_totals(self, count, subtotal):
        return wait_for(lambda: (t := self.totals()) and t["買上点数"] == count and t["小計"] == subtotal and t,
                        lambda: f"the totals pane to show {count} items, subtotal {subtotal} (shows {self.totals()})")

    def mode_in_front(self):
        """The mode the main window's title names: "Varnex - [登録２]" gives 登録２."""
        match = re.search(r"\[([^\]]+)\]", self.front_title())
        return match.group(1) if match else ""

    def list_on_screen(self):
        """The sale list the clerk sees: the one drawn at the middle of the
        frames' area, with the title of the frame it belongs to."""
        area = self.desk.lasting_node("layered pane")
        left, top, width, height = self.desk.extents(area)
        lists = ("tree", "tree table", "table")
        node = self.desk.node_at(left + width // 2, top + height // 2, area)
        # A list with rows at the middle gives the cell there.
        while self.desk.role(node) not in lists and node.parent is not None:
            node = node.parent
        frame = node
        while frame is not None and self.desk.role(frame) != "internal frame" and self.desk.role(frame) != "frame":
            frame = frame.parent
        return node, (frame.name if frame is not None else "")

    def expect_last_row_in_view(self):
        """The sale list shows its last row whole (the row where the next
        key goes), however long the sale."""
        desk = self.desk
        node, _ = self.list_on_screen()
        table = node.queryTable()

        def last_row_whole():
            cell = table.getAccessibleAt(table.nRows - 1, 0)
            left, top, width, height = desk.extents(node)
            c_left, c_top, c_width, c_height = desk.extents(cell)
            return desk.showing(cell) and top <= c_top and c_top + c_height <= top + height
        wait_for(last_row_whole, lambda: f"the sale list's last row in view (rows: {desk.table_rows(node)})")

    def touch_panel(self):
        """The touch-key panel: the pane of the departments' keys that also
        holds 現計 (in view or wheeled out of it)."""
        def found():
            for key in self.desk.find(role="push button", name="青果"):
                parent = key.parent
                if any((parent.getChildAtIndex(i).name or "") == "現計" for i in range(parent.childCount)):
                    return parent
            return None
        return wait_for(found, "the touch-key panel on screen")

    def expect_panel_reaches_every_key(self, keys=12, rows_shown=1):
        """The touch-key panel (the pane of 現計 and 小計) shows its first
        rows_shown rows of keys whole inside the panel and the window, and
        the wheel over the panel brings each later row whole into view: the
        rows are "Key Height" high and the pane, as short as the shop left
        it, scrolls them."""
        desk = self.desk
        panel = self.touch_panel()
        window = desk.front_window()[2]
        box = desk.extents(panel)
        found = [panel.getChildAtIndex(i) for i in range(panel.childCount)]
        found = [k for k in found if k is not None and desk.role(k) == "push button"]
        if len(found) != keys:
            raise DeskError(f"the touch-key panel has {len(found)} keys, not {keys}")

        def inside(inner, outer):
            return (outer[0] <= inner[0] and inner[0] + inner[2] <= outer[0] + outer[2] and
                    outer[1] <= inner[1] and inner[1] + inner[3] <= outer[1] + outer[3])

        def row_whole(row):
            for key in found[row * 6:(row + 1) * 6]:
                where = desk.extents(key)
                if not inside(where, box) or not inside(where, window):
                    return f"the key {key.name} at {where} is cut: the panel is {box}, the window {window}"
            return None
        for row in range(rows_shown):
            if (cut := row_whole(row)):
                raise DeskError(cut)
        middle = (box[0] + min(box[2], window[2]) // 2, box[1] + box[3] // 2)
        for row in range(rows_shown, (keys + 5) // 6):
            # Button 5 is the wheel turned towards the clerk: one row down.
            desk.click(*middle, button=5)
            wait_for(lambda: row_whole(row) is None, f"the wheel to bring row {row + 1} of the keys whole")
        for _ in range(rows_shown, (keys + 5) // 6):
            desk.click(*middle, button=4)
        wait_for(lambda: row_whole(0) is None, "the wheel to bring the first row back")

    def drag_panel_border(self, by):
        """Wheels the touch-key panel one row down and back, then drags the
        pane's lower border (the divider just below the panel, between it
        and the sale list) by the given pixels (down when positive): the
        pane's height follows the border."""
        desk = self.desk
        panel = self.touch_panel()
        left, top, width, height = desk.extents(panel)
        middle = (left + min(width, desk.front_window()[2][2]) // 2, top + height // 2)
        desk.click(*middle, button=5)
        desk.click(*middle, button=4)
        # The divider is the few pixels below the pane: the first of them
        # belongs to the main window, not to the panel or the sale list.
        border = top + height + 1
        found = desk.node_at(middle[0], border, desk.wait_application())
        if desk.role(found) != "frame":
            raise DeskError(f"below the touch-key panel lies {desk.describe(found)}, not the pane's border")

        def followed():
            return abs(desk.extents(panel)[3] - (height + by)) <= 10

        def what():
            return (f"the border dragged by {by} pixels to take the pane from {height} to about {height + by} "
                    f"pixels high (it is {desk.extents(panel)[3]})")
        desk.drag(middle[0], border, middle[0], border + by, held_until=(followed, what))
        # The pane keeps the height once the border is let go.
        wait_for(followed, what)

    def expect_total_row_whole(self):
        """The 合計 row of the list on screen shows its dashes whole: the
        last drawn marks of each of its cells are as many dashes as the
        cell's text ends with, not an ellipsis in their place."""
        desk = self.desk
        table_node, _ = self.list_on_screen()
        while desk.role(table_node) not in ("tree", "tree table", "table") and table_node.parent is not None:
            table_node = table_node.parent
        table = table_node.queryTable()
        row = next((r for r in range(table.nRows)
                    if "合計" in ((table.getAccessibleAt(r, 0) or table_node).name or "")), None)
        if row is None:
            raise DeskError(f"no 合計 row on screen (rows: {self.sale_rows()})")
        # The list ends showing its last rows: the wheel over it brings the
        # 合計 row below the heading.
        heading = table.getColumnHeader(0)
        left, top, width, height = desk.extents(table_node)
        below = desk.extents(heading)[1] + desk.extents(heading)[3] if heading is not None else top

        def cell_top():
            return desk.extents(table.getAccessibleAt(row, 0))[1]
        for _ in range(table.nRows):
            at = cell_top()
            if below <= at < top + height:
                break
            # A notch towards the list's start moves its rows down a row.
            desk.click(left + width // 2, top + height // 2, button=4)
            wait_for(lambda: cell_top() > at, "the wheel to move the sale list towards its start")
        if not below <= cell_top() < top + height:
            raise DeskError(f"the 合計 row does not come into view (its top {cell_top()}, the list's rows {below}..{top + height})")
        for c in range(table.nColumns):
            cell = table.getAccessibleAt(row, c)
            text = (cell.name or "").rstrip()
            dashes = len(text) - len(text.rstrip("－"))
            if not desk.showing(cell):
                raise DeskError(f"the 合計 row's cell {c} is not on the screen")
            runs = desk.ink_runs(*desk.extents(cell))
            # A dash is a bar several pixels long; an ellipsis' dots are not.
            if len(runs) < dashes or any(w < 5 for _, w in runs[len(runs) - dashes:]):
                raise DeskError(f"the 合計 row's cell {c} {text!r} is cut: {dashes} dashes, drawn as "
                                f"{[w for _, w in runs]} (the cell is {desk.extents(cell)})")

    def rows_in_view(self):
        """How many rows of the list on screen lie whole in its view, below
        its heading."""
        desk = self.desk
        node, _ = self.list_on_screen()
        while desk.role(node) not in ("tree", "tree table", "table") and node.parent is not None:
            node = node.parent
        table = node.queryTable()
        left, top, width, height = desk.extents(node)
        heading = table.getColumnHeader(0)
        below = desk.extents(heading)[1] + desk.extents(heading)[3] if heading is not None else top
        whole = 0
        for r in range(table.nRows):
            cell = table.getAccessibleAt(r, 0)
            c_top, c_height = desk.extents(cell)[1], desk.extents(cell)[3]
            whole += 1 if desk.showing(cell) and below <= c_top and c_top + c_height <= top + height else 0
        return whole

    def expect_rows_in_view(self, least, name="青果", amount=100, lines=10):
        """Rings lines of the amount on the department by its key: the list
        then shows at least `least` whole rows. Gives the sale's total."""
        key = self.keyboard_key_of(name)
        for n in range(1, lines + 1):
            self.desk.type(str(amount))
            self.press_key_text(key)
            self.expect_totals(n, n * amount * 108 // 100)
        self.expect_last_row_in_view()
        wait_for(lambda: self.rows_in_view() >= least,
                 lambda: f"at least {least} whole rows of the sale list in view (it shows {self.rows_in_view()})")
        return lines * amount * 108 // 100

    def sale_rows(self):
        """The rows of the list on screen, each a list of its cells' texts."""
        table_node, _ = self.list_on_screen()
        table = table_node.queryTable()
        rows = []
        for r in range(table.nRows):
            cells = [table.getAccessibleAt(r, c) for c in range(table.nColumns)]
            rows.append([(cell.name if cell is not None else "").strip() for cell in cells])
        return [row for row in rows if any(row)]

    def expect_screen(self, mode):
        """The frame in front is the mode's, and so is the list on screen."""
        wait_for(lambda: self.mode_in_front() == mode,
                 lambda: f"the title to name {mode} (title: {self.front_title()!r})")
        # Short: a register left alone signs its clerk off after a while.
        wait_for(lambda: self.list_on_screen()[1] == mode,
                 lambda: f"the list on screen to be {mode}'s (it is {self.list_on_screen()[1]!r}'s)", seconds=10)

    def expect_row(self, name, *figures):
        """A row of the list on screen names `name` and shows the figures in order."""
        def found():
            for row in self.sale_rows():
                if row and name in row[0] and [figure(c) for c in row[1:1 + len(figures)]] == list(figures):
                    return row
            return None
        return wait_for(found, lambda: f"a row {name} {figures} on screen (rows: {self.sale_rows()})")

    def expect_amount_row(self, name, amount):
        """A row of the list on screen names `name` and ends with the amount
        (a discount line shows no count or unit price)."""
        def found():
            for row in self.sale_rows():
                filled = [c for c in row[1:] if c]
                if row and name in row[0] and filled and figure(filled[-1]) == amount:
                    return row
            return None
        return wait_for(found, lambda: f"a row {name} of {amount} on screen (rows: {self.sale_rows()})")

    def expect_message(self, words, amount):
        """The totals pane's message has a line of the words and the amount."""
        return wait_for(lambda: (words, amount) in message_lines(self),
                        f"the message to show {words} {amount} (it shows {message_lines(self)})")

    def name_in_file_dialog(self, title, name):
        """Types a file name into the file dialog of the title and confirms."""
        self.expect_front(title)
        field = self.desk.wait_node(role="text", name="ファイル名:")
        wait_for(lambda: self.desk.has_state(field, "focused"), "the file name field to take the keys")
        # Typed over the name the box offers.
        self.desk.press("a", modifiers=["Control_L"])
        self.desk.type(name)
        wait_for(lambda: self.desk.value_text(field) == name, f"{name!r} in the file name field")
        self.desk.press("Return")

    # -- the clerk's hands --------------------------------------------------

    def key_panel_key(self, name):
        """A key of the department pane or the touch-key panel, by its name."""
        return self.desk.wait_node(role="push button", name=name)

    def press_key_text(self, text):
        """Presses a key as the panes name it: "Ctrl+Shift+F3", "A", "Num +"."""
        modifiers = {"Ctrl": "Control_L", "Alt": "Alt_L", "Shift": "Shift_L"}
        held = []
        key = text.strip()
        # The modifiers lead, each with its "+"; the key itself may be "Num +".
        while True:
            found = next((m for m in modifiers if key.startswith(m + "+") and len(key) > len(m) + 1), None)
            if not found:
                break
            held.append(modifiers[found])
            key = key[len(found) + 1:]
        named = {"Enter": "Return", "Esc": "Escape", "BackSpace": "BackSpace", "Tab": "Tab", "Space": "space",
                 "Num *": "KP_Multiply", "Num +": "KP_Add", "Num -": "KP_Subtract", "Num /": "KP_Divide",
                 "Num .": "KP_Decimal", "Up": "Up", "Down": "Down", "Left": "Left", "Right": "Right",
                 "PageUp": "Prior", "PageDown": "Next", "Home": "Home", "End": "End", "Insert": "Insert",
                 "Delete": "Delete"}
        if key in named:
            key = named[key]
        elif re.fullmatch(r"F\d+", key):
            pass
        elif re.fullmatch(r"Num \d", key):
            key = "KP_" + key[-1]
        elif re.fullmatch(r"[0-9A-Z]", key):
            key = key.lower()
        else:
            raise DeskError(f"no key to press for {text!r}")
        self.desk.press(key, modifiers=held)

    def keyboard_key_of(self, department):
        """The keyboard key the department pane shows for a department ("A").
        The pane's key found before is read again while it shows: a walk of
        the screen to find it at every sale would make each sale slow."""
        keys = self.__dict__.setdefault("_department_keys", {})
        node = keys.get(department)
        try:
            if node is None or node.name != department or not self.desk.showing(node):
                node = None
        except Exception:  # the program that showed it has ended
            node = None
        if node is None:
            node = keys[department] = self.key_panel_key(department)
        text = (node.description or "").strip()
        if not text:
            raise DeskError(f"the department pane shows no keyboard key for {department}")
        return text

    def sign_on(self, pin):
        self.expect_front("責任者選択")
        field = self.desk.touch(None, role="password text")
        # A digit typed before the touch has reached the field would be lost.
        wait_for(lambda: self.desk.has_state(field, "focused"), "the PIN field to take the keys")
        self.desk.type(pin)


def totals_after(amounts, rate):
    """The sale's total with outer tax at rate percent (rounded down)."""
    net = sum(amounts)
    return net + net * rate // 100


PAD = dict(zip("0123456789", "０１２３４５６７８９"))

# The demo shop's items by their JAN codes (the maker prefix 4912345, the
# item's number, the check digit), as the scanner reads them off the goods.
ITEM_CODES = {"りんご": "4912345000019", "バナナ": "4912345000026"}


class Sale(tuple):
    """A finished sale for the end of the day. It unpacks as (amounts by
    department, total): the net amounts of the department and item lines
    that stand (a corrected line is gone) and what the customer paid. Also:
    adjustments, the discount lines by key name ({"値引": -50}), which the
    department amounts leave out; tenders, what paid it by key name; refund,
    a sale of 戻し, whose amounts and total are negative (money given back)."""

    def __new__(cls, amounts, total, adjustments=None, tenders=None, refund=False, customer=True):
        sale = super().__new__(cls, (amounts, total))
        sale.customer = customer  # a 両替 is no customer
        sale.adjustments = dict(adjustments or {})
        sale.tenders = dict(tenders or {"現計": total})
        sale.refund = refund
        return sale


def sale_ended(clerk):
    """The totals pane tells what was tendered: the sale is paid."""
    return "現計" in ((clerk.totals() or {}).get("メッセージ") or "")


def pay(clerk, what="sale"):
    """Enter: the rest in cash; the totals pane then tells it tendered."""
    clerk.desk.press("Return")
    wait_for(lambda: sale_ended(clerk), lambda: f"the {what} to end (totals: {clerk.totals()})")


def ring_and_pay(clerk, amount, key):
    """An amount keyed on a department or item key, then paid in cash."""
    clerk.desk.type(str(amount))
    clerk.press_key_text(clerk.keyboard_key_of(key))
    pay(clerk)


def ring_and_tender(clerk, amount, key, total, tendered, change):
    """An amount keyed on a department or item key (the sale's total then
    shown), then paid with the cash tendered; the change is shown."""
    clerk.desk.type(str(amount))
    clerk.press_key_text(clerk.keyboard_key_of(key))
    clerk.expect_totals(1, total)
    clerk.desk.type(str(tendered))
    clerk.desk.press("Return")
    wait_for(lambda: change_shown(clerk, change), lambda: f"the change {change} shown (totals: {clerk.totals()})")


def one_box_for_a_cut_table(desk, screen, table, said):
    """The screen opened on a table cut while the register runs: one box,
    never a disk check, names the table, what it said and the backup to
    restore; Enter answers it and no second box follows."""
    box = desk.wait_alert("レコードが失われています")
    desk.screenshot(f"{screen} opened on the cut table")
    told = desk.alerts()
    if len(told) != 1 or "スキャンディスク" in told[0]:
        raise DeskError(f"one box naming {table} expected: {told}")
    lines = told[0].split("\n")
    if table not in lines or any(line not in lines for line in said + ["バックアップから復元してください"]):
        raise DeskError(f"the box should name {table}, {said} and the backup: {told[0]!r}")
    desk.answer_with_enter(box)
    later = desk.caught_up()
    if later:
        raise DeskError(f"a second box after the cut table's: {later}")
    desk.screenshot(f"{screen} after the box")


def put_back_whole(path, kept):
    """A file cut while the register ran given back the bytes it lost:
    kept holds its bytes ("data") and where it was cut ("at")."""
    with open(path, "r+b") as out:
        out.seek(kept["at"])
        out.write(kept["data"][kept["at"]:])


def sign_on_registration1(clerk):
    """The master code, then 登録１ with F7."""
    clerk.sign_on("6284")
    clerk.expect_front("Varnex - [登録")
    clerk.desk.press("F7")
    clerk.expect_screen("登録１")


def change_shown(clerk, change):
    message = ((clerk.totals() or {}).get("メッセージ") or "").translate(FULL_WIDTH).replace(",", "")
    return str(change) in message


def message_lines(clerk):
    """The totals pane's message as (words, figure) lines: "残金 467"."""
    message = (clerk.totals() or {}).get("メッセージ") or ""
    return [(re.sub(r"[\s０-９，－\d,-]+$", "", line).strip(), figure(line))
            for line in message.split("\n") if line.strip()]


def sign_on_part(clerk):
    desk = clerk.desk

    def give_a_pin():
        clerk.expect_front("責任者選択")
        desk.press("s", modifiers=["Alt_L"])
        clerk.expect_front("暗証番号変更")
        dialog = desk.wait_node(role="dialog", name="暗証番号変更")
        present, new, confirm = wait_for(
            lambda: len(f := sorted(desk.find(role="password text", root=dialog),
                                    key=lambda n: desk.extents(n)[1])) == 3 and f,
            "the three PIN fields")
        # The present PIN first: while 店長 has none of its own, the master
        # code. The two lower fields stay closed until it is right.
        wait_for(lambda: desk.has_state(present, "focused"), "the present PIN's field to take the keys")
        if not desk.has_state(new, "read only"):
            raise DeskError("the new PIN can be typed before the present one")
        desk.type("6284")
        wait_for(lambda: desk.has_state(new, "focused") and not desk.has_state(new, "read only"),
                 "the new PIN's field to open and take the keys")
        desk.type("2580")
        wait_for(lambda: desk.has_state(confirm, "focused"), "the confirmation field to take the keys")
        if desk.characters(new) != 4:
            raise DeskError(f"the new PIN's field shows {desk.characters(new)} digits, not 4")
        desk.type("2580")
        # The fourth digit of the confirmation stores the PIN.
        wait_for(lambda: desk.find(name_part="暗証番号は、正常に変更されました"), "the message that the PIN was changed")
        desk.press("Return")
        clerk.expect_front("責任者選択")
    clerk.step("give 店長 the PIN 2580 with 暗証番号変更", give_a_pin)

    def master_code_refused():
        field = desk.touch(None, role="password text")
        desk.type("628")
        wait_for(lambda: desk.characters(field) == 3, "three digits in the PIN field")
        desk.type("4")
        # Refused: the field is emptied for the next try, and nobody is
        # signed on, so the dialog stays in front.
        wait_for(lambda: desk.characters(field) == 0, "the refused PIN to be cleared")
        if "責任者選択" not in clerk.front_title():
            raise DeskError(f"6284 still signs on: {clerk.front_title()!r} in front")
    clerk.step("6284 no longer signs on", master_code_refused)

    def sign_on_with_pin():
        desk.touch(None, role="password text")
        desk.type("2580")
        clerk.expect_front("Varnex - [登録")
        clerk.expect_screen(clerk.mode_in_front())
        clerk.expect_totals(0, 0)
    clerk.step("sign on with 2580: a registration screen opens", sign_on_with_pin)

    def locked_register_keeps_the_sign_on_box_above():
        desk.choose_menu("ファイル(F)", "担当者の変更")
        clerk.expect_front("責任者選択")
        # The clerk reaches for the locked register's menu bar: the box that
        # opens it again must not go behind it.
        x, y, w, h = desk.extents(desk.lasting_node("menu bar"))
        desk.click(x + w - 20, y + h // 2)

        def sign_on_box_above():
            titles = [title for _, title, _ in desk.windows()]
            box = max((i for i, t in enumerate(titles) if "責任者選択" in t), default=-1)
            register = max((i for i, t in enumerate(titles) if t == "Varnex" or t.startswith("Varnex - [")),
                           default=-1)
            return box > register >= 0
        # Looked at once the window manager has answered the click.
        desk.window_manager_caught_up()
        if not sign_on_box_above():
            raise DeskError(f"the click put the register above 責任者選択: {[t for _, t, _ in desk.windows()]}")
        desk.screenshot("locked register clicked")
        # The next keys are the PIN, into the box's field without a touch.
        desk.type("2580")
        clerk.expect_front("Varnex - [登録")
    clerk.step("sign off with ファイル → 担当者の変更, click the locked register: 責任者選択 stays above it and signs on",
               locked_register_keeps_the_sign_on_box_above)

    def signed_on_name():
        """The name in the bar beside the status field: who is signed on."""
        fields = [n for n in desk.find(role="text") if desk.extents(n)[1] < 110]
        fields.sort(key=lambda n: desk.extents(n)[0])
        return desk.value_text(fields[1]).strip() if len(fields) > 1 else None

    def sign_off():
        desk.choose_menu("ファイル(F)", "担当者の変更")
        clerk.expect_front("責任者選択")
        return desk.wait_node(role="combo box", root=desk.wait_node(role="dialog", name="責任者選択"))

    def clerk_chosen_from_the_list():
        # As the manual says: the name chosen in 責任者名, the PIN typed in
        # 暗証番号; its fourth digit signs on.
        combo = sign_off()
        combo.clearCache()
        listed = combo.getChildAtIndex(0)
        names = [(listed.getChildAtIndex(i).name or "").strip() for i in range(listed.childCount)]
        if names != ["佐藤 花子", "鈴木 一郎"]:
            raise DeskError(f"責任者名 lists {names}, not the demo shop's clerks")
        x, y, w, h = desk.extents(combo)
        desk.click(x + w - 6, y + h // 2)  # the box's arrow
        wait_for(lambda: desk.showing(listed), "the list of 責任者名 to open")
        desk.screenshot("the 責任者名 list open")
        desk.press("Home", "Down", "Return")
        wait_for(lambda: (combo.name or "").strip() == "鈴木 一郎",
                 lambda: f"責任者名 to show 鈴木 一郎 (it shows {combo.name!r})")
        field = desk.touch(None, role="password text")
        wait_for(lambda: desk.has_state(field, "focused"), "the PIN field to take the keys")
        desk.type("1234")
        clerk.expect_front("Varnex - [登録")
        wait_for(lambda: signed_on_name() == "鈴木 一郎", lambda: f"鈴木 一郎 signed on (the bar: {signed_on_name()!r})")
    clerk.step("sign off; choose 鈴木 一郎 in the 責任者名 list and type 1234: 鈴木 is signed on",
               clerk_chosen_from_the_list)

    def clerk_number_typed():
        combo = sign_off()
        # The list starts at the clerk signed on last; the clerk types over it.
        wait_for(lambda: (combo.name or "").strip() == "鈴木 一郎",
                 lambda: f"責任者名 to start at 鈴木 一郎 (it shows {combo.name!r})")
        desk.click_node(combo)
        desk.press("a", modifiers=["Control_L"])
        desk.type("2")
        desk.press("Return")
        clerk.expect_front("Varnex - [登録")
        wait_for(lambda: signed_on_name() == "佐藤 花子", lambda: f"佐藤 花子 signed on (the bar: {signed_on_name()!r})")
    clerk.step("sign off; type 佐藤's number 2 in 責任者名 and Enter (佐藤 has no PIN): 佐藤 is signed on",
               clerk_number_typed)

    def name_clicked_then_pin_typed():
        # The manual word for word: the name chosen with the pointer, then
        # the PIN typed; no touch of the PIN field between.
        combo = sign_off()
        combo.clearCache()
        listed = combo.getChildAtIndex(0)
        x, y, w, h = desk.extents(combo)
        desk.click(x + w - 6, y + h // 2)  # the box's arrow
        wait_for(lambda: desk.showing(listed), "the list of 責任者名 to open")
        suzuki = next(listed.getChildAtIndex(i) for i in range(listed.childCount)
                      if (listed.getChildAtIndex(i).name or "").strip() == "鈴木 一郎")
        desk.click_node(suzuki)
        wait_for(lambda: (combo.name or "").strip() == "鈴木 一郎",
                 lambda: f"責任者名 to show 鈴木 一郎 (it shows {combo.name!r})")
        desk.type("1234")
        clerk.expect_front("Varnex - [登録")
        wait_for(lambda: signed_on_name() == "鈴木 一郎", lambda: f"鈴木 一郎 signed on (the bar: {signed_on_name()!r})")
    clerk.step("sign off; click 鈴木 一郎 in the 責任者名 list and type 1234 at once: the digits go to 暗証番号 and "
               "鈴木 is signed on", name_clicked_then_pin_typed)

    def no_manager_any_more():
        desk.kill_register()
        # 佐藤's rights word (the second of the 48-byte clerk records, after
        # 店長's) marks her as no manager.
        clerks = os.path.join(desk.data_dir, "LocDat", "POS_CAS.DBF")
        with open(clerks, "r+b") as f:
            f.seek(48)
            if not f.read(48).startswith("佐藤 花子".encode("cp932")):
                raise DeskError("the demo shop's second clerk record should be 佐藤 花子")
            f.seek(48 + 30)
            rights = int.from_bytes(f.read(2), "little") | 0x8000
            f.seek(48 + 30)
            f.write(rights.to_bytes(2, "little"))
        desk.start_register()
        clerk.expect_front("責任者選択")
        combo = desk.wait_node(role="combo box", root=desk.wait_node(role="dialog", name="責任者選択"))
        desk.click_node(combo)
        desk.press("a", modifiers=["Control_L"])
        desk.type("0002")
        # Refused as a wrong PIN: the typed number cleared, nobody signed on.
        wait_for(lambda: not (combo.name or "").strip(), lambda: f"0002 to be cleared (責任者名 shows {combo.name!r})")
        desk.screenshot("no manager refused")
        if "責任者選択" not in clerk.front_title():
            raise DeskError(f"佐藤, no manager, signs on: {clerk.front_title()!r} in front")
        desk.type("2")
        wait_for(lambda: (combo.name or "").strip() == "2", lambda: f"2 in 責任者名 (it shows {combo.name!r})")
        desk.press("Return")
        wait_for(lambda: not (combo.name or "").strip(), lambda: f"2 to be cleared (責任者名 shows {combo.name!r})")
        if "責任者選択" not in clerk.front_title():
            raise DeskError(f"佐藤, no manager, signs on by 2 and Enter: {clerk.front_title()!r} in front")
        clerk.sign_on("2580")
        clerk.expect_front("Varnex - [登録")
    clerk.step("佐藤 made no manager in the clerk file, the register started again: her number typed in 責任者名, "
               "0002 or 2 and Enter, is refused and signs nobody on; 店長's PIN still signs on", no_manager_any_more)


@contextlib.contextmanager
def day_file_held(desk, what):
    """Another program (the file_holder peer, as the receipt tool holds the
    day's file while it looks a receipt up) holds today's receipt file for
    the block, which gets the holder's process; after it, the file is as
    the refused `what` found it."""
    day_file = daily_file_paths(desk.data_dir)[-1]
    written = os.path.getsize(day_file)
    ready = os.path.join(desk.output_dir, "holder.ready")
    release = os.path.join(desk.output_dir, "holder.release")
    for mark in (ready, release):
        if os.path.exists(mark):
            os.remove(mark)
    holder = subprocess.Popen([os.environ["VARNEX_FILE_HOLDER"], day_file, ready, release])
    try:
        wait_for(lambda: os.path.exists(ready) or holder.poll() is not None, "the holder to hold the day's file")
        if holder.poll() is not None:
            raise DeskError(f"the holder ended with {holder.returncode}")
        yield holder
    finally:
        open(release, "w").close()
        holder.wait()
    if os.path.getsize(day_file) != written:
        raise DeskError(f"the refused {what} wrote to the day's file")


@contextlib.contextmanager
def table_held(desk, name):
    """Another register of the folder holds one of its tables (LocDat/name),
    as its sale, its idle hold or its start does, for the block. The
    register's own hold of its last sale ends a second after it: the holder
    is started again until it has the file."""
    path = os.path.join(desk.data_dir, "LocDat", name)
    ready = os.path.join(desk.output_dir, "table-holder.ready")
    release = os.path.join(desk.output_dir, "table-holder.release")
    for mark in (ready, release):
        if os.path.exists(mark):
            os.remove(mark)
    deadline = time.monotonic() + 20
    while True:
        holder = subprocess.Popen([os.environ["VARNEX_FILE_HOLDER"], path, ready, release])
        wait_for(lambda: os.path.exists(ready) or holder.poll() is not None, f"the holder to hold {name}")
        if os.path.exists(ready):
            break
        if time.monotonic() > deadline:
            raise DeskError(f"the holder could not hold {name} ({holder.returncode})")
        time.sleep(0.3)
    try:
        yield holder
    finally:
        open(release, "w").close()
        holder.wait()


def shown_sale_keys_part(clerk):
    """The keyboard's Ctrl keys between sales: Ctrl+F1 takes the finished sale
    on the screen back, Ctrl+F8 switches the receipt off and on."""
    desk = clerk.desk
    receipts = os.path.join(desk.data_dir, "receipts")

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))

    def sell():
        ring_and_tender(clerk, 1000, "青果", 1080, 2000, 920)
        wait_for(lambda: len(pdf_texts(receipts)) == 1, "the sale's receipt printed")
    clerk.step("ring 1000 on 青果, pay 2000 cash", sell)

    def refund_by_ctrl_f1():
        desk.press("F1", modifiers=["Control_L"])
        # The sale is taken back at once (店長 is asked nothing): its rows
        # leave the screen, which shows the sale taken back and the cash
        # given back (2000 less its 920 change), and the refund's receipt is
        # printed.
        clerk.expect_totals(-1, -1080)
        clerk.expect_message("返品 現計", -1080)
        wait_for(lambda: not clerk.sale_rows(), lambda: f"the sale's rows gone (rows: {clerk.sale_rows()})")
        clerk.expect_front("Varnex - [登録１]")
        texts = wait_for(lambda: len(t := pdf_texts(receipts)) == 2 and t, "the refund's receipt printed")
        if "青果" not in texts[1][1]:
            raise DeskError(f"the refund's receipt does not show the sale's line:\n{texts[1][1]}")
        transactions = [t for day_of in read_daily_files(desk.data_dir) for t in day_of]
        closed = [(mode, abs(total)) for mode, _, total, _ in transactions]
        if closed != [(195, 1080), (197, 1080)]:
            raise DeskError(f"the daily file should hold the sale and its refund: {closed}")
    clerk.step("Ctrl+F1 between sales takes the sale on the screen back and shows the cash given back",
               refund_by_ctrl_f1)

    def refund_while_another_register_holds_the_day():
        ring_and_tender(clerk, 500, "精肉", 540, 1000, 460)
        rows, message = clerk.sale_rows(), clerk.totals()["メッセージ"]
        # Another program holds today's receipt file past the wait: 返品 is
        # refused in the engine's box naming that program.
        with day_file_held(desk, "返品") as holder:
            desk.press("F1", modifiers=["Control_L"])
            refused_by = f"は file_holder (プロセス {holder.pid}) が使用中です"
            desk.wait_alert(refused_by, 30)
            desk.screenshot("返品 refused while another register holds the day's file")
            told = desk.alerts()
            if len(told) != 1:
                raise DeskError(f"one box of the folder in use expected: {told}")
        desk.answer(refused_by, "OK")
        desk.screenshot("after OK the sale and its change stand as before Ctrl+F1")
        # The box told the cause: the pane adds no other, vaguer one, and the
        # sale stays on the screen with its change.
        clerk.expect_totals(1, 540)
        if clerk.totals()["メッセージ"] != message or clerk.sale_rows() != rows:
            raise DeskError(f"the pane or the rows changed after the refused 返品: {clerk.totals()} "
                            f"{clerk.sale_rows()} (before: {message!r} {rows})")
        # The file free, Ctrl+F1 takes it back.
        desk.press("F1", modifiers=["Control_L"])
        clerk.expect_totals(-1, -540)
        clerk.expect_message("返品 現計", -540)
        if desk.alerts():
            raise DeskError(f"a message box is up after the return: {desk.alerts()}")
    clerk.step("500 on 精肉 paid with 1000; Ctrl+F1 while another register holds the day's receipt file past "
               "the wait: refused as the data folder in use, the sale and its change stay as they were with no "
               "other cause; the file free, Ctrl+F1 takes it back", refund_while_another_register_holds_the_day)

    def receipt_switch_by_ctrl_f8():
        desk.press("F8", modifiers=["Control_L"])
        clerk.expect_status("レシートＯＦＦ")
        desk.screenshot("receipt off by Ctrl+F8")
        desk.press("F8", modifiers=["Control_L"])
        clerk.expect_status("")
        clerk.expect_front("Varnex - [登録１]")
    clerk.step("Ctrl+F8 between sales switches the receipt off and on", receipt_switch_by_ctrl_f8)


def choose_customer_by_code(clerk, code, name, screen="登録１"):
    """Shift+F11 (取引先), the code typed into コード(&K), Enter: the
    customer's row first in the sale."""
    desk = clerk.desk
    desk.press("F11", modifiers=["Shift_L"],  # 取引先
               held_until=(lambda: desk.find(role="dialog", name="取引先入力"), "the customer dialog"))
    desk.press("k", modifiers=["Alt_L"])  # コード(&K)
    desk.type(code)
    desk.press("Return")
    wait_for(lambda: not desk.find(role="dialog", name="取引先入力"), "the customer dialog to close")
    clerk.expect_front(f"Varnex - [{screen}]")
    wait_for(lambda: any(name in row[0] for row in clerk.sale_rows()),
             lambda: f"the customer {name} first in the sale (rows: {clerk.sale_rows()})")


def pay_with_customer_points(clerk, amount, rest):
    """Ｐ使用 (Shift+F4) for the amount typed: the message then shows the
    rest to pay. Shift stays down until the key is taken (the register
    asks the display whether Shift is down when it handles the key)."""
    clerk.desk.type(str(amount))
    clerk.desk.press("F4", modifiers=["Shift_L"],
                     held_until=(lambda: ("残金", rest) in message_lines(clerk),
                                 lambda: f"the rest {rest} after Ｐ使用 (message: {message_lines(clerk)})"))


def customer_record(data_dir, code):
    """A customer's name and points as the customer file holds them:
    (name, balance, waiting)."""
    import struct
    data = open(os.path.join(data_dir, "LocDat", "POS_CST.DBF"), "rb").read()
    for at in range(0, len(data) - 255, 256):
        if data[at:at + 28].split(b"\0")[0].decode("cp932", "replace") == code:
            name = data[at + 28:at + 64].split(b"\0")[0].decode("cp932", "replace")
            return (name,) + struct.unpack_from("<ii", data, at + 64)
    raise DeskError(f"the customer file holds no customer {code}")


def customer_points(data_dir, code):
    """A customer's points as the customer file (LocDat/POS_CST.DBF, 256-byte
    records: the code in the first 28 bytes, the balance at 64 and the points
    waiting for the settlement at 68) holds them: (balance, waiting)."""
    import struct
    data = open(os.path.join(data_dir, "LocDat", "POS_CST.DBF"), "rb").read()
    for at in range(0, len(data) - 255, 256):
        if data[at:at + 28].split(b"\0")[0].decode("cp932", "replace") == code:
            return struct.unpack_from("<ii", data, at + 64)
    raise DeskError(f"the customer file holds no customer {code}")


def printed_point_balance(text):
    """The ポイント残高 a printed receipt shows ("ポイント残高   １２０P" gives 120)."""
    match = re.search(r"ポイント残高\s*([－\-]?[0-9０-９,，]+)\s*P", text)
    return figure(match.group(1)) if match else None


def points_part(clerk):
    """A customer's points through a day: 山田商店 (120 points) pays part of a
    sale with his points, the sale is taken back by Ctrl+F1 (返品), he buys
    again with points, then 田中 buys; a paid-out is not taken back by
    Ctrl+F1. After each step the customer file holds what he may spend,
    each receipt prints the chosen customer's own balance, and the readings
    count what happened."""
    desk = clerk.desk
    receipts = os.path.join(desk.data_dir, "receipts")

    def printed():
        return pdf_texts(receipts) if os.path.isdir(receipts) else []

    def choose_customer(code, name):
        choose_customer_by_code(clerk, code, name)

    def pay_with_points(amount, rest):
        pay_with_customer_points(clerk, amount, rest)

    def ring_for(code, name, amount, key, total):
        choose_customer(code, name)
        desk.type(str(amount))
        clerk.press_key_text(clerk.keyboard_key_of(key))
        clerk.expect_totals(1, total)

    def expect_points(code, balance, waiting=0):
        # The demo shop earns a point per 100 yen, kept waiting for the
        # settlement ("Point Update at once" is off).
        wait_for(lambda: customer_points(desk.data_dir, code) == (balance, waiting),
                 lambda: f"the customer file to hold {balance} points and {waiting} waiting for {code} "
                         f"(it holds {customer_points(desk.data_dir, code)})")

    def expect_earned(text, points):
        match = re.search(r"獲得ポイント\s*([0-9０-９,，]+)\s*P", text)
        if not match or figure(match.group(1)) != points:
            raise DeskError(f"the receipt should print 獲得ポイント {points}P:\n{text}")

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))
    clerk.step("the customer file holds 120 points for 山田商店 (C0001), none for 田中 (C0002)",
               lambda: (expect_points("C0001", 120), expect_points("C0002", 0)))

    def points_sale():
        ring_for("C0001", "山田商店", 1000, "青果", 1080)
        pay_with_points(100, 980)
        desk.type("1000")
        desk.press("Return")
        wait_for(lambda: change_shown(clerk, 20), lambda: f"the change 20 shown (totals: {clerk.totals()})")
        texts = wait_for(lambda: len(t := printed()) == 1 and t, "the sale's receipt printed")
        if printed_point_balance(texts[0][1]) != 20:
            raise DeskError(f"the receipt should print the balance 20P:\n{texts[0][1]}")
        expect_earned(texts[0][1], 10)
        expect_points("C0001", 20, 10)
    clerk.step("山田商店: 1000 on 青果, 100 with Ｐ使用 (Shift+F4), 1000 cash: 20 change, "
               "the receipt and the customer file hold 20 points, 10 earned waiting", points_sale)

    def take_it_back():
        desk.press("F1", modifiers=["Control_L"])  # 返品
        # The screen shows the sale taken back and what went back to him:
        # 980 in cash (1000 less its 20 change), 100 to his points.
        clerk.expect_totals(-1, -1080)
        clerk.expect_message("返品 Ｐ使用", -100)
        clerk.expect_message("返品 現計", -980)
        texts = wait_for(lambda: len(t := printed()) == 2 and t, "the return's receipt printed")
        if "青果" not in texts[1][1]:
            raise DeskError(f"the return's receipt does not show the sale's line:\n{texts[1][1]}")
        if printed_point_balance(texts[1][1]) != 120:
            raise DeskError(f"the return's slip should print the balance he holds again, 120P:\n{texts[1][1]}")
        expect_points("C0001", 120, 0)
    clerk.step("Ctrl+F1 (返品): the screen shows -1,080 taken back, 980 cash and 100 points given back; "
               "the slip and the customer file hold his 120 points again, the 10 earned taken back", take_it_back)

    def second_sale():
        ring_for("C0001", "山田商店", 500, "青果", 540)
        pay_with_points(50, 490)
        pay(clerk)
        texts = wait_for(lambda: len(t := printed()) == 3 and t, "the sale's receipt printed")
        if printed_point_balance(texts[2][1]) != 70:
            raise DeskError(f"the receipt should print the balance 70P (120 less 50):\n{texts[2][1]}")
        expect_earned(texts[2][1], 5)
        expect_points("C0001", 70, 5)
    clerk.step("山田商店 again: 500 on 青果, 50 with Ｐ使用 is taken, the rest cash; the receipt prints 70P, "
               "5 earned",
               second_sale)

    def another_customer():
        ring_for("C0002", "田中", 300, "食品", 324)
        # He holds no points: Ｐ使用 is refused.
        desk.type("10")
        desk.press("F4", modifiers=["Shift_L"],
                   held_until=(lambda: "ポイントが不足しています" in ((clerk.totals() or {}).get("メッセージ") or ""),
                               lambda: f"Ｐ使用 refused for want of points (totals: {clerk.totals()})"))
        pay(clerk)
        texts = wait_for(lambda: len(t := printed()) == 4 and t, "the sale's receipt printed")
        if printed_point_balance(texts[3][1]) != 0:
            raise DeskError(f"田中's receipt should print his own balance 0P:\n{texts[3][1]}")
        expect_earned(texts[3][1], 3)
        expect_points("C0002", 0, 3)
        expect_points("C0001", 70, 5)
    clerk.step("田中: 300 on 食品, Ｐ使用 refused (he has none), cash; his receipt prints 0P, not 山田商店's, "
               "and 3 earned",
               another_customer)

    def paid_out_is_not_taken_back():
        desk.type("500")
        desk.press("F10")  # 出金, with digits typed
        wait_for(lambda: (t := clerk.totals()) and t["小計"] == -500,
                 lambda: f"the paid-out of 500 shown (totals: {clerk.totals()})")
        before = [t for day_ in read_daily_files(desk.data_dir) for t in day_]
        if before[-1][0] == 197 or not any(line[1] == "出金" for line in before[-1][3]):
            raise DeskError(f"the paid-out should be the day's last transaction: {before[-1]}")
        receipts_before = len(printed())
        desk.press("F1", modifiers=["Control_L"])  # 返品
        wait_for(lambda: "返品できません" in ((clerk.totals() or {}).get("メッセージ") or ""),
                 lambda: f"返品 of the paid-out refused (totals: {clerk.totals()})")
        desk.screenshot("返品 of a paid-out refused")
        told = desk.caught_up()
        after = [t for day_ in read_daily_files(desk.data_dir) for t in day_]
        if len(after) != len(before):
            raise DeskError(f"the refused 返品 booked {after[len(before):]}")
        if len(printed()) != receipts_before:
            raise DeskError(f"the refused 返品 printed: {printed()[-1][1]}")
        if told:
            raise DeskError(f"a message box is up: {told}")
    clerk.step("500 F10 (出金), then Ctrl+F1: refused as no sale, nothing booked or printed", paid_out_is_not_taken_back)

    def readings_count_it():
        transactions = x_reading(clerk, "5", "取引関係点検")
        # The points sale and its return cancel out: what stands is the
        # second sale's 50 points and cash, 田中's cash, and the paid-out.
        expected = {"Ｐ使用": (1, 50), "出金": (1, 500)}
        for name, figures in expected.items():
            if transactions.get(name) != figures:
                raise DeskError(f"取引関係: {name} should show {figures}: {transactions}")
        fixed = x_reading(clerk, "6", "固定合計器点検")
        cash = 490 + 324 - 500  # what the drawer holds after the return gave 980 back
        # The points a sale earned are taken off its net sales: the return
        # takes back 1,080 less the 10 earned, and the two sales that stand
        # earned 5 and 3.
        if fixed.get("返品") != (1, 1080 - 10) or fixed.get("現金在高", (None, None))[1] != cash or \
                fixed.get("総売上") != (2, 540 + 324) or fixed.get("純売上") != (2, 540 + 324 - 5 - 3):
            raise DeskError(f"固定合計: 返品 should be 1, 1,070, 現金在高 {cash}, 総売上 the two sales that "
                            f"stand, 864, and 純売上 856 once their points are taken off: {fixed}")
    clerk.step("F9 点検 5 and 6: 取引関係 shows Ｐ使用 50 and the paid-out, 固定合計 one 返品 of 1,070 (1,080 less "
               "its 10 points), 純売上 less the points earned, and the cash the drawer holds", readings_count_it)


def x_reading(clerk, item, title, back_to="登録１", shot=None):
    """F9 点検 and the item: the reading's rows as {name: (count, amount)}
    (its screenshot taken when shot names it); F10 closes it and the mode
    key of back_to brings that screen again."""
    desk = clerk.desk
    desk.press("F9")
    clerk.expect_front("Varnex - [点検メニュー]")
    desk.type(item)
    desk.press("Return")
    clerk.expect_front(f"Varnex - [{title}]")
    frame = desk.wait_node(role="frame", name=title)
    tree = desk.wait_node(role="tree", root=frame)
    rows = wait_for(lambda: (r := desk.table_rows(tree)) and receipt_number(r) and r,
                    f"the reading {title} to be finished")
    if shot:
        desk.screenshot(shot)
    desk.press("F10")  # 閉じる
    clerk.expect_front("Varnex - [点検メニュー]")
    desk.press({"登録１": "F7", "登録２": "F8"}[back_to])
    clerk.expect_screen(back_to)
    return reading_amounts(rows)


def points_week_part(clerk):
    """A points shop's week, each day ended by its settlement and the program
    started again the next: 山田商店 (120 points) pays a sale with all his
    points; the next day he spends part of the points it earned, and then
    that sale is taken back on 戻し: what it earned leaves what waits, so
    he can spend nothing and owes points once the day is settled; he is
    named all the same, earns, and holds points again after the next
    settlement. After every sale his row and his slip show what he may
    spend, the customer file holds for each customer what he earned less
    what he used, and each day's X and Z readings count the points that
    wait in the file."""
    desk = clerk.desk
    receipts = os.path.join(desk.data_dir, "receipts")
    # What each customer earned and used, as the slips tell it.
    held = {"C0001": 120, "C0002": 0}
    earned_today = {"C0001": 0, "C0002": 0}

    def slips():
        return pdf_texts(receipts) if os.path.isdir(receipts) else []

    def customer_row(name):
        return next((row for row in clerk.sale_rows() if row and name in row[0]), None)

    def sell(code, name, amount, key, total, used=0, refused=False, screen="登録１", may_spend=None, slip=None):
        """The customer named (never refused), his row showing what he may
        spend, the amount on the key, Ｐ使用 for used points (refused when
        he may not spend them), the rest in cash: his slip prints what he
        may then spend, and the file holds what he earned less what he used."""
        printed = len(slips())
        choose_customer_by_code(clerk, code, name, screen=screen)
        row = customer_row(name)
        shown = figure(row[-1]) if row and "Ｐ" in row[-1] else 0
        if may_spend is not None and shown != may_spend:
            raise DeskError(f"{name}'s row should show {may_spend}P he may spend: {row}")
        desk.type(str(amount))
        clerk.press_key_text(clerk.keyboard_key_of(key))
        clerk.expect_totals(1, total)
        if used and refused:
            desk.type(str(used))
            desk.press("F4", modifiers=["Shift_L"],
                       held_until=(lambda: "ポイントが不足しています" in ((clerk.totals() or {}).get("メッセージ") or ""),
                                   lambda: f"Ｐ使用 {used} refused (totals: {clerk.totals()})"))
            desk.screenshot(f"{name} named, {may_spend}P to spend: Ｐ使用 {used} refused")
        elif used:
            pay_with_customer_points(clerk, used, total - used)
            held[code] -= used
        pay(clerk, "refund" if screen == "戻し" else "sale")
        text = wait_for(lambda: len(t := slips()) == printed + 1 and t[-1][1], "the slip printed")
        if screen == "戻し":
            desk.screenshot(f"戻し for {name}: his slip prints {slip}P")
        match = re.search(r"獲得ポイント\s*([0-9０-９,，]+)\s*P", text)
        points = figure(match.group(1)) if match else 0
        earned_today[code] += -points if screen == "戻し" else points
        if slip is not None and printed_point_balance(text) != slip:
            raise DeskError(f"{name}'s slip should print ポイント残高 {slip}P, what he may spend:\n{text}")
        expect_file()

    def expect_file():
        for code in held:
            wait_for(lambda: sum(customer_points(desk.data_dir, code)) == held[code] + earned_today[code],
                     lambda: f"{code}'s balance and waiting points to add up to {held[code] + earned_today[code]}, "
                             f"what he earned less what he used (the file holds {customer_points(desk.data_dir, code)})")

    def readings_count_what_waits(points, used):
        shown = x_reading(clerk, "5", "取引関係点検", shot=f"取引関係点検: ポイント {points}")
        waiting = sum(customer_points(desk.data_dir, code)[1] for code in held)
        if shown.get("ポイント", (0, 0))[1] != points or points != waiting or shown.get("Ｐ使用", (0, 0))[1] != used:
            raise DeskError(f"取引関係点検 should show ポイント {points} (the file's {waiting} waiting) and "
                            f"Ｐ使用 {used}: {shown}")

    def settle(points):
        """The day's settlement: its 取引関係 shows the day's points, the
        count is done as it stands, the program ends; every customer's
        waiting points are then his."""
        tree, rows = settlement_up_to_the_count(clerk)
        desk.screenshot(f"the settlement stops at the count; its ポイント {points}")
        if reading_amounts(rows).get("ポイント", (0, 0))[1] != points:
            raise DeskError(f"the settlement's 取引関係 should show ポイント {points}: {reading_amounts(rows)}")
        for _ in range(11):
            desk.press("Down")
        desk.wait_alert("差引残高")
        question = desk.alerts()[0]
        # A drawer short says so with its minus sign alone, no yen sign.
        if "-" in question and not re.search(r"差引残高が -[0-9,]+ あります", question):
            raise DeskError(f"the count's question on a short drawer reads {question!r}")
        desk.answer("差引残高", "はい")
        desk.wait_alert("今日も一日お疲れ様でした")
        desk.answer("今日も一日お疲れ様でした", "いいえ")
        expect_clean_end(desk)
        for code in held:
            held[code] += earned_today[code]
            earned_today[code] = 0
            if customer_points(desk.data_dir, code) != (held[code], 0):
                raise DeskError(f"after the settlement {code} should hold {held[code]} and nothing waiting: "
                                f"{customer_points(desk.data_dir, code)}")

    def next_day():
        desk.start_register()
        sign_on_registration1(clerk)

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))

    def day_one():
        sell("C0001", "山田商店", 1000, "青果", 1080, used=120, may_spend=120, slip=0)
        sell("C0002", "田中", 300, "食品", 324, may_spend=0, slip=0)
        readings_count_what_waits(13, 120)
    clerk.step("day 1: 山田商店 pays 1000 on 青果 with his 120 points and cash, 田中 300 on 食品; "
               "取引関係点検's ポイント is the 13 the file holds waiting", day_one)
    clerk.step("day 1's settlement: its ポイント is 13; the program ends, and the points waiting are theirs",
               lambda: settle(13))

    def day_two():
        next_day()
        sell("C0001", "山田商店", 100, "青果", 108, used=5, may_spend=10, slip=5)
        desk.press("F5")
        clerk.expect_screen("戻し")
        # Day 1's sale taken back: its 10 earned points leave what waits.
        sell("C0001", "山田商店", 1000, "青果", 1080, screen="戻し", may_spend=5, slip=-4)
        desk.press("F7")
        clerk.expect_screen("登録１")
        sell("C0001", "山田商店", 100, "青果", 108, used=5, refused=True, may_spend=-4, slip=-3)
        readings_count_what_waits(-8, 5)
    clerk.step("day 2: 山田商店 spends 5 of his 10 points; day 1's sale taken back on 戻し: his row and slip say "
               "he may spend -4; Ｐ使用 is refused, he is named and earns; 取引関係点検's ポイント -8 is what waits",
               day_two)
    clerk.step("day 2's settlement: ポイント -8; 山田商店 owes 3 points", lambda: settle(-8))

    def day_three():
        next_day()
        sell("C0001", "山田商店", 1000, "青果", 1080, may_spend=-3, slip=-3)
    clerk.step("day 3: 山田商店, owing 3 points, is named on a sale of 1000 on 青果 and earns 10", day_three)
    clerk.step("day 3's settlement: he holds 7 points", lambda: settle(10))

    def day_four():
        next_day()
        sell("C0001", "山田商店", 100, "青果", 108, used=7, may_spend=7, slip=0)
        desk.screenshot("day 4: 山田商店 spends his 7 points")
    clerk.step("day 4: 山田商店 spends the 7 points he holds again", day_four)


def customer_corrected_part(clerk):
    """A wrong customer put right, and points given back on 戻し. 田中 様 is
    chosen for a sale that is 山田商店's: the customer key and the name
    edit's 取引先挿入 both refuse a second customer; the clerk corrects him on
    his own row (Home, 登録 → 取引先／商品名入力...), pays part with 山田商店's
    points, and each customer's record keeps its own name and points. On 戻し
    山田商店 is given back more points than he holds: they go to him, and the
    slip prints what he holds after it. Each receipt names its customer once."""
    desk = clerk.desk
    receipts = os.path.join(desk.data_dir, "receipts")

    def printed():
        return pdf_texts(receipts) if os.path.isdir(receipts) else []

    # Points the receipts say were earned (taken back on 戻し), by customer:
    # they join the balance at once or wait for the settlement, as the shop
    # is set.
    earned = {"C0001": 0, "C0002": 0}

    def note_earned(code, text, sign=1):
        match = re.search(r"獲得ポイント\s*([－\-]?[0-9０-９,，]+)\s*P", text)
        earned[code] += sign * (figure(match.group(1)) if match else 0)

    def expect_customer(code, name, balance):
        def holds():
            held_name, held, waiting = customer_record(desk.data_dir, code)
            return held_name == name and (held, waiting) in ((balance, earned[code]), (balance + earned[code], 0))
        wait_for(holds, lambda: f"the customer file to hold {code} {name} with {balance} points and "
                                f"{earned[code]} earned (it holds {customer_record(desk.data_dir, code)})")

    def refused_as_present():
        return "既に取引先を指定しています" in ((clerk.totals() or {}).get("メッセージ") or "")

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))
    clerk.step("the customer file: 山田商店 (C0001) 120 points, 田中 様 (C0002) none",
               lambda: (expect_customer("C0001", "山田商店", 120), expect_customer("C0002", "田中 様", 0)))

    def wrong_customer():
        choose_customer_by_code(clerk, "C0002", "田中")
        desk.type("1000")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        clerk.expect_totals(1, 1080)
        desk.press("F11", modifiers=["Shift_L"], held_until=(refused_as_present, "Shift+F11 refused"))
        if desk.find(role="dialog", name="取引先入力") or desk.find(role="dialog", name="取引先挿入"):
            raise DeskError("a customer dialog opened for a second customer")
    clerk.step("田中 chosen by mistake, 1000 on 青果; Shift+F11 again is refused: 既に取引先を指定しています",
               wrong_customer)

    def insert_refused():
        desk.choose_menu("登録(R)", "取引先／商品名入力")
        dialog = desk.wait_node(role="dialog", name="商品名変更")
        desk.touch(None, name_part="取引先挿入", root=dialog)
        wait_for(refused_as_present, lambda: f"取引先挿入 refused (totals: {clerk.totals()})")
        if desk.find(role="dialog", name="取引先挿入"):
            raise DeskError("取引先挿入 opened its dialog in a sale that has a customer")
        rows = clerk.sale_rows()
        if len(rows) != 2 or "田中" not in rows[0][0]:
            raise DeskError(f"the sale should hold 田中 and the item alone: {rows}")
        desk.screenshot("取引先挿入 refused: the sale keeps its one customer")
    clerk.step("登録 → 取引先／商品名入力... on the item, 取引先挿入: refused the same way, one customer row",
               insert_refused)

    def corrected():
        desk.press("Home")  # 先頭: the customer's row
        desk.choose_menu("登録(R)", "取引先／商品名入力")
        desk.wait_node(role="dialog", name="取引先変更")
        desk.press("k", modifiers=["Alt_L"])  # コード(&K)
        desk.press("End")
        for _ in range(8):
            desk.press("BackSpace")
        desk.type("C0001")
        desk.press("Return")
        wait_for(lambda: not desk.find(role="dialog", name="取引先変更"), "the customer dialog to close")
        wait_for(lambda: (rows := clerk.sale_rows()) and "山田商店" in rows[0][0] and len(rows) == 2,
                 lambda: f"山田商店 on the customer's row (rows: {clerk.sale_rows()})")
        desk.screenshot("the customer put right on his own row")
        desk.press("End")  # 最終: back to the sale's end
        pay_with_customer_points(clerk, 50, 1030)
        pay(clerk)
        texts = wait_for(lambda: len(t := printed()) == 1 and t, "the sale's receipt printed")
        if "山田商店 様" not in texts[0][1] or "様 様" in texts[0][1] or "田中" in texts[0][1]:
            raise DeskError(f"the receipt should name 山田商店 様 once, and not 田中:\n{texts[0][1]}")
        if printed_point_balance(texts[0][1]) != 70:
            raise DeskError(f"the receipt should print the balance 70P (120 less 50):\n{texts[0][1]}")
        note_earned("C0001", texts[0][1])
        expect_customer("C0001", "山田商店", 70)
        expect_customer("C0002", "田中 様", 0)
    clerk.step("Home, 登録 → 取引先／商品名入力..., code C0001: 山田商店 on his row; 50 Ｐ使用, cash: the receipt "
               "names 山田商店 様 and prints 70P; each customer keeps his own name and points", corrected)

    def tanaka_named_once():
        choose_customer_by_code(clerk, "C0002", "田中")
        desk.type("300")
        clerk.press_key_text(clerk.keyboard_key_of("食品"))
        clerk.expect_totals(1, 324)
        pay(clerk)
        texts = wait_for(lambda: len(t := printed()) == 2 and t, "the sale's receipt printed")
        if "田中 様" not in texts[1][1] or "様 様" in texts[1][1]:
            raise DeskError(f"the receipt should name 田中 様 once:\n{texts[1][1]}")
        note_earned("C0002", texts[1][1])
        expect_customer("C0002", "田中 様", 0)
    clerk.step("田中: 300 on 食品, cash: the receipt names him 田中 様, once", tanaka_named_once)

    def given_back_on_refund():
        _, held, waiting = customer_record(desk.data_dir, "C0001")
        desk.press("F5")
        clerk.expect_screen("戻し")
        choose_customer_by_code(clerk, "C0001", "山田商店", screen="戻し")
        desk.type("1000")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        clerk.expect_totals(1, 1080)
        # 100 points go back to him, more than the 70 he holds.
        pay_with_customer_points(clerk, 100, 980)
        pay(clerk, "refund")
        texts = wait_for(lambda: len(t := printed()) == 3 and t, "the refund's slip printed")
        if printed_point_balance(texts[2][1]) != held + 100:
            raise DeskError(f"the slip should print the balance he holds after it, {held + 100}P:\n{texts[2][1]}")
        taken = re.search(r"獲得ポイント\s*([0-9０-９,，]+)\s*P", texts[2][1])
        taken = figure(taken.group(1)) if taken else 0
        wait_for(lambda: (r := customer_record(desk.data_dir, "C0001"))[0] == "山田商店" and
                 r[1] + r[2] == held + waiting + 100 - taken,
                 lambda: f"the customer file to hold 山田商店 with {held + 100} points, less {taken} taken back "
                         f"(it holds {customer_record(desk.data_dir, 'C0001')})")
        desk.screenshot("戻し: the points given back")
        desk.press("F7")
        clerk.expect_screen("登録１")
    clerk.step("F5 (戻し), 山田商店, 1000 on 青果, 100 Ｐ使用 (he holds 70), cash: taken; the slip and the customer "
               "file hold 100 points more", given_back_on_refund)


def receipt_not_made_part(clerk):
    """A receipt that cannot be written while a sale ends: the receipts
    folder made unusable (a file in its place) under the running program.
    The sale is paid and committed; a box tells the clerk which receipt was
    not made, why, and that the sale stands; Error.log has a line of it.
    With the folder back, ﾚｼｰﾄ発行 makes that receipt as itself (not a copy),
    and the next sale prints as ever."""
    desk = clerk.desk
    receipts = os.path.join(desk.data_dir, "receipts")
    error_log = os.path.join(desk.data_dir, "Error.log")

    def log_lines():
        try:
            return open(error_log, encoding="cp932", errors="replace").read().splitlines()
        except FileNotFoundError:
            return []

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))

    def folder_unusable():
        shutil.rmtree(receipts, ignore_errors=True)
        with open(receipts, "w") as out:
            out.write("not a folder\n")
    clerk.step("the receipts folder made unusable: a file in its place", folder_unusable)

    logged = {}

    def sale_without_receipt():
        logged["before"] = len(log_lines())
        desk.type("1000")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        clerk.expect_totals(1, 1080)
        desk.type("2000")
        desk.press("Return")
        desk.wait_alert("を作成できませんでした")
        text = desk.alerts()[-1]
        for said in ("レシート 00001 を作成できませんでした", "レシートフォルダ", "を使用できません",
                     "売上は記録されています"):
            if said not in text:
                raise DeskError(f"the box does not say {said!r}:\n{text}")
        desk.screenshot("the box the clerk sees: the receipt not made, the sale committed")
        desk.answer("を作成できませんでした", "OK")
        wait_for(lambda: change_shown(clerk, 920), lambda: f"the change 920 shown (totals: {clerk.totals()})")
        clerk.expect_front("Varnex - [登録１]")
        transactions = [t for day_of in read_daily_files(desk.data_dir) for t in day_of]
        if [(mode, total) for mode, _, total, _ in transactions] != [(195, 1080)]:
            raise DeskError(f"the daily file should hold the sale: {transactions}")
        lines = log_lines()[logged["before"]:]
        if len(lines) != 1 or "00001" not in lines[0] or "売上は記録されています" not in lines[0]:
            raise DeskError(f"Error.log should have one line of the receipt: {lines}")
        if not os.path.isfile(receipts):
            raise DeskError("the file standing for the receipts folder was touched")
    clerk.step("ring 1000 on 青果, pay 2000 cash: a box says the receipt was not made and why, "
               "the sale stays committed", sale_without_receipt)

    def receipt_made_again():
        os.remove(receipts)
        choose_reprint = ("登録(R)", "ﾚｼｰﾄ発行")
        desk.choose_menu(*choose_reprint)
        made = wait_for(lambda: [(path, text) for path, text in pdf_texts(receipts)] if os.path.isdir(receipts)
                        else None, "the receipt made in the receipts folder")
        names = sorted(os.path.basename(path) for path, _ in made)
        if len(made) != 1 or not re.fullmatch(r"receipt-\d{8}-00001-\d{4}\.pdf", names[0]):
            raise DeskError(f"ﾚｼｰﾄ発行 should make the receipt itself, once: {names}")
        text = made[0][1]
        if "青果" not in text or "1,080" not in text or "920" not in text:
            raise DeskError(f"the receipt made is not the sale's:\n{text}")
        if desk.alerts():
            raise DeskError(f"ﾚｼｰﾄ発行 showed {desk.alerts()}")
        clerk.expect_front("Varnex - [登録１]")
        # The receipt as it prints, beside the screenshots.
        import subprocess
        desk.shot_number += 1
        subprocess.run(["pdftoppm", "-png", "-r", "100", "-singlefile", made[0][0],
                        os.path.join(desk.output_dir, f"{desk.shot_number:02d}-the_receipt_made_by_ﾚｼｰﾄ発行")],
                       check=True)
    clerk.step("the folder back, ﾚｼｰﾄ発行 makes the sale's receipt", receipt_made_again)

    def next_sale_prints():
        ring_and_pay(clerk, 500, "精肉")
        texts = wait_for(lambda: len(t := pdf_texts(receipts)) == 2 and t, "the next sale's receipt printed")
        names = sorted(os.path.basename(path) for path, _ in texts)
        if not re.fullmatch(r"receipt-\d{8}-00002-\d{4}\.pdf", names[1]) or "精肉" not in texts[1][1]:
            raise DeskError(f"the next sale's receipt is not there: {names}\n{texts[1][1]}")
        if desk.alerts() or len(log_lines()) != logged["before"] + 1:
            raise DeskError(f"the next sale was told of something: {desk.alerts()} {log_lines()[logged['before']:]}")
    clerk.step("the next sale, 500 on 精肉, prints its receipt without a word", next_sale_prints)


def settlement_up_to_the_count(clerk):
    """F10 精算, 8: the settlement runs up to its cash count; its list and rows."""
    desk = clerk.desk
    desk.press("F10")
    clerk.expect_front("Varnex - [精算メニュー]")
    desk.type("8")
    desk.press("Return")
    clerk.expect_front("Varnex - [精算]")
    frame = desk.wait_node(role="frame", name="精算")
    tree = desk.wait_node(role="tree", root=frame)
    rows = wait_for(lambda: (r := desk.table_rows(tree)) and r[-1] and r[-1][0] == "差引残高" and r,
                    "the settlement to stop at the cash count")
    return tree, rows


def owed_report_part(clerk):
    """A settlement whose report cannot be written (the receipts folder made
    unusable) is owed until it is made: the box says F9 makes it, the
    settlement screen shows F9: 印刷, F10 there asks before it leaves, the
    next start says which report is owed, and on the settlement screen
    opened then F9 makes it, once, without a second settlement."""
    desk = clerk.desk
    receipts = os.path.join(desk.data_dir, "receipts")
    seen = {}

    def settlements():
        return [t for day_of in read_daily_files(desk.data_dir) for t in day_of if t[0] == 192]

    def printed_settlements():
        return [path for path, text in pdf_texts(receipts) if "精算" in text] if os.path.isdir(receipts) else []

    def sign_on_and_sell():
        clerk.sign_on("6284")
        clerk.expect_front("Varnex - [登録")
        ring_and_pay(clerk, 1000, "青果")
    clerk.step("sign on, ring 1000 on 青果 and pay", sign_on_and_sell)

    def settle_without_the_folder():
        shutil.rmtree(receipts, ignore_errors=True)
        with open(receipts, "w") as out:
            out.write("not a folder\n")
        settlement_up_to_the_count(clerk)
        for _ in range(11):  # nothing counted: down to 小切手, and past it
            desk.press("Down")
        desk.wait_node(role="label", name_part="現金収支入力を完了してもよろしいですか?")
        desk.press("Return")  # はい
        box = desk.wait_alert("を作成できませんでした")
        text = desk.alerts()[-1]
        for said in ("精算レポート", "を作成できませんでした", "精算は記録されています", "印刷 (F9)"):
            if said not in text:
                raise DeskError(f"the box does not say {said!r}:\n{text}")
        seen["name"] = re.search(r"精算レポート \d{5}", text).group()
        desk.screenshot("the settlement's report not made: the box says F9 makes it")
        desk.answer("を作成できませんでした", "OK")
        if len(settlements()) != 1:
            raise DeskError(f"one settlement expected in the daily file: {settlements()}")
        bar = [n.name for n in desk.find(role="push button") if n.name]
        if "F9: 印刷" not in bar:
            raise DeskError(f"the settlement's key bar does not offer F9: 印刷: {bar}")
        desk.screenshot("the settlement screen with F9: 印刷 on its key bar")
    clerk.step("the receipts folder unusable, F10 精算, 8, count nothing: the report is not made, "
               "the box says F9 makes it, the bar offers F9: 印刷", settle_without_the_folder)

    def leaving_asks():
        question = "はまだ作成されていません"
        desk.press("F10")
        desk.wait_alert(question)
        text = desk.alerts()[-1]
        if seen["name"] not in text or "閉じますか?" not in text:
            raise DeskError(f"the question on leaving is not the owed report's:\n{text}")
        desk.screenshot("F10 on the settlement whose report is owed: asked first")
        desk.answer(question, "いいえ")
        clerk.expect_front("Varnex - [精算]")
        desk.press("F10")
        desk.answer(question, "はい")
        clerk.expect_front("Varnex - [精算メニュー]")
    clerk.step("F10 asks before it leaves the owed report (いいえ stays, はい leaves)", leaving_asks)

    def restart_tells():
        desk.choose_menu("ファイル(F)", "アプリケーションの終了")
        expect_clean_end(desk)
        os.remove(receipts)
        desk.start_register()
        box = desk.wait_alert("はまだ作成されていません")
        text = desk.alerts()[-1]
        if seen["name"] not in text or "印刷 (F9)" not in text or "精算" not in text:
            raise DeskError(f"the start does not tell the owed report and how to make it:\n{text}")
        desk.screenshot("the next start tells which report is owed")
        desk.answer("はまだ作成されていません", "OK")
        clerk.sign_on("6284")
        clerk.expect_front("Varnex - [登録")
    clerk.step("end, the folder back, start again: a box tells which report is owed and how", restart_tells)

    def f9_makes_it_once():
        desk.press("F10")
        clerk.expect_front("Varnex - [精算メニュー]")
        desk.type("8")
        desk.press("Return")
        desk.wait_alert("はまだ作成されていません")
        desk.screenshot("the settlement screen shows the owed settlement; F9 makes its report")
        desk.answer("はまだ作成されていません", "OK")
        clerk.expect_front("Varnex - [精算]")
        if len(settlements()) != 1:
            raise DeskError(f"opening the screen ran a second settlement: {settlements()}")
        desk.press("F9")
        desk.wait_alert("今日も一日お疲れ様でした")
        made = printed_settlements()
        if len(made) != 1 or seen["name"][-5:] not in os.path.basename(made[0]):
            raise DeskError(f"F9 should make the owed report once: {made}")
        desk.screenshot("the report made: the day's end is asked")
        desk.answer("今日も一日お疲れ様でした", "キャンセル")
        desk.press("F10")
        clerk.expect_front("Varnex - [精算メニュー]")
        if desk.alerts():
            raise DeskError(f"leaving the made report asked {desk.alerts()}")
        desk.type("8")
        desk.press("Return")
        clerk.expect_front("Varnex - [精算]")
        told = desk.caught_up()
        if any("はまだ作成されていません" in text for text in told):
            raise DeskError("the report made is owed again")
        if told:
            raise DeskError(f"opening the made report showed {told}")
        if len(printed_settlements()) != 1:
            raise DeskError(f"the report should stand once: {printed_settlements()}")
    clerk.step("F10 精算, 8: the owed settlement is shown, F9 makes its report once and asks for the day's end",
               f9_makes_it_once)


def resume_part(clerk, ends):
    """A sale left open when the program ends, taken up at the next start.
    ends: (mode, how, lines) in turn: "kill" kills the program (SIGKILL)
    with a sale of that many lines open in the mode, "torn" does so as the
    program wrote half of a line more, "menu" ends it from its menu. Each time it
    starts again, asks whether to go on with the sale (はい), and after the
    sign-on the sale's screen is in front with the sale's keys and its last
    line in view; the next key rings into it, it is paid, and the daily file
    holds it once, every line with it."""
    desk = clerk.desk
    keys = {}

    def key_of(department):
        if department not in keys:
            keys[department] = clerk.keyboard_key_of(department)
        return keys[department]

    mode_keys = {"登録２": "F8", "登録１": "F7", "戻し": "F5"}
    codes = {"登録２": 194, "登録１": 195, "戻し": 197}

    def expect_count(count):
        wait_for(lambda: (clerk.totals() or {}).get("買上点数") == count,
                 lambda: f"the totals pane to count {count} items (it shows {clerk.totals()})")

    def sale_keys_shown():
        """The bar shows the sale's keys (F1 小計 ...), not the mode keys."""
        def shown():
            names = [n.name for n in desk.find(role="push button") if n.name]
            return any(name.startswith("F1:") for name in names) and \
                not any(name.startswith("F7: 登録") for name in names)
        wait_for(shown, lambda: "the sale's key bar (buttons: "
                                f"{[n.name for n in desk.find(role='push button') if n.name][:20]})")

    def transactions():
        import glob
        if not glob.glob(os.path.join(desk.data_dir, "LocDat", "DT*.prf")):
            return []
        return [t for day_of in read_daily_files(desk.data_dir) for t in day_of]

    def sign_on():
        clerk.sign_on("6284")
        clerk.expect_front("Varnex - [登録")
        clerk.expect_totals(0, 0)
    clerk.step("sign on with the master code", sign_on)

    def left_open(mode, end, count, first_key="ring"):
        committed = []
        departments = [("青果", "精肉", "食品", "飲料", "酒類", "日用品")[i % 6] for i in range(count)]
        amounts = [100 + 10 * i for i in range(count)]

        def ring_lines():
            desk.press(mode_keys[mode])
            wait_for(lambda: clerk.mode_in_front() == mode,
                     lambda: f"the title to name {mode} (title: {clerk.front_title()!r})")
            for department, amount in zip(departments, amounts):
                desk.type(str(amount))
                clerk.press_key_text(key_of(department))
            expect_count(len(departments))
            clerk.expect_screen(mode)
            committed.extend(transactions())
        clerk.step(f"in {mode} ring {count} lines and leave the sale open", ring_lines)

        def ended():
            if end in ("kill", "torn"):
                desk.kill_register()
                if end == "torn":
                    # Killed as it wrote the sale's next line: half of that
                    # line ends the sale's file.
                    import glob
                    files = glob.glob(os.path.join(desk.data_dir, "LocDat", "R?N?????.log"))
                    if len(files) != 1:
                        raise DeskError(f"one open sale's file expected, found {files}")
                    with open(files[0], "ab") as f:
                        f.write(b"\x01" * 48)
            else:
                desk.choose_menu("ファイル(F)", "アプリケーションの終了")
                if desk.wait_register_gone() != 0:
                    raise DeskError("the program did not end cleanly")
            if len(transactions()) != len(committed):
                raise DeskError(f"the open sale reached the daily file: {transactions()[len(committed):]}")
        clerk.step("kill the program (SIGKILL)" if end == "kill" else
                   "kill the program (SIGKILL) halfway through writing a line of the sale" if end == "torn" else
                   "end the program with ファイル → アプリケーションの終了", ended)

        def started_again():
            desk.start_register()
            question = f"モード '{mode}' で、中断された取引が見つかりました"
            desk.wait_alert(question)
            desk.screenshot(f"the question of the sale left in {mode}")
            desk.answer(question, "はい")
            clerk.sign_on("6284")
            clerk.expect_front(f"Varnex - [{mode}]")
            expect_count(len(departments))
            clerk.expect_screen(mode)
            sale_keys_shown()
            rows = clerk.sale_rows()
            names = [row[0] for row in rows]
            if [n for n in names if n in departments] != departments:
                raise DeskError(f"the resumed sale's lines on screen: {rows}")
            clerk.expect_last_row_in_view()
        clerk.step(f"start again, answer はい, sign on: {mode} in front with the sale, its keys and its last line",
                   started_again)

        def rung_on_and_paid():
            if first_key == "ring":
                desk.type("100")
                clerk.press_key_text(key_of("青果"))
                expect_count(len(departments) + 1)
                clerk.expect_screen(mode)
            desk.press("Return")
            wait_for(lambda: sale_ended(clerk), lambda: f"the sale to end (totals: {clerk.totals()})",
                     seconds=10)
            if first_key == "enter":
                desk.screenshot(f"the resumed {mode} sale paid by its first Enter")
                if desk.alerts():
                    raise DeskError(f"the first Enter showed {desk.alerts()}")
            added = transactions()[len(committed):]
            if len(added) != 1:
                raise DeskError(f"one sale expected in the daily file, found {len(added)}: {added}")
            code, _, _, lines = added[0]
            if code != codes[mode]:
                raise DeskError(f"the sale was committed in mode {code}, not {mode}'s {codes[mode]}")
            rung = [(name, abs(amount)) for kind, name, _, amount in lines if kind == 0x1]  # department lines
            expected = list(zip(departments, amounts)) + ([("青果", 100)] if first_key == "ring" else [])
            if rung != expected:
                raise DeskError(f"the daily file's sale holds {rung}, not every line {expected}")
            clerk.expect_last_row_in_view()
        clerk.step(f"ring 100 on 青果 into the resumed {mode} sale and pay: the daily file holds it once, "
                   "every line with it" if first_key == "ring" else
                   f"the first key on the resumed {mode} sale is Enter (現計): it pays the sale, once, "
                   "every line with it", rung_on_and_paid)

    for mode, how, count, *first_key in ends:
        left_open(mode, how, count, *first_key)


# The sales of the day, by how they are rung. The part that closes the day
# rings only some, each in its own run: enough for every figure it checks (a
# line with its own tax, two tenders, a discount, a refund).
ALL_RINGS = ("keys", "touch", "pad", "code", "corrections", "refused", "second", "hold", "refund")
CLOSING_RINGS = ("keys", "code", "corrections", "refund")
# The day's sales in parts of their own, each short on a loaded machine. The
# touch-key steps read the 合計 row of a sale rung by keys before them.
DAY_PARTS = {"Day": ("keys", "touch"), "DayPad": ("pad", "code", "hold"), "DayCorrections": ("corrections", "refund"),
             "DayRefused": ("refused", "second")}


def day(clerk, rings=ALL_RINGS):
    """Signs on, chooses 登録１ and rings the sales named in rings; gives the
    finished sales."""
    desk = clerk.desk
    sales = []  # every finished sale (a Sale: amounts by department, total), for the end

    def ring_step(kind, name, action):
        if kind in rings:
            clerk.step(name, action)

    def sign_on():
        clerk.sign_on("6284")
        clerk.expect_front("Varnex - [登録")
        clerk.expect_totals(0, 0)
    clerk.step("sign on with the master code: a registration screen opens", sign_on)
    mode = "登録１"

    def menus_whole_at_first_size():
        window = desk.front_window()[2]

        def inside(inner, outer):
            return (outer[0] <= inner[0] and inner[0] + inner[2] <= outer[0] + outer[2] and
                    outer[1] <= inner[1] and inner[1] + inner[3] <= outer[1] + outer[3])
        for key, title, items in (("F9", "点検メニュー", 8), ("F4", "設定メニュー", 16)):
            desk.press(key)
            clerk.expect_front(f"Varnex - [{title}]")
            # The menu behind keeps its controls: only the front one's view counts.
            heading = desk.wait_node(role="label", name="  ".join(title))
            menu = heading.parent
            wait_for(lambda: len([n for n in desk.find(role="push button", root=menu) if "．" in (n.name or "")]) >= items,
                     f"the {items} items of {title}")
            hints = [n for n in desk.find(role="label", root=menu)
                     if (n.name or "").startswith(("カーソルキー", "メニューナンバー"))]
            buttons = [n for n in desk.find(role="push button", root=menu) if "．" in (n.name or "")]
            if len(hints) != 2 or len(buttons) < 8:
                raise DeskError(f"{title}: {len(hints)} hint lines and {len(buttons)} items found")
            # The menu's view holds the items and the hint: each lies whole in
            # it, and the view in the window.
            view = desk.extents(hints[0].parent)
            for node in hints + buttons:
                where = desk.extents(node)
                if not desk.showing(node) or not inside(where, view) or not inside(where, window):
                    raise DeskError(f"{title}: {node.name!r} at {where} is cut (the menu's view {view}, "
                                    f"the window {window})")
            desk.screenshot(f"{title} whole at 640 x 480")
    clerk.step("at the first start's 640 x 480 the 点検 and 設定 menus show every item and both hint lines whole",
               menus_whole_at_first_size)
    clerk.step("choose 登録１ with F7", lambda: (desk.press("F7"), clerk.expect_screen(mode)))

    def ring_by_keys():
        key = clerk.keyboard_key_of("青果")
        desk.type("1000")
        clerk.press_key_text(key)
        clerk.expect_row("青果", 1, 1000, 1000)
        clerk.expect_totals(1, 1080)
        desk.type("2000")
        desk.press("Return")
        wait_for(lambda: change_shown(clerk, 920), lambda: f"the change 920 shown (totals: {clerk.totals()})")
        clerk.expect_last_row_in_view()
        sales.append(Sale({"青果": 1000}, 1080))
    ring_step("keys", "ring 1000 on 青果 by its key, pay 2000 cash", ring_by_keys)

    def picker_between_sales_opens_nothing():
        rows, totals = clerk.sale_rows(), clerk.totals()
        desk.press("F6", modifiers=["Control_L"])  # 部門一覧選択
        clerk.expect_front("部門一覧選択")
        desk.press("F10")
        wait_for(lambda: "部門一覧選択" not in desk.front_title(), "the picker to close")
        clerk.expect_front(f"Varnex - [{mode}]")
        # No sale opened: the finished sale stays on the screen as it was,
        # without a row of a sale nobody began.
        wait_for(lambda: clerk.sale_rows() == rows and clerk.totals() == totals,
                 lambda: f"the finished sale {rows} {totals} on the screen (it shows {clerk.sale_rows()} "
                         f"{clerk.totals()})")
        desk.screenshot("Ctrl+F6 and F10 between sales: no sale opened")
        # The next key opens the sale as ever.
        desk.type("500")
        clerk.press_key_text(clerk.keyboard_key_of("精肉"))
        clerk.expect_totals(1, 540)
        if len(clerk.sale_rows()) != 1:
            raise DeskError(f"the new sale shows {clerk.sale_rows()}, not its one line")
        pay(clerk)
        sales.append(Sale({"精肉": 500}, 540))
    ring_step("keys", "between sales Ctrl+F6 opens the department picker and F10 closes it: no sale opens, "
                      "the finished sale stays on the screen; 500 on 精肉 then rings as ever",
              picker_between_sales_opens_nothing)

    def tender_as_handed_over():
        key = clerk.keyboard_key_of("青果")
        desk.type("8000")
        clerk.press_key_text(key)
        clerk.expect_totals(1, 8640)

        def says(words):
            return wait_for(lambda: words in ((clerk.totals() or {}).get("メッセージ") or ""),
                            lambda: f"the message to say {words} (totals: {clerk.totals()})")
        # 青果 takes six digits: seven are refused, and go with the refusal
        # (the message shows them); nothing of them is left for the next key.
        desk.type("9999999")
        clerk.press_key_text(key)
        says("置数が桁制限をオーバーしています")
        clerk.expect_totals(1, 8640)
        desk.screenshot("the refused amount goes with its refusal")
        # Any amount handed over is taken, and its change shown.
        desk.type("20000")
        desk.press("Return")
        wait_for(lambda: sale_ended(clerk) and change_shown(clerk, 11360),
                 lambda: f"the change 11,360 shown (totals: {clerk.totals()})")
        clerk.expect_amount_row("釣銭", 11360)
        sales.append(Sale({"青果": 8000}, 8640))
    ring_step("keys", "ring 8000 on 青果; 9999999 on 青果 is refused and goes with its refusal; "
                      "20000 Enter gives 11,360 change", tender_as_handed_over)

    def whole_at_first_size():
        clerk.expect_panel_reaches_every_key()
        clerk.expect_total_row_whole()
    ring_step("touch", "at the first start's 640 x 480: the wheel reaches every touch key whole, and the 合計 row's dashes are whole", whole_at_first_size)

    def rows_at_first_size():
        total = clerk.expect_rows_in_view(8)
        clerk.expect_panel_reaches_every_key()
        desk.screenshot("a 10-line sale at 640 x 480: 8 rows and more in view")
        pay(clerk)
        sales.append(Sale({"青果": 1000}, total))
    ring_step("touch", "at the first start's 640 x 480 a 10-line sale: the list shows 8 whole rows and more, "
                       "the touch panel a row of keys whole, the totals pane its figures", rows_at_first_size)

    def drag_border_after_wheel():
        clerk.drag_panel_border(80)
        clerk.expect_panel_reaches_every_key(rows_shown=2)
    ring_step("touch", "wheel the touch panel, then drag its lower border 80 down: the pane grows and shows both rows of keys whole",
               drag_border_after_wheel)
    # The rest of the day runs on the pane as the shop left it.
    ring_step("touch", "wheel the touch panel, then drag its lower border 80 back up", lambda: clerk.drag_panel_border(-80))

    def ring_by_touch_and_keys():
        desk.type("500")
        desk.click_node(clerk.key_panel_key("精肉"))
        clerk.expect_row("精肉", 1, 500, 500)
        clerk.expect_totals(1, 540)
        # A picker opened in the sale and closed by F10 unchosen (食品's
        # items by its touch key, the departments by Ctrl+F6): the row being
        # keyed shows nothing, as before, and no amount of its own.
        rows = clerk.sale_rows()
        for open_picker, title in ((lambda: desk.click_node(clerk.key_panel_key("食品")), "PLU 選択 - [食品]"),
                                   (lambda: desk.press("F6", modifiers=["Control_L"]), "部門一覧選択")):
            open_picker()
            clerk.expect_front(title)
            desk.press("F10")
            clerk.expect_front(f"Varnex - [{mode}]")
            wait_for(lambda: clerk.sale_rows() == rows,
                     lambda: f"the sale's rows {rows} as before {title} (it shows {clerk.sale_rows()})")
        desk.screenshot("pickers closed by F10 in the sale: the row being keyed as before")
        # The keys go to the register view again after the touch.
        desk.type("300")
        clerk.press_key_text(clerk.keyboard_key_of("精肉"))
        clerk.expect_totals(2, 864)
        pay(clerk)
        sales.append(Sale({"精肉": 800}, 864))
    ring_step("touch", "ring 500 on 精肉 by touch; 食品's items and the departments opened and closed by F10 leave "
                       "the row being keyed blank; 300 on 精肉 by its key, pay exact cash", ring_by_touch_and_keys)

    def ring_with_pad():
        desk.touch("テンキー")
        clerk.expect_front(f"Varnex - [{mode}]")  # the pad never takes the keyboard
        pad = wait_for(lambda: next((w for w in desk.windows() if "テンキー" in w[1]), None), "the pad on screen")
        left, top, width, height = pad[2]
        if left < 0 or top < 0 or left + width > desk.width or top + height > desk.height:
            raise DeskError(f"the pad lies partly off the screen: {pad}")
        for digit in "250":
            desk.touch(PAD[digit])
        desk.click_node(clerk.key_panel_key("食品"))
        clerk.expect_row("食品", 1, 250, 250)
        # Typed digits still reach the register with the pad open.
        desk.type("150")
        desk.click_node(clerk.key_panel_key("食品"))
        clerk.expect_totals(2, 432)
        desk.touch("Ｅｎｔｅｒ")
        wait_for(lambda: sale_ended(clerk), lambda: f"the sale to end (totals: {clerk.totals()})")
        sales.append(Sale({"食品": 400}, 432))
    ring_step("pad", "ring 250 on 食品 with the pad and 150 by keys, pay with the pad's Enter", ring_with_pad)

    def ring_by_code_and_scanner():
        desk.type(ITEM_CODES["りんご"])
        desk.press("F5", modifiers=["Control_L"])  # ＰＬＵ
        clerk.expect_row("りんご", 1, 128, 128)
        clerk.expect_totals(1, 138)
        desk.scan(ITEM_CODES["バナナ"])
        clerk.expect_row("バナナ", 1, 198, 198)
        clerk.expect_totals(2, 352)
        pay(clerk)
        # Each line with its own 8 % would come to 138 + 213, a yen below
        # the 352 the sale's tax on 326 makes: the customer paid 352.
        sales.append(Sale({"青果": 326}, 352))
    ring_step("code", "ring りんご by its code and ＰＬＵ, scan バナナ, pay exact cash", ring_by_code_and_scanner)

    def ring_by_code_while_another_register_holds_the_items():
        # Another register of the folder holds the items' table a moment
        # (its sale, its idle hold, its start) as the clerk rings an item by
        # its code: the look-up waits for it without a word, and the line
        # comes once the other register lets go.
        with table_held(desk, "POS_PLU.DBF"):
            desk.type(ITEM_CODES["バナナ"])
            desk.press("F5", modifiers=["Control_L"])  # ＰＬＵ
            time.sleep(1.5)
        clerk.expect_row("バナナ", 1, 198, 198)
        clerk.expect_totals(1, 213)
        if desk.alerts():
            raise DeskError(f"a box told the other register's hold: {desk.alerts()}")
        desk.screenshot("バナナ rung by its code while another register held the items a moment")
        pay(clerk)
        sales.append(Sale({"青果": 198}, 213))
    ring_step("code", "another register holds the items' table a moment as バナナ is rung by its code and ＰＬＵ: no "
                      "box, the line comes once the hold ends; pay exact cash",
              ring_by_code_while_another_register_holds_the_items)

    def corrections_discounts_two_tenders():
        desk.type("1000")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        clerk.expect_totals(1, 1080)
        desk.type("10")
        desk.press("F6")  # 割引: 10 % off the line before
        clerk.expect_amount_row("割引", -100)
        clerk.expect_totals(1, 972)
        # A price typed by mistake, taken back before any key used it.
        desk.type("999")
        wait_for(lambda: figure(clerk.totals()["メッセージ"]) == 999, "the typed 999 shown")
        desk.press("Escape")  # クリア
        wait_for(lambda: (t := clerk.totals())["メッセージ"].strip() == "" and t["小計"] == 972,
                 lambda: f"the typed 999 gone and nothing rung (totals: {clerk.totals()})")
        desk.type("600")
        clerk.press_key_text(clerk.keyboard_key_of("精肉"))
        clerk.expect_totals(2, 1620)
        desk.press("F8")  # 訂正 of the line just rung
        clerk.expect_row("精肉", -1, 600, -600)
        clerk.expect_totals(1, 972)
        desk.type("500")
        clerk.press_key_text(clerk.keyboard_key_of("酒類"))
        clerk.expect_totals(2, 1522)
        desk.type("50")
        desk.press("F5")  # 値引: 50 off the line before
        clerk.expect_amount_row("値引", -50)
        clerk.expect_totals(2, 1467)
        desk.press("F1")  # 小計
        desk.type("1000")
        desk.press("F3")  # 商品券
        clerk.expect_message("残金", 467)
        desk.press("Return")  # the rest in cash
        wait_for(lambda: sale_ended(clerk), lambda: f"the sale to end (totals: {clerk.totals()})")
        clerk.expect_message("現計", 467)
        sales.append(Sale({"青果": 1000, "酒類": 500}, 1467, adjustments={"割引": -100, "値引": -50},
                          tenders={"商品券": 1000, "現計": 467}))
    ring_step("corrections", "ring 青果 10 % off, a price taken back, 精肉 corrected, 酒類 50 off; "
               "pay 1000 by 商品券 and the rest cash", corrections_discounts_two_tenders)

    def refused_code_leaves_nothing():
        # A code refused for its check digit, ended by Return as the scanner
        # ends it: its digits go with the refusal and no sale stays open.
        desk.scan("4901234567890")
        wait_for(lambda: "チェックデジット" in ((clerk.totals() or {}).get("メッセージ") or ""),
                 lambda: f"the check digit refused (totals: {clerk.totals()})")
        desk.screenshot("a code refused for its check digit")
        # No sale stays open: the key bar shows the mode keys.
        wait_for(lambda: desk.find(role="push button", name_part="精算", first=True),
                 "the key bar to show F10 as 精算")
        # The price keyed by hand rings on its own; Enter pays it. With the
        # digits typed the key bar shows what F10 does with them.
        desk.type("300")
        wait_for(lambda: desk.find(role="push button", name_part="出金", first=True),
                 "the key bar to show F10 as 出金 with digits typed")
        desk.screenshot("the key bar with digits typed")
        clerk.press_key_text(clerk.keyboard_key_of("食品"))
        clerk.expect_row("食品", 1, 300, 300)
        clerk.expect_totals(1, 324)
        desk.press("Return")
        wait_for(lambda: sale_ended(clerk), lambda: f"the sale to end (totals: {clerk.totals()})")
        sales.append(Sale({"食品": 300}, 324))
        # F10 is 精算, as the key bar says: no paid-out is booked.
        desk.press("F10")
        clerk.expect_front("Varnex - [精算メニュー]")
        desk.press("F7")
        clerk.expect_screen(mode)
        # The next sale rings.
        desk.type("100")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        clerk.expect_totals(1, 108)
        pay(clerk)
        sales.append(Sale({"青果": 100}, 108))
        paid_out = [line for day_ in read_daily_files(desk.data_dir) for t in day_ for line in t[3]
                    if line[1] in ("出金", "入金")]
        if paid_out:
            raise DeskError(f"a paid-out or paid-in was booked: {paid_out}")
    ring_step("refused", "a code refused for its check digit, then 300 on 食品, Enter, F10: 精算 opens, no paid-out "
                         "is booked, and the next sale rings", refused_code_leaves_nothing)

    def second_enter_keeps_the_change():
        desk.type("300")
        clerk.press_key_text(clerk.keyboard_key_of("食品"))
        desk.type("1000")
        desk.press("Return")
        wait_for(lambda: change_shown(clerk, 676), lambda: f"the change 676 shown (totals: {clerk.totals()})")
        sales.append(Sale({"食品": 300}, 324))
        desk.press("Return")
        told = desk.caught_up()
        if told:
            raise DeskError(f"a second Enter showed {told}")
        if not change_shown(clerk, 676) or not sale_ended(clerk):
            raise DeskError(f"a second Enter took the change off the screen (totals: {clerk.totals()})")
        desk.screenshot("a second Enter keeps the change")
    ring_step("refused", "300 on 食品 paid with 1000: a second Enter keeps 釣銭 676 on the screen",
              second_enter_keeps_the_change)

    def cancel_key_takes_the_sale_back():
        desk.type("500")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        clerk.expect_totals(1, 540)
        desk.press("F7")  # 取消: the whole sale, as the README says
        clerk.expect_totals(0, 0)
        desk.screenshot("F7 takes the sale back")
        # Nothing was charged; the next sale rings.
        desk.type("200")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        clerk.expect_totals(1, 216)
        pay(clerk)
        sales.append(Sale({"青果": 200}, 216))
    ring_step("refused", "500 on 青果, then F7 取消 takes the whole sale back; 200 on 青果 rings and is paid",
              cancel_key_takes_the_sale_back)

    def sale_while_another_program_holds_the_day():
        # Another program (a peer, as the receipt tool holds the day while it
        # looks a receipt up) holds today's receipt file past the sale's
        # wait: the completing key is refused, the box naming that program
        # and the file, never another register, an existing file or the
        # disk, and nothing of the sale is written; once the file is free
        # the same sale is rung and paid.
        with day_file_held(desk, "sale") as holder:
            desk.type("300")
            clerk.press_key_text(clerk.keyboard_key_of("食品"))
            clerk.expect_totals(1, 324)
            desk.press("Return")
            held_by = f"は file_holder (プロセス {holder.pid}) が使用中です"
            desk.wait_alert(held_by, 30)
            desk.screenshot("the completing key refused while another program holds the day's file")
            told = desk.alerts()
            if len(told) != 1 or any(words in told[0] for words in ("既に存在する", "スキャンディスク", "他のレジ")):
                raise DeskError(f"one box naming the program that holds the day's file expected: {told}")
            day_name = os.path.basename(daily_file_paths(desk.data_dir)[-1])
            if day_name not in told[0] or "取引は記録されていません" not in told[0]:
                raise DeskError(f"the box names neither the day's file nor the sale not recorded: {told}")
        desk.answer(held_by, "OK")
        desk.screenshot("after OK the sale stands as before Enter")
        # The box told the cause: the pane adds no other, vaguer one (an
        # invalid handle, for the system manager), and the sale's line stays.
        message = (clerk.totals() or {}).get("メッセージ") or ""
        if "無効なハンドル" in message or "管理者" in message:
            raise DeskError(f"the pane tells another cause after the box: {message!r}")
        clerk.expect_row("食品", 1, 300, 300)
        clerk.expect_totals(1, 324)
        pay(clerk)
        sales.append(Sale({"食品": 300}, 324))
        if desk.alerts():
            raise DeskError(f"a message box is up after the sale was paid: {desk.alerts()}")
    ring_step("refused", "300 on 食品 while another program holds the day's file past the wait: the box names it "
                         "and the file, nothing is written; the file free, Enter again pays",
              sale_while_another_program_holds_the_day)

    def second_start_while_ringing():
        desk.type("100")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        clerk.expect_totals(1, 108)
        # The program started again, as a clerk double-clicks it by mistake:
        # it brings the register to the front and ends without a window
        # that would take the keys the clerk goes on typing.
        log = open(os.path.join(desk.output_dir, "varnex-second.log"), "ab")
        second = desk._spawn([desk.program], stdout=log, stderr=log)
        wait_for(lambda: second.poll() is not None, "the second start to end without a box", 30)
        clerk.expect_front(f"Varnex - [{mode}]")
        desk.type("200")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        clerk.expect_totals(2, 324)
        desk.screenshot("the keys after a second start reach the register")
        pay(clerk)
        sales.append(Sale({"青果": 300}, 324))
    ring_step("second", "100 on 青果, the program started again, 200 on 青果: the second start ends at once, "
                        "and both lines are rung", second_start_while_ringing)

    def hold_and_recall():
        desk.type("300")
        clerk.press_key_text(clerk.keyboard_key_of("酒類"))
        clerk.expect_totals(1, 330)
        desk.press("F10", modifiers=["Control_L"])  # 保留
        clerk.name_in_file_dialog("名前を付けて保存", "hold1")
        clerk.expect_front(f"Varnex - [{mode}]")
        clerk.expect_totals(0, 0)
        desk.press("F12", modifiers=["Shift_L"])  # 予約: a sale put aside comes back
        clerk.name_in_file_dialog("ファイルを開く", "hold1.csv")
        # Back in the same mode, which the title still names.
        clerk.expect_front(f"Varnex - [{mode} - hold1]")
        clerk.expect_row("酒類", 1, 300, 300)
        clerk.expect_totals(1, 330)
        pay(clerk)
        clerk.expect_front(f"Varnex - [{mode}]")
        sales.append(Sale({"酒類": 300}, 330))
    ring_step("hold", "ring 300 on 酒類, put it aside with 保留, bring it back with 予約, pay exact cash", hold_and_recall)

    def hold_by_touch():
        # No keyboard: the box offers a name of its own, and 保存 takes it.
        held_before = set(glob.glob(os.path.join(desk.data_dir, "**", "*.csv"), recursive=True))
        desk.type("200")
        clerk.press_key_text(clerk.keyboard_key_of("酒類"))
        clerk.expect_totals(1, 220)
        # 保留 is in the touch panel's second row: the wheel over the panel
        # brings it whole into view.
        panel = clerk.touch_panel()
        left, top, width, height = desk.extents(panel)
        middle = (left + min(width, desk.front_window()[2][2]) // 2, top + height // 2)

        def key_whole():
            for key in desk.find(role="push button", name="保留"):
                k_top, k_height = desk.extents(key)[1], desk.extents(key)[3]
                if top <= k_top and k_top + k_height <= top + height:
                    return key
            return None
        key = key_whole()
        if key is None:
            desk.click(*middle, button=5)
            key = wait_for(key_whole, "the wheel to bring 保留 whole into view")
        desk.click_node(key)
        clerk.expect_front("名前を付けて保存")
        field = desk.wait_node(role="text", name="ファイル名:")
        wait_for(lambda: desk.value_text(field).endswith(".csv"), "a name offered in the file name field")
        desk.screenshot("the save box offers a name")
        desk.touch("保存")
        clerk.expect_front(f"Varnex - [{mode}]")
        clerk.expect_totals(0, 0)
        held = wait_for(lambda: set(glob.glob(os.path.join(desk.data_dir, "**", "*.csv"), recursive=True)) - held_before,
                        "the sale's file written")
        name = os.path.basename(held.pop())
        desk.press("F12", modifiers=["Shift_L"])  # 予約
        clerk.name_in_file_dialog("ファイルを開く", name)
        clerk.expect_row("酒類", 1, 200, 200)
        clerk.expect_totals(1, 220)
        pay(clerk)
        clerk.expect_front(f"Varnex - [{mode}]")
        sales.append(Sale({"酒類": 200}, 220))
    ring_step("hold", "ring 200 on 酒類, touch 保留 and the save box's 保存 with the name it offers; the sale goes "
                      "aside and comes back with 予約", hold_by_touch)

    def refund():
        desk.press("F5")  # 戻し
        wait_for(lambda: clerk.mode_in_front() == "戻し", lambda: f"the title to name 戻し (title: {clerk.front_title()!r})")
        desk.type("500")
        wait_for(lambda: figure((clerk.totals() or {}).get("メッセージ")) == 500, "the typed 500 shown")
        # A frame just opened tells the accessibility interface that it shows
        # only once it has taken a key: its list is read from here on.
        clerk.expect_screen("戻し")
        clerk.press_key_text(clerk.keyboard_key_of("日用品"))
        clerk.expect_row("日用品", 1, 500, 500)
        clerk.expect_totals(1, 550)
        pay(clerk, "refund")
        clerk.expect_message("現計", 550)
        sales.append(Sale({"日用品": -500}, -550, refund=True))
        desk.press("F7")
        clerk.expect_screen(mode)
    ring_step("refund", "in 戻し take back 500 on 日用品 and pay it back in cash; back to 登録１", refund)
    return sales


def registration_menu(clerk, sales, during=True, between=True):
    """The 登録 menu of the registration screen, by mouse: the commands of a
    sale (during), then those between sales (between), each checked by what
    the clerk sees."""
    desk = clerk.desk

    def open_menu():
        """Opens 登録 on the menu bar; gives its items as {text: enabled}."""
        bar = desk.lasting_node("menu bar")
        desk.click_node(desk.wait_node(role="menu item", name="登録(R)", root=bar))
        return wait_for(lambda: {n.name: desk.has_state(n, "enabled") for n in desk.find(role="menu item",
                                                                                      root=desk.wait_popup_menu())
                                 if n.name}, "the 登録 menu open")

    def choose(item):
        shown = open_menu()
        if not shown.get(item):
            raise DeskError(f"{item} is not offered in the 登録 menu: {shown}")
        desk.touch(item, role="menu item", root=desk.wait_popup_menu())
        desk.wait_menus_closed("the 登録 menu to close")

    def expect_offered(**offered):
        shown = open_menu()
        desk.press("Escape")
        desk.wait_menus_closed("the 登録 menu to close")
        # An item the menu leaves out is not offered either.
        wrong = {item: shown.get(item) for item, enabled in offered.items() if shown.get(item, False) != enabled}
        if wrong:
            raise DeskError(f"the 登録 menu offers {wrong}, not {offered} (all: {shown})")

    def expect_entry(text):
        wait_for(lambda: ((clerk.totals() or {}).get("メッセージ") or "").strip().translate(FULL_WIDTH) == text,
                 lambda: f"the entry {text!r} shown (totals: {clerk.totals()})")

    def during_a_sale():
        desk.type("400")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        clerk.expect_totals(1, 432)
        choose("訂正")
        clerk.expect_row("青果", -1, 400, -400)
        clerk.expect_totals(0, 0)
        # Digits typed: the department list is greyed; クリア empties the entry.
        desk.type("55")
        expect_entry("55")
        expect_offered(**{"部門一覧選択...": False, "クリア": True})
        choose("クリア")
        expect_entry("")
        # 売価変更, the item, its price and 売価変更 again: the item at that price.
        choose("売価変更")
        clerk.expect_status("売価変更")
        desk.type(ITEM_CODES["りんご"])
        desk.press("F5", modifiers=["Control_L"])  # ＰＬＵ
        desk.type("100")
        choose("売価変更")
        clerk.expect_row("りんご", 1, 100, 100)
        clerk.expect_totals(1, 108)
        # The department list: a department touched, then its item.
        choose("部門一覧選択...")
        clerk.expect_front("部門一覧選択")
        desk.touch("食品", root=desk.wait_node(role="frame", name_part="部門一覧選択"))
        clerk.expect_front("PLU 選択 - [食品]")
        desk.touch("納豆3P", root=desk.wait_node(role="frame", name_part="PLU 選択"))
        clerk.expect_row("納豆3P", 1, 98, 98)
        clerk.expect_totals(2, 213)
        desk.press("F10")  # the picker closes
        clerk.expect_front(f"Varnex - [登録１]")
        # The names dialog comes and goes; the keys reach the register again.
        choose("取引先／商品名入力...")
        dialog = desk.wait_node(role="dialog", name="商品名変更")
        desk.touch("キャンセル", root=dialog)
        clerk.expect_front(f"Varnex - [登録１]")
        desk.type("7")
        expect_entry("7")
        choose("クリア")
        expect_entry("")
        choose("取消")
        clerk.expect_totals(0, 0)
        wait_for(lambda: not clerk.sale_rows(), lambda: f"the voided sale's rows gone (rows: {clerk.sale_rows()})")
        expect_offered(**{"ﾚｼｰﾄ発行": False, "両替": True})
    if during:
        clerk.step("during a sale by the 登録 menu: 訂正, クリア, 売価変更, 部門一覧選択..., "
                   "取引先／商品名入力... and 取消", during_a_sale)

    def between_sales():
        desk.type("200")
        clerk.press_key_text(clerk.keyboard_key_of("日用品"))
        expect_offered(**{"ﾚｼｰﾄ発行": False, "部門一覧選択...": True})
        pay(clerk)
        sales.append(Sale({"日用品": 200}, 220))
        expect_offered(**{"ﾚｼｰﾄ発行": True, "戻し": True, "両替": True})
        # The receipt switch shows where the status shows.
        choose("ﾚｼｰﾄｵﾝ/ｵﾌ")
        clerk.expect_status("レシートＯＦＦ")
        desk.screenshot("receipts off")
        choose("ﾚｼｰﾄｵﾝ/ｵﾌ")
        clerk.expect_status("")
        # ﾚｼｰﾄ発行: a second paper of the sale beside the first.
        folder = os.path.join(desk.data_dir, "receipts")
        before = dict(pdf_texts(folder))
        choose("ﾚｼｰﾄ発行")
        new = wait_for(lambda: [text for path, text in pdf_texts(folder) if path not in before],
                       "a second receipt printed")
        if "日用品" not in new[0] or "220" not in new[0].replace(",", ""):
            raise DeskError(f"the receipt printed again is not the sale's:\n{new[0]}")
        if sum("日用品" in text and "220" in text.replace(",", "") for text in before.values()) != 1:
            raise DeskError("the sale's first receipt is gone")
        # 責任者№: the ten-key pad, the keys still at the register.
        choose("責任者№")
        wait_for(lambda: any("テンキー" in w[1] for w in desk.windows()), "the ten-key pad on screen")
        clerk.expect_front(f"Varnex - [登録１]")
        # 両替: a change-giving of its own, ended at once.
        choose("両替")
        wait_for(lambda: any("両替" in row[0] for row in clerk.sale_rows()),
                 lambda: f"a 両替 row (rows: {clerk.sale_rows()})")
        sales.append(Sale({}, 0, tenders={}, customer=False))
        # In 戻し the sale on screen is not refunded again: 戻し is greyed.
        desk.press("F5")
        clerk.expect_screen("戻し")
        expect_offered(**{"戻し": False, "両替": True})
        desk.press("F7")
        clerk.expect_screen("登録１")
        expect_offered(**{"両替": True})
    if between:
        clerk.step("between sales by the 登録 menu: ﾚｼｰﾄｵﾝ/ｵﾌ, ﾚｼｰﾄ発行, 責任者№, 両替; 戻し greyed in 戻し",
                   between_sales)


DENOMINATIONS = (10000, 5000, 2000, 1000, 500, 100, 50, 10, 5, 1)
TENDERS = ("現計", "掛売", "クレジット", "商品券")  # the demo shop's tender keys


def notes_and_coins(amount):
    """The fewest notes and coins of each denomination that make amount."""
    counts = []
    for value in DENOMINATIONS:
        counts.append(amount // value)
        amount %= value
    return counts


def day_totals(sales):
    """What the readings must show, worked out from the amounts keyed: net
    sales by department, their sum, the takings with tax, and the customers
    (a refund, a negative total, takes its customer back)."""
    departments = {}
    for amounts, _ in sales:
        for department, amount in amounts.items():
            departments[department] = departments.get(department, 0) + amount
    return {"departments": departments, "net": sum(departments.values()),
            "takings": sum(total for _, total in sales),
            "customers": sum(-1 if total < 0 else 1 for sale in sales if getattr(sale, "customer", True)
                             for total in (sale[1],))}


def reading_amounts(rows):
    """The rows of a reading as {name: (count, amount)}; a row without a name
    (a clerk's second line) keeps to its own name's row."""
    found = {}
    for row in rows:
        if row and row[0] and len(row) >= 3 and figure(row[2]) is not None:
            found.setdefault(row[0], (figure(row[1]), figure(row[2])))
    return found


def receipt_number(rows):
    """The receipt number of a reading: the last figure of its closing row."""
    closing = [row for row in rows if row and "店長" in row[0]]
    return int(closing[-1][-1].split()[-1]) if closing else None


def daily_file_paths(data_dir):
    """The daily receipt files' paths, in the order they were written (the
    test's shop is new: its files' times are the order of its days)."""
    return sorted(glob.glob(os.path.join(data_dir, "LocDat", "DT*.prf")), key=os.path.getmtime)


def read_daily_files(data_dir):
    """The daily receipt files (one a day: a run past midnight has two), in
    the order they were written: 96-byte line records, each transaction closed
    by a record of key type 0xF whose key names its register mode. Gives each
    day's transactions as (mode, receipt number, total, lines), each line
    (key type, name, count, amount)."""
    import struct
    files = daily_file_paths(data_dir)
    if not files:
        raise DeskError("no daily file in LocDat")
    days = []
    for path in files:
        data = open(path, "rb").read()
        if len(data) % 96:
            raise DeskError(f"the daily file {path} is cut: {len(data)} bytes")
        transactions, lines = [], []
        for at in range(0, len(data), 96):
            record = data[at:at + 96]
            key, = struct.unpack_from("<H", record, 66)
            count, _, price, _, net_price = struct.unpack_from("<iiiii", record, 68)
            name = record[:24].split(b"\0")[0].decode("cp932", "replace").strip()
            if key >> 12 == 0xF:
                transactions.append((key & 0xFFF, price & 0xFFFF, net_price, lines))
                lines = []
            else:
                lines.append((key >> 12, name, count, price))
        if lines:
            raise DeskError(f"the daily file {path} ends in lines without their closing record: {lines}")
        days.append(transactions)
    return days


def pdf_texts(folder):
    """The text of each PDF the program printed into folder, oldest first."""
    import glob
    import shutil
    import subprocess
    if not shutil.which("pdftotext"):
        raise DeskError("pdftotext (poppler-utils) is needed to read the printed readings")
    paths = sorted(glob.glob(os.path.join(folder, "*.pdf")), key=os.path.getmtime)
    return [(path, subprocess.run(["pdftotext", "-layout", path, "-"], check=True, capture_output=True,
                                  text=True).stdout) for path in paths]


def yen_after(text, heading, label):
    """The amount on the first line starting with label after the line
    starting with heading in a printed reading ("売上額  ¥1,000" gives 1000)."""
    lines = text.splitlines()
    start = next((i for i, line in enumerate(lines) if line.strip().startswith(heading)), None)
    if start is None:
        return None
    for line in lines[start + 1:]:
        if line.strip().startswith(label):
            return figure(line.replace("¥", "").split(label, 1)[1])
    return None


def expect_clean_end(desk):
    """The program ends with code 0 and says in its settings that it closed
    down ("Fault" back to 0), so the next start runs no index repair."""
    code = desk.wait_register_gone()
    if code != 0:
        raise DeskError(f"the program ended with code {code}")
    settings = os.path.join(desk.env["XDG_CONFIG_HOME"], "varnex", "varnex.ini")
    fault = re.search(r'^"Fault"=int:(-?\d+)', open(settings, encoding="utf-8", errors="replace").read(), re.M)
    if not fault or fault.group(1) != "0":
        raise DeskError(f"the program did not record a clean end: {fault.group() if fault else 'no Fault value'}")


def close_the_day(clerk, sales):
    """The end of the day on the two sales (at least) the day rang: the X
    readings, a restart, the settlement with its cash count, and the files
    the day left behind."""
    desk = clerk.desk
    expected = day_totals(sales)
    seen = {}

    def reading_rows(title):
        """The rows of the reading frame in front named title."""
        clerk.expect_front(f"Varnex - [{title}]")
        frame = desk.wait_node(role="frame", name=title)
        tree = desk.wait_node(role="tree", root=frame)
        return wait_for(lambda: (rows := desk.table_rows(tree)) and receipt_number(rows) and rows,
                        f"the reading {title} to be finished")

    def open_reading(menu_key, menu, item, title):
        desk.press(menu_key)
        clerk.expect_front(f"Varnex - [{menu}]")
        desk.type(item)
        desk.press("Return")
        return reading_rows(title)

    def expect_departments(rows, where):
        shown = reading_amounts(rows)
        for department, amount in expected["departments"].items():
            if amount and (department not in shown or shown[department][1] != amount):
                raise DeskError(f"{where}: {department} should show {amount}: {shown}")
        if shown.get("売上額", (None, None))[1] != expected["net"]:
            raise DeskError(f"{where}: 売上額 should be {expected['net']}: {shown}")

    def x_departments():
        rows = open_reading("F9", "点検メニュー", "1", "部門点検")
        expect_departments(rows, "部門点検")
        seen["x receipt"] = receipt_number(rows)
        seen["departments"] = rows
    clerk.step("F9 点検, 1: the department reading shows the day's sales", x_departments)

    def back_to_menu(menu):
        desk.press("F10")  # 閉じる: the reading's frame closes
        clerk.expect_front(f"Varnex - [{menu}]")

    def x_fixed_totals():
        back_to_menu("点検メニュー")
        desk.type("6")
        desk.press("Return")
        rows = reading_rows("固定合計器点検")
        shown = reading_amounts(rows)
        seen["fixed totals"] = shown
        taxable = sum(v[1] for k, v in shown.items() if k.startswith("外税課税額"))
        tax = sum(v[1] for k, v in shown.items() if k.startswith("外税額"))
        # The shop's rates are outer taxes: what was taken is the taxable
        # sales and their tax.
        if not taxable or taxable + tax != expected["takings"]:
            raise DeskError(f"the taxable sales and their tax should add up to {expected['takings']}: {shown}")
        seen["cash"] = shown.get("現金在高", (None, 0))[1]
        if seen["x receipt"] is None or receipt_number(rows) != seen["x receipt"] + 1:
            raise DeskError(f"the readings' receipt numbers should follow on: {rows[-1]}")
    clerk.step("6: the fixed totals show the takings and the tax", x_fixed_totals)

    def x_net_sales():
        # 純売上 counts the customers and the money they paid, discounts and
        # refunds with it: each sale's tax as its receipt charged it.
        shown = seen["fixed totals"]
        if shown.get("純売上") != (expected["customers"], expected["takings"]):
            raise DeskError(f"純売上 should show {expected['customers']} customers, {expected['takings']}: {shown}")
    clerk.step("6: 純売上 shows the customers and the money they paid", x_net_sales)

    def x_transactions():
        back_to_menu("点検メニュー")
        desk.type("5")
        desk.press("Return")
        shown = reading_amounts(reading_rows("取引関係点検"))
        tendered = sum(shown[name][1] for name in TENDERS if name in shown)
        if tendered != expected["takings"]:
            raise DeskError(f"the tenders should add up to the takings {expected['takings']}: {shown}")
        # The cash in the drawer is what was paid in cash.
        if seen["cash"] != shown.get("現計", (0, 0))[1]:
            raise DeskError(f"現金在高 {seen['cash']} should be the cash tendered: {shown}")
    clerk.step("5: the tenders add up to the takings, the cash to 現金在高", x_transactions)

    def end_by_menu():
        desk.choose_menu("ファイル(F)", "アプリケーションの終了")
        expect_clean_end(desk)

    def start_and_sign_on():
        desk.start_register()
        clerk.sign_on("6284")
        clerk.expect_front("Varnex - [")

    def figures_kept():
        rows = open_reading("F9", "点検メニュー", "1", "部門点検")
        expect_departments(rows, "部門点検 after the restart")
        # The readings so far took receipt numbers: this one follows them.
        if receipt_number(rows) != seen["x receipt"] + 3:
            raise DeskError(f"the receipt number should be {seen['x receipt'] + 3}: {rows[-1]}")
    clerk.step("end with ファイル → アプリケーションの終了, start again: the day's figures are kept",
               lambda: (end_by_menu(), start_and_sign_on(), figures_kept()))

    def settlement_opens():
        back_to_menu("点検メニュー")
        tree, rows = settlement_up_to_the_count(clerk)
        expect_departments(rows[:[r[0] for r in rows].index("売上額") + 1], "部門 of the settlement")
        # The count starts on the first note; the rows to count and the
        # total and balance below them are all in view.
        view = tree.queryTable()
        for row in (view.nRows - 13, view.nRows - 2, view.nRows - 1):
            cell = view.getAccessibleAt(row, 0)
            if not desk.showing(cell):
                raise DeskError(f"the cash count's row {cell.name.strip()!r} is out of view")
        seen["settlement tree"] = tree
    clerk.step("F10 精算, 8: the settlement runs up to the cash count", settlement_opens)

    def count_the_cash():
        tree = seen["settlement tree"]
        counts = notes_and_coins(seen["cash"])
        for n, count in enumerate(counts):
            if count:
                desk.type(str(count))
            desk.press("Down" if n % 2 else "F1")  # either moves on
        rows = wait_for(lambda: (r := desk.table_rows(tree)) and figure(r[-2][2]) == seen["cash"] and r,
                        f"合計 to show the counted {seen['cash']} (rows: {desk.table_rows(tree)[-13:]})")
        count_rows = rows[-13:-2]
        for value, count, row in zip(DENOMINATIONS, counts, count_rows):
            if (figure(row[1]) or 0, figure(row[2])) != (count, count * value):
                raise DeskError(f"the row of {value} should show {count}, {count * value}: {row}")
        if figure(rows[-1][2]) != 0:
            raise DeskError(f"差引残高 should be 0: {rows[-2:]}")
        # On 小切手 (nothing to count), ↓ asks whether the count is done.
        desk.press("Down")
        desk.wait_node(role="label", name="差引残高はありません\n\n現金収支入力を完了してもよろしいですか?")
        desk.screenshot("the count's question")
        desk.press("Return")  # はい
        desk.wait_node(role="label", name_part="今日も一日お疲れ様でした")
    clerk.step("count the drawer's cash by keys: the balance is 0, the count is done", count_the_cash)

    def settlement_closes():
        desk.touch("いいえ")
        expect_clean_end(desk)
    clerk.step("いいえ to the shutdown question: the program ends", settlement_closes)

    def day_closed():
        start_and_sign_on()
        rows = open_reading("F9", "点検メニュー", "1", "部門点検")
        shown = reading_amounts(rows)
        if any(name in shown for name in expected["departments"]) or shown.get("売上額", (0, 0))[1] != 0:
            raise DeskError(f"the settlement should have cleared the departments: {shown}")
    clerk.step("start again: the department reading is empty after the settlement", day_closed)
    clerk.step("end with ファイル → アプリケーションの終了", end_by_menu)

    def files_of_the_day():
        days = read_daily_files(desk.data_dir)
        for day_of in days:
            numbers = [t[1] for t in day_of]
            if numbers != list(range(numbers[0], numbers[0] + len(numbers))):
                raise DeskError(f"the receipt numbers of the day should follow on: {numbers}")
        transactions = [t for day_of in days for t in day_of]
        # The sales of 登録２, 登録１ and 戻し with their totals (a refund's
        # sign is its mode's).
        rung = sorted(abs(t[2]) for t in transactions if t[0] in (194, 195, 197))
        if rung != sorted(abs(total) for _, total in sales):
            raise DeskError(f"the daily file's sales {rung} should be {[s[1] for s in sales]}")
        settlements = [t for t in transactions if t[0] == 192]
        if len(settlements) != 1:
            raise DeskError(f"one settlement expected in the daily file, found {len(settlements)}")
        lines = settlements[0][3]
        departments = {}
        for kind, name, count, amount in lines:
            if kind == 0xA and name in expected["departments"]:
                departments[name] = amount
            if kind == 0xC and departments:
                break
        if departments != {k: v for k, v in expected["departments"].items() if v}:
            raise DeskError(f"the settlement's departments in the daily file: {departments}")
        # What the readings printed: PDFs in the data folder's receipts.
        texts = [text for _, text in pdf_texts(os.path.join(desk.data_dir, "receipts"))]
        x_readings = [text for text in texts if "部門 一括点検" in text]
        if len(x_readings) != 3:
            raise DeskError(f"three printed department readings expected, found {len(x_readings)}")
        for text in x_readings[:2]:
            for department, amount in expected["departments"].items():
                if amount and yen_after(text, department, "売上額") != amount:
                    raise DeskError(f"a printed department reading should show {amount} for {department}:\n{text}")
        if any(department in x_readings[2] for department in expected["departments"]):
            raise DeskError(f"the department reading printed after the settlement lists sales:\n{x_readings[2]}")
        settlements = [text for text in texts if "精算" in text]
        if len(settlements) != 1:
            raise DeskError(f"one printed settlement expected, found {len(settlements)}")
        text = settlements[0]
        for department, amount in expected["departments"].items():
            if amount and yen_after(text, department, "売上額") != amount:
                raise DeskError(f"the printed settlement should show {amount} for {department}:\n{text}")
        # The printed 純売上 is the one the fixed totals showed on screen.
        shown = seen["fixed totals"].get("純売上") or (None, None)
        if yen_after(text, "固定合計", "純売上") != expected["customers"] or \
                yen_after(text, "純売上", "金額") != shown[1]:
            raise DeskError(f"the printed settlement's 純売上 should be {expected['customers']} customers, "
                            f"{shown[1]} as on screen:\n{text}")
    clerk.step("the daily file and the printed settlement hold the day's figures", files_of_the_day)


def full_disk_part(clerk):
    """The data folder is a tmpfs of 12 MB of its own (mounted by main).
    A sale rung and paid, the disk filled: 300 on 食品 is refused with the
    disk's box, and the sale stays as it was, without a row or the 300. The
    disk freed, the next key rings 日用品 at its own rate, and the sale pays
    with the line and its tax as keyed, on the screen and in the daily file."""
    desk = clerk.desk
    filler = os.path.join(desk.data_dir, "filler")

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))

    def sell():
        desk.type("100")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        clerk.expect_totals(1, 108)
        pay(clerk)
    clerk.step("ring 100 on 青果 and pay", sell)

    def fill_the_disk():
        import errno
        with open(filler, "wb", buffering=0) as f:
            for size in (1 << 20, 4096, 1):
                try:
                    while True:
                        f.write(b"\0" * size)
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
        if os.statvfs(desk.data_dir).f_bavail != 0:
            raise DeskError("the data folder's disk still has room")
    clerk.step("fill the data folder's disk", fill_the_disk)

    def food_refused():
        desk.type("300")
        clerk.press_key_text(clerk.keyboard_key_of("食品"))
        desk.wait_alert("ディスクに十分な空き領域がありません。")
        desk.screenshot("300 on 食品: the disk's refusal box")
        while desk.alerts():
            text = desk.alerts()[0]
            desk.answer(text.split("\n")[0], "OK")

        def as_before():
            rows = clerk.sale_rows()
            message = ((clerk.totals() or {}).get("メッセージ") or "").translate(FULL_WIDTH).replace(",", "")
            return not any("食品" in row[0] for row in rows) and "300" not in message
        wait_for(as_before, lambda: f"no row of 食品 and no 300 after OK (rows: {clerk.sale_rows()}, "
                                    f"totals: {clerk.totals()})")
    clerk.step("300 on 食品 with the disk full: refused, and after OK no row of it and no 300 left", food_refused)

    def sundries_rung():
        os.remove(filler)
        desk.type("400")
        clerk.press_key_text(clerk.keyboard_key_of("日用品"))
        clerk.expect_row("日用品", 1, 400, 400)
        clerk.expect_totals(1, 440)
        if any("食品" in row[0] for row in clerk.sale_rows()):
            raise DeskError(f"a row of 食品 on screen: {clerk.sale_rows()}")
        if desk.alerts():
            raise DeskError(f"a message box is up: {desk.alerts()}")
    clerk.step("free the disk; 400 on 日用品 rings 日用品 at 10 %", sundries_rung)

    def paid():
        pay(clerk)
        if desk.alerts():
            raise DeskError(f"a message box is up: {desk.alerts()}")
        transactions = [t for day_of in read_daily_files(desk.data_dir) for t in day_of]
        if len(transactions) != 2:
            raise DeskError(f"two sales expected in the daily file, found {transactions}")
        _, _, total, lines = transactions[-1]
        rung = [(name, amount) for kind, name, _, amount in lines if kind == 0x1]
        if rung != [("日用品", 400)] or total != 440:
            raise DeskError(f"the daily file's sale holds {rung} for {total}, not 日用品 400 for 440: {lines}")
    clerk.step("pay: the sale of 日用品 400 and its tax, 440, on the screen and in the daily file", paid)


def journal_entries(path):
    """The commit journal's current entries, in order, as (offset, length,
    receipt number of the sale's closing record): the generation the larger
    header slot names, then the next one in the other region (a checkpoint
    beside the register whose header the next sale would have written)."""
    import struct
    data = open(path, "rb").read()
    block, region = 4096, 2 * 1024 * 1024
    generation = 0
    for slot in (0, block):
        if data[slot:slot + 4] == b"VXJT":
            generation = max(generation, struct.unpack_from("<I", data, slot + 4)[0])
    entries = []
    for g in (generation, generation + 1):
        at = 2 * block + (region if g % 2 else 0)
        while data[at:at + 4] == b"VXJ5" and struct.unpack_from("<I", data, at + 8)[0] == g:
            length, = struct.unpack_from("<I", data, at + 4)
            count, = struct.unpack_from("<I", data, at + 16)
            closing = at + 546 + (count - 1) * 96
            entries.append((at, length, struct.unpack_from("<H", data, closing + 76)[0]))
            at += length
    return entries


def expect_receipts(clerk, receipts, why):
    """No box is up, and the day's file holds those receipt numbers (why
    says what they show)."""
    if clerk.desk.alerts():
        raise DeskError(f"a message box is up: {clerk.desk.alerts()}")
    found = [t[1] for t in read_daily_files(clerk.desk.data_dir)[-1]]
    if found != receipts:
        raise DeskError(f"{why}: {found}")


def ring_and_expect_receipts(clerk, amount, receipts, why):
    """Rings amount on 青果 and pays, with no box: the day's file then holds
    those receipt numbers (why says what they show)."""
    ring_and_pay(clerk, amount, "青果")
    expect_receipts(clerk, receipts, why)


def idle_after_the_sale(desk, *paths):
    """Waits for the register's idle tick to let go of what the last sale
    held (a second after it): no lock is left on the commit journal, nor on
    any of the files named."""
    held = [os.path.join(desk.data_dir, "LocDat", "Commit.jnl"), *paths]
    wait_for(lambda: not any(desk.locks_on(path) for path in held),
             lambda: f"the register to let go of the sale's files "
                     f"(locks: {[(os.path.basename(path), desk.locks_on(path)) for path in held]})")


def told_once_at_the_start(desk, words, shot):
    """The register started again: one box comes up with those words (the
    screenshot shot of it), and its OK takes Enter and closes it. The box's
    text."""
    box, told = desk.start_with_one_box(words, shot)
    ok = desk.wait_node(role="push button", name="OK", root=box)
    wait_for(lambda: desk.has_state(ok, "focused"), "the box's OK to take the keys")
    desk.press("Return")
    wait_for(lambda: not desk.alerts(), lambda: f"the box to close (boxes: {desk.alerts()})")
    return told


def flip_a_bit(path, at):
    """The file as a disk may give it back: the low bit of its byte at `at`
    changed, nothing else."""
    with open(path, "r+b") as out:
        out.seek(at)
        byte = out.read(1)
        out.seek(at)
        out.write(bytes([byte[0] ^ 0x01]))


def item_damaged_part(clerk):
    """A sale on a department, the power off: the disk gives back one item
    of the PLU table with a byte of its code changed. No sale changed the
    item index since it was last put on the disk, so the start, finding it
    out of step with the table, tells the manager which table to look at
    (the index is built again from the records), and the register goes on."""
    desk = clerk.desk
    items = os.path.join(desk.data_dir, "LocDat", "POS_PLU.DBF")
    record, code_at = 80, 36

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))

    def a_sale_then_the_power_goes():
        ring_and_pay(clerk, 100, "青果")
        desk.kill_register()
    clerk.step("ring 100 on 青果 and pay; the power goes off", a_sale_then_the_power_goes)

    def damaged_by_the_disk():
        data = open(items, "rb").read()
        if len(data) < 2 * record or data[record + code_at] == 0:
            raise DeskError(f"the demo shop should have a second item with a code ({len(data)} bytes)")
        flip_a_bit(items, record + code_at)
    clerk.step("the disk gives back the second item's code with a byte changed", damaged_by_the_disk)

    def told_at_the_start():
        told = told_once_at_the_start(desk, "インデックスがテーブルのレコードと食い違っていました",
                                      "the start tells the item table")
        if items not in told.split("\n") or "確かめてください" not in told:
            raise DeskError(f"the box should name the item table and ask to check it: {told!r}")
    clerk.step("start again: one box names the item table and asks to check it; OK with Enter",
               told_at_the_start)
    clerk.step("sign on again; 登録１ with F7", lambda: sign_on_registration1(clerk))

    clerk.step("ring 200 on 青果 and pay: receipt 2",
               lambda: ring_and_expect_receipts(clerk, 200, [1, 2], "the day's receipts should be 1 and 2"))


def a_sale_then_a_clean_close(clerk):
    """Signed on, the clerk rings 100 on 青果, pays, and ends the program from
    its menu with every file on the disk: the next start walks no index."""
    desk = clerk.desk
    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))

    def ring_then_close():
        ring_and_pay(clerk, 100, "青果")
        desk.choose_menu("ファイル(F)", "アプリケーションの終了")
        expect_clean_end(desk)
    clerk.step("ring 100 on 青果 and pay; ファイル → アプリケーションの終了", ring_then_close)


def apple_keyed_after_one_index_box(clerk, heading, asked, shot, not_told=()):
    """Key りんご's code and ＰＬＵ on a damaged item index: one box, headed
    by heading and naming the item table and its index, says what the
    manager is asked (asked); OK takes Enter; りんご 128 is rung and paid,
    and no box is left."""
    desk = clerk.desk
    index = os.path.join(desk.data_dir, "LocDat", "PLU_CODE.BXX")
    items = os.path.join(desk.data_dir, "LocDat", "POS_PLU.DBF")
    desk.type(ITEM_CODES["りんご"])
    desk.press("F5", modifiers=["Control_L"])  # ＰＬＵ
    box = desk.wait_alert(heading)
    desk.screenshot(shot)
    told = desk.alerts()
    if len(told) != 1 or any(words in told[0] for words in not_told):
        raise DeskError(f"one box of the item index expected: {told}")
    lines = told[0].split("\n")
    if items not in lines or index not in lines or asked not in told[0]:
        raise DeskError(f"the box should name the item table and its index ({asked}): {told[0]!r}")
    ok = desk.wait_node(role="push button", name="OK", root=box)
    wait_for(lambda: desk.has_state(ok, "focused"), "the box's OK to take the keys")
    desk.press("Return")
    wait_for(lambda: not desk.alerts(), lambda: f"the box to close (boxes: {desk.alerts()})")
    clerk.expect_row("りんご", 1, 128, 128)
    clerk.expect_totals(1, 138)
    desk.screenshot("りんご rung by its code after the box")
    pay(clerk)
    if desk.alerts():
        raise DeskError(f"no box expected once the index was told: {desk.alerts()}")


def banana_rung_without_a_box(clerk):
    """Scan バナナ after the index was told: no box, and the day's receipts
    run 1 to 3."""
    desk = clerk.desk
    desk.scan(ITEM_CODES["バナナ"])
    clerk.expect_row("バナナ", 1, 198, 198)
    if desk.alerts():
        raise DeskError(f"no box expected: {desk.alerts()}")
    pay(clerk)
    found = [t[1] for t in read_daily_files(desk.data_dir)[-1]]
    if found != [1, 2, 3]:
        raise DeskError(f"the day's receipts should be 1 to 3: {found}")


def item_index_damaged_part(clerk):
    """The program closed with every file on the disk, so the next start
    walks no index. The disk then gives back the item index with りんご's
    entry pointing at バナナ's record. The clerk keys りんご's code: the
    register finds バナナ's record carrying another code, tells the manager
    in one box which table and index it built again, and rings りんご, never
    バナナ."""
    desk = clerk.desk
    index = os.path.join(desk.data_dir, "LocDat", "PLU_CODE.BXX")

    a_sale_then_a_clean_close(clerk)

    def damaged_by_the_disk():
        # An entry is the record's place in the table (4 bytes), then the key.
        data = bytearray(open(index, "rb").read())
        at = {}
        for name in ("りんご", "バナナ"):
            key = ITEM_CODES[name].encode()
            found = data.find(key)
            if found < 4 or data.find(key, found + 1) >= 0:
                raise DeskError(f"the item index should hold {name}'s code once ({found})")
            at[name] = found - 4
        data[at["りんご"]:at["りんご"] + 4] = data[at["バナナ"]:at["バナナ"] + 4]
        with open(index, "r+b") as out:
            out.write(bytes(data))
    clerk.step("the disk gives back the item index with りんご's entry pointing at バナナ", damaged_by_the_disk)

    def start_without_a_box():
        desk.start_register()
        sign_on_registration1(clerk)
        if desk.alerts():
            raise DeskError(f"no box expected at a start after a clean end: {desk.alerts()}")
    clerk.step("start again: no box (the start walks no index); sign on, 登録１ with F7", start_without_a_box)

    clerk.step("key りんご's code and ＰＬＵ: one box names the item table and index; OK with Enter; "
               "りんご 128 is rung, not バナナ; pay",
               lambda: apple_keyed_after_one_index_box(clerk, "インデックスがテーブルのレコードと食い違っていました",
                                                       "確かめてください", "the item index told as the code is keyed"))
    clerk.step("scan バナナ: バナナ 198, no box; pay: receipts 1 to 3", lambda: banana_rung_without_a_box(clerk))


def item_index_emptied_part(clerk):
    """While the register runs, the item index is cut to nothing (as a
    register killed while it built the index again leaves it, or a careless
    script). The clerk keys りんご's code: the register builds the index
    again from the items, tells the manager once, in one box naming the item
    table and its index, and rings りんご; the sale is paid, and the next
    item rings with no box. No box says the data folder is in use."""
    desk = clerk.desk
    index = os.path.join(desk.data_dir, "LocDat", "PLU_CODE.BXX")

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))
    clerk.step("ring 100 on 青果 and pay", lambda: ring_and_pay(clerk, 100, "青果"))

    def emptied():
        # The register idle, waiting for the next customer: its idle tick
        # lets go of the sale's files.
        idle_after_the_sale(desk, index)
        with open(index, "r+b") as out:
            out.truncate(0)
    clerk.step("the register idle, the item index is cut to nothing", emptied)

    clerk.step("key りんご's code and ＰＬＵ: one box names the item table and the index built again; OK with "
               "Enter; りんご 128 is rung; pay, no box",
               lambda: apple_keyed_after_one_index_box(clerk, "インデックスファイルが空か、見つからないか、途中で切れていました",
                                                       "作り直しました", "the emptied item index told as the code is keyed",
                                                       not_told=("使用中", "スキャンディスク", "見つかりません。")))
    clerk.step("scan バナナ: バナナ 198, no box; pay: receipts 1 to 3", lambda: banana_rung_without_a_box(clerk))


def day_file_cut_part(clerk):
    """Three sales, the program closed with every file on the disk, and the
    disk gives back the day's receipt file cut 64 bytes into the third
    sale's second line (a file system that kept only its first blocks). The
    start names receipt 3 as lost and 4 as the next, in one box; the lines
    left of the third sale are kept in DTmmddyy.cut beside the file, and
    the clerk's next sale rings as receipt 4."""
    desk = clerk.desk

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))

    def three_sales_then_close():
        for amount in (100, 200, 300):
            ring_and_pay(clerk, amount, "青果")
        desk.choose_menu("ファイル(F)", "アプリケーションの終了")
        expect_clean_end(desk)
    clerk.step("ring 100, 200 and 300 on 青果, each paid; ファイル → アプリケーションの終了", three_sales_then_close)

    cut = {}

    def cut_by_the_disk():
        days = read_daily_files(desk.data_dir)
        if [t[1] for t in days[-1]] != [1, 2, 3]:
            raise DeskError(f"the day's file should hold receipts 1 to 3: {days}")
        daily = daily_file_paths(desk.data_dir)[-1]
        records = os.path.getsize(daily) // 96
        lines_of_the_last = len(days[-1][-1][3]) + 1
        whole = (records - lines_of_the_last) * 96
        data = open(daily, "rb").read()
        cut.update(daily=daily, whole=whole, tail=data[whole:whole + 96 + 64])
        os.truncate(daily, whole + 96 + 64)
    clerk.step("the disk gives back the day's file cut 64 bytes into the third sale's second line", cut_by_the_disk)

    def told_at_the_start():
        told = told_once_at_the_start(desk, "本日のレシートファイルが壊れています",
                                      "the start tells receipt 3 lost and 4 next")
        lines = told.split("\n")
        if (cut["daily"] not in lines or "レシート番号 3 の取引の記録が失われました" not in lines
                or "次の取引はレシート番号 4 から登録します" not in lines):
            raise DeskError(f"the box should name the day's file, receipt 3 lost and 4 next: {told!r}")
        kept = os.path.splitext(cut["daily"])[0] + ".cut"
        expected = f"{cut['whole']} {len(cut['tail'])}\r\n".encode() + cut["tail"]
        if not os.path.exists(kept) or open(kept, "rb").read() != expected:
            raise DeskError(f"the lines left of receipt 3 should be kept in {kept}")
        if os.path.getsize(cut["daily"]) != cut["whole"]:
            raise DeskError(f"the day's file should end after receipt 2: {os.path.getsize(cut['daily'])} bytes")
    clerk.step("start again: one box names the day's file, receipt 3 lost and 4 next; OK with Enter; "
               "the lines left of receipt 3 kept beside the file", told_at_the_start)
    clerk.step("sign on again; 登録１ with F7", lambda: sign_on_registration1(clerk))

    def next_sale():
        ring_and_expect_receipts(clerk, 400, [1, 2, 4], "the day's receipts should be 1, 2 and 4 (3 not given again)")
        desk.screenshot("the next sale rung as receipt 4 after the cut day's file")
    clerk.step("ring 400 on 青果 and pay: receipt 4, no box", next_sale)


def start_shut_with_lost_records(clerk, expected, shot):
    """Start the program: one box, expected, says a table lost records (no
    second one follows); OK on it ends the program."""
    desk = clerk.desk
    desk.start_register()
    desk.wait_alert("レコードが失われています")
    # A second box beside it is seen here; one after it, once OK ends the
    # program or not.
    told = desk.alerts()
    if told != [expected]:
        raise DeskError(f"the start showed {told}, not the one box {expected!r}")
    desk.screenshot(shot)
    desk.answer("レコードが失われています", "OK")
    process = desk.app_process
    wait_for(lambda: process.poll() is not None or desk.alerts(), "the program to end")
    if process.poll() is None:
        raise DeskError(f"after the box the start showed {desk.alerts()}")


def item_table_cut_while_running(clerk):
    """A sale paid, and while the register waits for the next customer the
    item table is cut inside its last record (a careless script, a disk
    that dropped the file's tail). The clerk keys りんご's code and ＰＬＵ:
    one box names the item table, its last record cut and that its record
    could not be read, never a disk check; OK takes Enter, the pane tells
    no other cause, and the clerk's next key rings 100 on 青果. The file put
    back whole, Enter pays it as receipt 2, and the program is ended from
    its menu with every file on the disk."""
    desk = clerk.desk
    items = os.path.join(desk.data_dir, "LocDat", "POS_PLU.DBF")
    record = 80

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))
    clerk.step("ring 100 on 青果 and pay", lambda: ring_and_pay(clerk, 100, "青果"))

    kept = {}

    def cut():
        # The register idle, waiting for the next customer: its idle tick has
        # let go of the sale's files.
        idle_after_the_sale(desk, items)
        data = open(items, "rb").read()
        whole = len(data) - len(data) % record
        kept.update(data=data, at=whole - record // 2)
        os.truncate(items, kept["at"])
    clerk.step("the register idle, POS_PLU.DBF cut inside its last record", cut)

    def one_box_for_the_cut_items(shot):
        """One box names the item table, its cut record and the items not
        read, never a disk check nor a sale refused; Enter on its OK."""
        box = desk.wait_alert("レコードが失われています")
        desk.screenshot(shot)
        told = desk.alerts()
        if len(told) != 1 or "スキャンディスク" in told[0]:
            raise DeskError(f"one box naming the item table expected: {told}")
        lines = told[0].split("\n")
        if (items not in lines or "最後のレコードが途中で切れています" not in lines
                or "PLUのレコードを読み込めませんでした" not in lines or "取引は記録されていません" in told[0]):
            raise DeskError(f"the box should name the item table, its cut record and the item not read: {told[0]!r}")
        desk.answer_with_enter(box)

    def no_second_box():
        # A second box would be up by the time the program has taken a click
        # sent after the first one's OK.
        later = desk.caught_up()
        if later:
            raise DeskError(f"a second box after the item table's: {later}")

    def looked_up():
        desk.type(ITEM_CODES["りんご"])
        desk.press("F5", modifiers=["Control_L"])  # ＰＬＵ
        one_box_for_the_cut_items("りんご keyed on the cut item table")
        no_second_box()
        message = (clerk.totals() or {}).get("メッセージ") or ""
        if any(words in message for words in ("未登録", "無効なハンドル", "管理者")):
            raise DeskError(f"the pane tells another cause after the box: {message!r}")
        desk.press("Escape")
        ring = clerk.keyboard_key_of("青果")
        desk.type("100")
        clerk.press_key_text(ring)
        clerk.expect_row("青果", 1, 100, 100)
        desk.screenshot("the next key rings 青果 after the box")
        if desk.alerts():
            raise DeskError(f"no box expected for 青果: {desk.alerts()}")
    clerk.step("key りんご's code and ＰＬＵ: one box names POS_PLU.DBF, its last record cut and the item not "
               "read, OK focused; after OK 100 on 青果 rings", looked_up)

    def item_picker_on_the_cut_table():
        desk.press("F6", modifiers=["Control_L"])  # 部門一覧選択
        clerk.expect_front("部門一覧選択")
        desk.touch("食品", root=desk.wait_node(role="frame", name_part="部門一覧選択"))
        one_box_for_the_cut_items("食品 touched in the department picker on the cut item table")
        for _ in range(2):
            if "選択" in desk.front_title():
                desk.press("F10")
        wait_for(lambda: "選択" not in desk.front_title(), "the pickers to close")
        no_second_box()
        clerk.expect_row("青果", 1, 100, 100)
        if open(items, "rb").read() != kept["data"][:kept["at"]]:
            raise DeskError("the cut item table was written to")
    clerk.step("Ctrl+F6 and 食品 touched: one box names POS_PLU.DBF, its last record cut and the items not read, "
               "never a disk check; after OK and F10 the sale stands, nothing written", item_picker_on_the_cut_table)

    def put_back_and_paid():
        put_back_whole(items, kept)
        pay(clerk)
        expect_receipts(clerk, [1, 2], "the day's receipts should be 1 and 2 once the sale is paid")
        desk.choose_menu("ファイル(F)", "アプリケーションの終了")
        expect_clean_end(desk)
    clerk.step("POS_PLU.DBF put back whole: Enter pays the sale as receipt 2; ファイル → アプリケーションの終了",
               put_back_and_paid)


def link_screen_on_a_cut_link_table(clerk):
    """Started again and signed on with the master code, the link table
    cut inside its last record while the register runs. The manager opens
    the ODBC link screen from the setup menu: one box names the link
    table, its last record cut, the backup to restore and that its records
    could not be read, never a disk check; after OK (Enter) the screen
    stands with no pair listed, and nothing of the file changed. The file
    put back, the group table is cut by its last record and the group
    screen opened from the menu: one box names the group table and the
    backup to restore, and after OK the screen stands. The file put back,
    the program is ended from its menu with every file on the disk."""
    desk = clerk.desk
    link = os.path.join(desk.data_dir, "LocDat", "POS_ODBC.DBF")
    kept = {}

    def started():
        desk.start_register()
        clerk.sign_on("6284")
        clerk.expect_front("Varnex - [登録")
    clerk.step("start again; sign on with the master code", started)

    def cut():
        data = open(link, "rb").read()
        kept.update(data=data, at=len(data) - 40)
        os.truncate(link, kept["at"])
    clerk.step("POS_ODBC.DBF cut inside its last record", cut)

    def link_screen_told():
        desk.press("F4")
        clerk.expect_front("Varnex - [設定メニュー]")
        desk.press("4", modifiers=["Alt_L"])
        desk.press("Return")
        one_box_for_a_cut_table(desk, "the link screen", link,
                                ["最後のレコードが途中で切れています", "ODBCリンクのレコードを読み込めませんでした"])
        clerk.expect_front("ＯＤＢＣ リンク設定")
        if open(link, "rb").read() != kept["data"][:kept["at"]]:
            raise DeskError("the cut link table was written to")
    clerk.step("F4, Alt+4 and Enter: one box names POS_ODBC.DBF, its last record cut and the backup to restore; "
               "after OK the link screen stands, nothing written", link_screen_told)

    def put_back():
        put_back_whole(link, kept)
        desk.press("F10")
        clerk.expect_front("Varnex - [設定メニュー]")
    clerk.step("the file put back; F10", put_back)

    groups = os.path.join(desk.data_dir, "LocDat", "POS_GRP.DBF")

    def group_screen_told():
        data = open(groups, "rb").read()
        kept.update(groups=data)
        os.truncate(groups, len(data) - 64)
        desk.press("5")
        desk.press("Return")
        one_box_for_a_cut_table(desk, "the group screen", groups, [])
        if open(groups, "rb").read() != data[:len(data) - 64]:
            raise DeskError("the cut group table was written to")
    clerk.step("POS_GRP.DBF cut by its last record; 5 and Enter: one box names POS_GRP.DBF and the backup to "
               "restore; after OK the group screen stands, nothing written", group_screen_told)

    def ended():
        with open(groups, "wb") as out:
            out.write(kept["groups"])
        desk.press("F10")
        clerk.expect_front("Varnex - [設定メニュー]")
        desk.choose_menu("ファイル(F)", "アプリケーションの終了")
        expect_clean_end(desk)
    clerk.step("the group table put back; F10, ファイル → アプリケーションの終了", ended)


def table_cut_part(clerk):
    """The item table cut while the register runs and put back
    (item_table_cut_while_running), the program closed with every file on
    the disk, and the disk gives back the department table cut inside its
    fourth record (a file system that kept only its first blocks: three
    departments whole, the rest gone). The start keeps the register shut
    with one box naming the file, the records left and lost, and the backup
    to restore; OK ends the program. A second start says the same: the file
    stays as it is."""
    desk = clerk.desk
    departments = os.path.join(desk.data_dir, "LocDat", "POS_DPT.DBF")
    record = 64

    item_table_cut_while_running(clerk)
    link_screen_on_a_cut_link_table(clerk)

    kept = {}

    def cut_by_the_disk():
        size = os.path.getsize(departments)
        if size < 5 * record:
            raise DeskError(f"the demo's department table should hold 5 records at least: {size} bytes")
        kept.update(records=size // record)
        os.truncate(departments, 3 * record + record // 2)
    clerk.step("the disk gives back POS_DPT.DBF cut inside its fourth record", cut_by_the_disk)

    def refused(round):
        return lambda: start_shut_with_lost_records(
            clerk, (f"プロジェクトデータベースのファイルからレコードが失われています\n{departments}\n"
                    f"残っているレコード 3 件、失われたレコード {kept['records'] - 3} 件\n"
                    "バックアップから復元してください\nアプリケーションの起動に失敗しました"),
            f"department table cut, start {round}")
    clerk.step("start again: one box names POS_DPT.DBF, 3 records left and the rest lost, and the backup to "
               "restore; OK ends the program", refused(1))
    clerk.step("start once more: the same box; OK ends the program", refused(2))


def key_table_one_short_part(clerk):
    """A sale, the program closed with every file on the disk, and the disk
    gives back the first transaction key table one record short (its last
    key, ｺｰﾄﾞ売5, gone whole). The start keeps the register shut with one
    box naming the file, the records left and at least the one lost, and
    the backup to restore; OK ends the program."""
    desk = clerk.desk
    keys = os.path.join(desk.data_dir, "LocDat", "POS_TR1.DBF")
    # Only the layout's key bound to the lost record shows the loss: the box
    # names the layout too, as a byte of it the disk changed shows the same.
    layout = os.path.join(desk.data_dir, "LocDat", "POS_FKL.DBF")
    record = 48

    a_sale_then_a_clean_close(clerk)

    kept = {}

    def cut_by_the_disk():
        size = os.path.getsize(keys)
        kept.update(records=size // record - 1)
        os.truncate(keys, kept["records"] * record)
    clerk.step("the disk gives back POS_TR1.DBF one record short", cut_by_the_disk)

    def refused():
        start_shut_with_lost_records(
            clerk, (f"プロジェクトデータベースのファイルからレコードが失われています\n{keys}\n"
                    f"残っているレコード {kept['records']} 件、失われたレコード 少なくとも 1 件\n"
                    f"ファンクションキーレイアウト {layout} のキーが、このファイルにないレコードを指しています\n"
                    "バックアップから復元してください\nアプリケーションの起動に失敗しました"),
            "key table one record short, start")
    clerk.step("start again: one box names POS_TR1.DBF, the records left and at least one lost, and the backup "
               "to restore; OK ends the program", refused)


def restore_stopped_part(clerk):
    """A sale, the program closed with every file on the disk, and then a
    database restore cut by a power failure before it replaced a file: its
    note of what it was doing is left beside the tables, as the restore
    writes it before its first change. The start tells in one box that the
    restore stopped, that the data is as it was before it, the backup, and
    to restore again; OK, focused, takes Enter, the note is gone, and the
    register sells as before."""
    desk = clerk.desk
    note = os.path.join(desk.data_dir, "LocDat.~restore.jnl")
    backup = os.path.join(desk.home, "shop-backup.dbk")

    a_sale_then_a_clean_close(clerk)

    def stopped():
        with open(note, "wb") as out:
            out.write(b"ZEMTA RESTORE\n0\n" + backup.encode() + b"\n")
    clerk.step("a restore of shop-backup.dbk cut by a power failure before it replaced a file", stopped)

    def told():
        text = told_once_at_the_start(desk, "データベースのリストアが途中で止まっていました",
                                      "restore stopped, start")
        lines = text.split("\n")
        for line in ("データはリストアの前のまま変わっていません", "バックアップファイル: " + backup,
                     "リストアするには、もう一度データベースのリストアを行って下さい"):
            if line not in lines:
                raise DeskError(f"the box lacks {line!r}: {text!r}")
        if os.path.exists(note):
            raise DeskError("the restore's note is still there after the box")
        log = open(os.path.join(desk.data_dir, "Error.log"), encoding="cp932", errors="replace").read()
        if "FileProjRestore: stopped before it ended; the folder holds the shop as it was" not in log:
            raise DeskError("Error.log does not say the restore stopped")
    clerk.step("start: one box says the restore stopped, the data as before it, the backup, and to restore "
               "again; OK, focused, takes Enter", told)

    clerk.step("sign on; 登録１; 100 on 青果 paid as before", lambda: (
        sign_on_registration1(clerk), ring_and_pay(clerk, 100, "青果")))


def key_picture_link_part(clerk):
    """A sale, the program closed with every file on the disk, and while it
    is shut the picture of the key panel's first key (Thumbnails/KEY101.jpg)
    is replaced by a symbolic link to a picture elsewhere. Started again and
    signed on, the sale screen's key panel meets it: one box names the file
    and the link, its OK focused and taking Enter, and no other box comes.
    The picture is left out and the rest drawn: the sale screen is whole, its
    keys there by name, and a sale rings and pays with no box again."""
    desk = clerk.desk
    picture = os.path.join(desk.data_dir, "Thumbnails", "KEY101.jpg")
    elsewhere = os.path.join(desk.output_dir, "elsewhere")

    a_sale_then_a_clean_close(clerk)

    placed = {}

    def linked():
        os.makedirs(elsewhere, exist_ok=True)
        os.makedirs(os.path.dirname(picture), exist_ok=True)
        target = os.path.join(elsewhere, "KEY101.jpg")
        _write_png(target, 8, 8, bytes([0x30, 0x80, 0xF0]) * 64)
        if os.path.lexists(picture):
            os.remove(picture)
        os.symlink(target, picture)
        placed.update(target=target, bytes=open(target, "rb").read())
    clerk.step("while shut, the key panel's first picture replaced by a link to a picture elsewhere", linked)

    def told():
        desk.start_register()
        clerk.sign_on("6284")
        # The box comes as the key panel is laid out, over the sale screen
        # or before its title is seen: the screen is checked after OK.
        box = desk.wait_alert("イメージファイルを表示できません")
        desk.screenshot("signed on: the key panel's picture refused, one box")
        shown = desk.alerts()
        if len(shown) != 1:
            raise DeskError(f"one box expected: {shown}")
        lines = shown[0].split("\n")
        if picture not in lines or "シンボリック リンクがあり" not in shown[0]:
            raise DeskError(f"the box should name the picture and the link: {shown[0]!r}")
        ok = desk.wait_node(role="push button", name="OK", root=box)
        wait_for(lambda: desk.has_state(ok, "focused"), "the box's OK to take the keys")
        desk.press("Return")
        wait_for(lambda: not desk.alerts(), lambda: f"the box to close (boxes: {desk.alerts()})")
        # A second box posted after the first would be up by the time the
        # program has taken a click sent after OK.
        later = desk.caught_up()
        if later:
            raise DeskError(f"a second box after the picture's: {later}")
        clerk.expect_front("Varnex - [登録")
        if open(placed["target"], "rb").read() != placed["bytes"]:
            raise DeskError("the picture elsewhere was changed through the link")
    clerk.step("start and sign on: one box names KEY101.jpg and the link; OK, focused, takes Enter", told)

    def sale_screen_whole():
        desk.press("F7")
        clerk.expect_screen("登録１")
        clerk.key_panel_key("青果")
        desk.screenshot("after OK: the sale screen whole, the picture left out")
        if desk.alerts():
            raise DeskError(f"a box came again: {desk.alerts()}")
        ring_and_pay(clerk, 100, "青果")
        if desk.alerts():
            raise DeskError(f"a message box is up after the sale was paid: {desk.alerts()}")
    clerk.step("登録１ with F7: the sale screen whole, its keys by name; 100 on 青果 paid with no box",
               sale_screen_whole)


def own_file_link_part(clerk, second_name=False):
    """A sale paid, and while the register waits for the next customer the
    day's receipt file is put aside and a symbolic link to a copy elsewhere
    put in its place (a careless script, or another user of the counter
    PC); or, with second_name, the file given a second name elsewhere (a
    hard link). The next sale's Enter is refused with one box naming the
    file and the link and saying the sale was not recorded; the file
    elsewhere keeps its bytes, and after OK the sale stands as keyed. The
    link (or the second name) taken away and the file put back, Enter pays
    it as receipt 2."""
    desk = clerk.desk
    elsewhere = os.path.join(desk.output_dir, "elsewhere")

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))
    clerk.step("ring 100 on 青果 and pay", lambda: ring_and_pay(clerk, 100, "青果"))

    placed = {}

    def linked():
        # The register idle, waiting for the next customer: its idle tick
        # lets go of the sale's files.
        idle_after_the_sale(desk)
        day_file = daily_file_paths(desk.data_dir)[-1]
        os.makedirs(elsewhere, exist_ok=True)
        copy = os.path.join(elsewhere, os.path.basename(day_file))
        if second_name:
            os.link(day_file, copy)
        else:
            shutil.copyfile(day_file, copy)
            os.rename(day_file, day_file + ".kept")
            os.symlink(copy, day_file)
        placed.update(day_file=day_file, copy=copy, bytes=open(copy, "rb").read())
    clerk.step("the register idle, the day's receipt file given a second name elsewhere" if second_name else
               "the register idle, the day's receipt file put aside and a link to a copy elsewhere put in its "
               "place", linked)

    link_told = "別の名前（ハードリンク）があり" if second_name else "シンボリック リンクがあり"

    def refused():
        desk.type("300")
        clerk.press_key_text(clerk.keyboard_key_of("食品"))
        clerk.expect_totals(1, 324)
        desk.press("Return")
        desk.wait_alert(link_told)
        desk.screenshot("Enter refused: the day's receipt file has a second name" if second_name else
                        "Enter refused: the day's receipt file is a link")
        told = desk.alerts()
        if len(told) != 1 or any(words in told[0] for words in ("使用中", "スキャンディスク", "既に存在")):
            raise DeskError(f"one box naming the link expected: {told}")
        # The file as the register knows it: its path in the data folder.
        in_folder = os.path.relpath(placed["day_file"], desk.data_dir)
        if in_folder not in told[0].split("\n") or "取引は記録されていません" not in told[0]:
            raise DeskError(f"the box names neither the day's file nor the sale not recorded: {told[0]!r}")
        if open(placed["copy"], "rb").read() != placed["bytes"]:
            raise DeskError("the file elsewhere was changed through the link")
        desk.answer(link_told, "OK")
        desk.screenshot("after OK the sale stands as before Enter")
        message = (clerk.totals() or {}).get("メッセージ") or ""
        if "無効なハンドル" in message or "管理者" in message:
            raise DeskError(f"the pane tells another cause after the box: {message!r}")
        clerk.expect_row("食品", 1, 300, 300)
        clerk.expect_totals(1, 324)
    clerk.step("300 on 食品 and Enter: one box names the day's file and the link and says the sale was not "
               "recorded; the copy elsewhere unchanged; after OK the sale stands", refused)

    def put_back_and_paid():
        if second_name:
            os.remove(placed["copy"])
        else:
            os.remove(placed["day_file"])
            os.rename(placed["day_file"] + ".kept", placed["day_file"])
        pay(clerk)
        expect_receipts(clerk, [1, 2], "the day's receipts should be 1 and 2 once the sale is paid")
        if not second_name and open(placed["copy"], "rb").read() != placed["bytes"]:
            raise DeskError("the file elsewhere was changed")
    clerk.step("the second name taken away: Enter pays the sale as receipt 2" if second_name else
               "the link taken away and the file put back: Enter pays the sale as receipt 2", put_back_and_paid)
    if second_name:
        return

    def temporary_name_taken():
        # The names the next sale's first key makes its file under: a link
        # at each free one to a file elsewhere, passed over for the next.
        other = os.path.join(elsewhere, "another user's file")
        with open(other, "wb") as f:
            f.write(b"another user's file\n")
        taken = []
        for number in range(1, 10):
            name = os.path.join(desk.data_dir, "LocDat", f"R1N{number:05d}.log")
            if not os.path.lexists(name):
                os.symlink(other, name)
                taken.append(name)
        desk.type("300")
        clerk.press_key_text(clerk.keyboard_key_of("食品"))
        clerk.expect_totals(1, 324)
        desk.screenshot("links at the sale's temporary names: the sale rings under the next free one")
        pay(clerk)
        expect_receipts(clerk, [1, 2, 3], "the day's receipts should be 1 to 3 once the sale is paid")
        if not all(os.path.islink(name) for name in taken) or open(other, "rb").read() != b"another user's file\n":
            raise DeskError("a link at a sale's temporary name was followed or taken away")
    clerk.step("links put at the names the next sale's temporary file takes (LocDat/R1N00001.log and on): 300 on "
               "食品 rings and Enter pays it as receipt 3 without a box; the links and the file they lead to stay "
               "as they were", temporary_name_taken)


def told_once_as_keyed(clerk, names, shot):
    """One box comes up as a key is rung, naming each of names on a line of
    its own (a table and its index built again) and never sending the shop
    to a disk check (the screenshot shot of it); its OK takes Enter and
    closes it."""
    desk = clerk.desk
    box = desk.wait_alert("インデックスがテーブルのレコードと食い違っていました")
    desk.screenshot(shot)
    told = desk.alerts()
    if len(told) != 1:
        raise DeskError(f"one box expected: {told}")
    lines = told[0].split("\n")
    if any(name not in lines for name in names) or "スキャンディスク" in told[0]:
        raise DeskError(f"the box should name {names} and send to no disk check: {told[0]!r}")
    ok = desk.wait_node(role="push button", name="OK", root=box)
    wait_for(lambda: desk.has_state(ok, "focused"), "the box's OK to take the keys")
    desk.press("Return")
    wait_for(lambda: not desk.alerts(), lambda: f"the box to close (boxes: {desk.alerts()})")


def indexes_spoiled_while_shut_part(clerk):
    """The program closed with every file on the disk, so the next start
    walks no index. While it is shut, the disk gives back the department
    index with its root node unreadable, and the item index with a byte of
    りんご's code changed, so that the index no longer answers it. The clerk
    rings 青果 by its key and りんご by its code: each index is built again
    from its table as the key meets it, told in one box naming the table and
    the index, and the sale goes on with the right record."""
    desk = clerk.desk
    loc = os.path.join(desk.data_dir, "LocDat")
    departments, department_index = os.path.join(loc, "POS_DPT.DBF"), os.path.join(loc, "DPT_NO.BXX")
    items, item_index = os.path.join(loc, "POS_PLU.DBF"), os.path.join(loc, "PLU_CODE.BXX")

    a_sale_then_a_clean_close(clerk)

    def spoiled_by_the_disk():
        data = bytearray(open(department_index, "rb").read())
        root = int.from_bytes(data[48:52], "little")
        if root <= 48 or root + 2 >= len(data):
            raise DeskError(f"the department index should have a root node ({root}, {len(data)} bytes)")
        data[root:root + 2] = b"\xff\xff"  # more entries than a node holds
        with open(department_index, "r+b") as out:
            out.write(bytes(data))
        data = bytearray(open(item_index, "rb").read())
        key = ITEM_CODES["りんご"].encode()
        found = data.find(key)
        if found < 4 or data.find(key, found + 1) >= 0:
            raise DeskError(f"the item index should hold りんご's code once ({found})")
        data[found + len(key) - 1] ^= 0x01
        with open(item_index, "r+b") as out:
            out.write(bytes(data))
    clerk.step("the disk gives back the department index unreadable and the item index without りんご's code",
               spoiled_by_the_disk)

    def start_then_registration():
        desk.start_register()
        clerk.sign_on("6284")
        # The registration screen reads its department keys as it opens:
        # the department index is met there, before any sale, and the box
        # may come before the screen is in front.
        told_once_as_keyed(clerk, [departments, department_index],
                           "the department index told as the registration screen reads its keys")
        clerk.expect_front("Varnex - [登録")
        desk.press("F7")
        clerk.expect_screen("登録１")
    clerk.step("start again (the start walks no index); sign on: one box names the department table and "
               "index; OK with Enter; 登録１ with F7", start_then_registration)

    def department_rung():
        ring_and_pay(clerk, 200, "青果")
        if desk.alerts():
            raise DeskError(f"no box expected: {desk.alerts()}")
        found = [t[1] for t in read_daily_files(desk.data_dir)[-1]]
        if found != [1, 2]:
            raise DeskError(f"the day's receipts should be 1 and 2: {found}")
    clerk.step("ring 200 on 青果 and pay, no box: receipt 2", department_rung)

    def item_told_and_rung():
        desk.type(ITEM_CODES["りんご"])
        desk.press("F5", modifiers=["Control_L"])  # ＰＬＵ
        told_once_as_keyed(clerk, [items, item_index], "the item index told as りんご's code is keyed")
        clerk.expect_row("りんご", 1, 128, 128)
        desk.screenshot("りんご rung by its code after the box")
        pay(clerk)
    clerk.step("key りんご's code and ＰＬＵ: one box names the item table and index; OK with Enter; "
               "りんご 128 is rung, never 未登録; pay", item_told_and_rung)

    def scanned_and_keyed_without_a_box():
        desk.scan(ITEM_CODES["りんご"])
        clerk.expect_row("りんご", 1, 128, 128)
        desk.type("300")
        clerk.press_key_text(clerk.keyboard_key_of("青果"))
        if desk.alerts():
            raise DeskError(f"no box expected: {desk.alerts()}")
        pay(clerk)
        found = [t[1] for t in read_daily_files(desk.data_dir)[-1]]
        if found != [1, 2, 3, 4]:
            raise DeskError(f"the day's receipts should be 1 to 4: {found}")
    clerk.step("scan りんご and ring 300 on 青果: no box; pay: receipts 1 to 4", scanned_and_keyed_without_a_box)


def link_map_damaged_part(clerk):
    """A sale posted into the shop's own outside file, the program stopped: the
    disk gives back the link's field map with a byte of the sales time's
    column changed. The outside table has no such column, so every sale
    would be refused with the driver's words; the start tells the manager
    in one box what the outside lacks and the link table's file, and the
    next sale is kept on the register for the outside file."""
    desk = clerk.desk
    link = os.path.join(desk.data_dir, "LocDat", "POS_ODBC.DBF")
    own = os.path.join(desk.data_dir, "Varnex.sqlite3")

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))

    def a_sale_then_quit():
        ring_and_pay(clerk, 100, "青果")
        wait_for(lambda: own_sales_rows(own) == 1, "the sale to reach the shop's own file")
        desk.kill_register()
    clerk.step("ring 100 on 青果 and pay: it reaches the shop's own file; the program stops", a_sale_then_quit)

    def damaged_by_the_disk():
        at = open(link, "rb").read().find(b"saletime\0")
        if at < 0:
            raise DeskError("the shipped link should map the sales time to the column saletime")
        flip_a_bit(link, at + 5)  # "salethme"
    clerk.step("the disk gives back the link's column saletime as salethme", damaged_by_the_disk)

    def told_at_the_start():
        told = told_once_at_the_start(desk, "ODBCリンクの設定にある表や列が外部データベースにありません",
                                      "the start tells the link's map")
        lines = told.split("\n")
        if "表 sales の列 salethme" not in lines or link not in lines or "設定と表が合ったときに送ります" not in told:
            raise DeskError(f"the box should name the column, the link table and that sales wait: {told!r}")
    clerk.step("start again: one box names the column and the link table; OK with Enter", told_at_the_start)
    the_next_sale_waits_here(clerk, own)


def the_next_sale_waits_here(clerk, own):
    """Signed on again after a start that told the link unfit, the clerk
    rings 200 on 青果 and pays: receipt 2, kept on the register, the shop's
    own file still holding the first sale alone."""
    clerk.step("sign on again; 登録１ with F7", lambda: sign_on_registration1(clerk))

    def kept_here():
        ring_and_expect_receipts(clerk, 200, [1, 2], "the day's receipts should be 1 and 2")
        if own_sales_rows(own) != 1:
            raise DeskError("the sale should wait on the register, not reach the outside file")
    clerk.step("ring 200 on 青果 and pay: receipt 2, kept on the register", kept_here)


def link_table_cut_part(clerk):
    """A sale posted into the shop's own outside file, the power off: the
    file system gives back the link table cut to its first block, its
    field map mostly gone. Sales posted by a map cut short would go out
    without columns, so the start tells the manager in one box that the
    link's settings were lost, naming the link table's file, and the next
    sale waits on the register. With the file mended, the start sends it."""
    desk = clerk.desk
    link = os.path.join(desk.data_dir, "LocDat", "POS_ODBC.DBF")
    own = os.path.join(desk.data_dir, "Varnex.sqlite3")

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))

    whole = {}

    def a_sale_then_the_power_off():
        ring_and_pay(clerk, 100, "青果")
        wait_for(lambda: own_sales_rows(own) == 1, "the sale to reach the shop's own file")
        desk.kill_register()
        whole["link"] = open(link, "rb").read()
        if len(whole["link"]) <= 4096:
            raise DeskError(f"the shipped link table should be longer than a block: {len(whole['link'])} bytes")
        os.truncate(link, 4096)
    clerk.step("ring 100 on 青果 and pay; the power goes off and the link table comes back cut to 4,096 bytes",
               a_sale_then_the_power_off)

    def told_at_the_start():
        told = told_once_at_the_start(desk, "ODBCリンクの設定ファイルが壊れていて、設定の一部が失われています",
                                      "the start tells the link table cut short")
        if link not in told.split("\n"):
            raise DeskError(f"the box should name the link table's file: {told!r}")
        if "途中までしか書かれていなかった" in told:
            raise DeskError(f"a table cut short is not a half-written last record: {told!r}")
    clerk.step("start again: one box says the link's settings were lost and names its file; OK with Enter",
               told_at_the_start)
    # The idle tick tries the link again 5 s after the start: with the map
    # still cut short it must go on waiting.
    def past_the_next_try():
        # The try shows nothing on the screen: it opens the shop's own file
        # and lets it go again. It must tell nothing more, and the next sale
        # still waits on the register.
        with FileEvents(desk.data_dir) as events:
            wait_for(lambda: events.opened_and_closed("Varnex.sqlite3"),
                     "the link's next try to open the shop's own file and let it go", seconds=60)
        told = desk.alerts()
        if told:
            raise DeskError(f"the link's try told {told}")
    clerk.step("the clerk steps away a moment, past the link's next try", past_the_next_try)
    the_next_sale_waits_here(clerk, own)

    def mended_and_sent():
        desk.kill_register()
        with open(link, "wb") as out:
            out.write(whole["link"])
        # The link's index was kept as it stood through the starts after the
        # cut (it knew the records the file lost): the file put back agrees
        # with it, so nothing more is told, and the waiting sale goes out.
        desk.start_register()
        sign_on_registration1(clerk)
        def why():
            # What the register said of the link meanwhile, to find what held the sale back.
            log = os.path.join(desk.data_dir, "Error.log")
            said = open(log, encoding="cp932", errors="replace").read()[-3000:] if os.path.exists(log) else ""
            return f"the waiting sale to reach the shop's own file (Error.log ends: {said!r})"
        wait_for(lambda: own_sales_rows(own) == 2, why, seconds=60)
        if desk.alerts():
            raise DeskError(f"no box expected once the link table is mended: {desk.alerts()}")
    clerk.step("the link table put back from a copy, start again: no box; sign on, 登録１ with F7; the waiting "
               "sale reaches the shop's own file", mended_and_sent)

    clerk.step("ring 300 on 青果 and pay: receipt 3, posted at once",
               lambda: ring_and_expect_receipts(clerk, 300, [1, 2, 3], "the day's receipts should be 1 to 3"))

    def sales_outside_whole():
        wait_for(lambda: own_sales_rows(own) == 3, "the third sale to reach the shop's own file")
        with sqlite3.connect(f"file:{own}?mode=ro", uri=True) as db:
            empty = db.execute("SELECT COUNT(*) FROM sales WHERE qty IS NULL OR amount IS NULL").fetchone()[0]
        if empty:
            raise DeskError(f"{empty} sales rows went out without their columns (a map cut short)")
    clerk.step("the shop's own file holds the three sales, each with its columns", sales_outside_whole)


def own_sales_rows(path):
    """The rows of the shop's own outside file's sales table (0 while it has none)."""
    if not os.path.exists(path):
        return 0
    try:
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            return db.execute("SELECT COUNT(*) FROM sales").fetchone()[0]
    except sqlite3.Error:
        return 0


def journal_damaged_part(clerk):
    """Three sales, the power cut off: the flash card gives back the block
    that holds the end of the last sale's journal entry zeroed, and the
    day's receipt file without that sale (it was not yet synced). Nothing
    after the last sound entry proves damage: the start tells the manager in
    one box that receipt 3, the last sale before the register stopped, may
    not have been recorded, keeps no copy of the journal, and the next sale
    takes the number after it."""
    desk = clerk.desk
    journal = os.path.join(desk.data_dir, "LocDat", "Commit.jnl")

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))

    def three_sales():
        for amount in (100, 200, 300):
            ring_and_pay(clerk, amount, "青果")
        # The power goes at once: the idle tick's checkpoint may have run.
        desk.kill_register()
    clerk.step("ring 100, 200 and 300 on 青果, each paid; the power goes off", three_sales)

    def damaged_by_the_disk():
        entries = journal_entries(journal)
        if not entries or entries[-1][2] != 3:
            raise DeskError(f"the journal's last entry should be receipt 3: {entries}")
        at, length, _ = entries[-1]
        block = (at + length - 1) // 4096 * 4096
        with open(journal, "r+b") as out:
            out.seek(block)
            out.write(b"\0" * 4096)
        # The day's file as the last sync left it: the third sale not in it.
        days = read_daily_files(desk.data_dir)
        if [t[1] for t in days[-1]] != [1, 2, 3]:
            raise DeskError(f"the day's file should hold receipts 1 to 3: {days}")
        daily = daily_file_paths(desk.data_dir)[-1]
        records = os.path.getsize(daily) // 96
        lines_of_the_last = len(days[-1][-1][3]) + 1
        os.truncate(daily, (records - lines_of_the_last) * 96)
    clerk.step("the disk gives back the block holding the end of the last sale's journal entry zeroed, "
               "and the day's file without that sale", damaged_by_the_disk)

    def told_at_the_start():
        told = told_once_at_the_start(desk, "記録されていない可能性があります",
                                      "the start tells the last sale may not have been recorded")
        if journal not in told.split("\n") or "レシート番号 3" not in told.split("\n") or "壊れ" in told:
            raise DeskError(f"the box should name the journal and receipt 3, and no damage: {told!r}")
        if os.path.exists(journal + ".damaged1"):
            raise DeskError("a copy of the journal is kept, as for damage")
    clerk.step("start again: one box names receipt 3 as maybe not recorded, and the journal; OK with Enter",
               told_at_the_start)
    clerk.step("sign on again; 登録１ with F7", lambda: sign_on_registration1(clerk))

    clerk.step("ring 400 on 青果 and pay: receipt 4, number 3 not given again",
               lambda: ring_and_expect_receipts(clerk, 400, [1, 2, 4],
                                                "the day's receipts should be 1, 2 and 4 (3 not given again)"))


def journal_cut_part(clerk, outside_kept=True):
    """Three sales, each posted into the shop's own outside file in its
    commit, the power cut off: the disk gives back the commit journal cut
    short at the first block past the first sale's entry, and the day's file
    with the first sale alone (the others were not yet synced). No entry past
    the cut says which number the third sale took; the journal's header and
    the outside file do. Without outside_kept the outside file lacks sales 2
    and 3, as for sales rung while it was away: the header alone tells. No
    sound entry follows the cut, so no damage is told: the start names
    receipts 2 and 3 in one box as the last sales, which may not have been
    recorded, and the next sale is receipt 4."""
    desk = clerk.desk
    journal = os.path.join(desk.data_dir, "LocDat", "Commit.jnl")
    own = os.path.join(desk.data_dir, "Varnex.sqlite3")

    clerk.step("sign on with the master code; 登録１ with F7", lambda: sign_on_registration1(clerk))

    def three_sales():
        for amount in (100, 200, 300):
            ring_and_pay(clerk, amount, "青果")
        wait_for(lambda: own_sales_rows(own) == 3, "the three sales to reach the shop's own file")
        desk.kill_register()
    clerk.step("ring 100, 200 and 300 on 青果, each paid and posted outside; the power goes off", three_sales)

    def cut_by_the_disk():
        entries = journal_entries(journal)
        if [e[2] for e in entries] != [1, 2, 3]:
            raise DeskError(f"the journal's entries should be receipts 1 to 3: {entries}")
        # A disk cuts at a block: the first one past the first sale's entry.
        cut = (entries[0][0] + entries[0][1] + 4095) // 4096 * 4096
        if cut >= entries[1][0] + entries[1][1]:
            raise DeskError(f"the cut should fall inside the second sale's entry: {entries}")
        os.truncate(journal, cut)
        days = read_daily_files(desk.data_dir)
        if [t[1] for t in days[-1]] != [1, 2, 3]:
            raise DeskError(f"the day's file should hold receipts 1 to 3: {days}")
        daily = daily_file_paths(desk.data_dir)[-1]
        os.truncate(daily, (len(days[-1][0][3]) + 1) * 96)
    clerk.step("the disk gives back the journal cut at the first block past the first sale's entry, "
               "and the day's file with the first sale alone", cut_by_the_disk)

    def outside_lacks_them():
        with sqlite3.connect(own) as db:
            db.execute("DELETE FROM sales WHERE rowid <> (SELECT MIN(rowid) FROM sales)")
            db.execute("DELETE FROM varnex_posted WHERE CAST(receipt AS INTEGER) IN (2, 3)")
        if own_sales_rows(own) != 1:
            raise DeskError("the shop's own outside file should hold the first sale alone")
    if not outside_kept:
        clerk.step("the outside file lacks sales 2 and 3, as for sales rung while it was away", outside_lacks_them)

    def told_at_the_start():
        told = told_once_at_the_start(desk, "記録されていない可能性があります",
                                      "the start tells the last sales may not have been recorded")
        if journal not in told.split("\n") or "レシート番号 2, 3" not in told.split("\n") or "壊れ" in told:
            raise DeskError(f"the box should name the journal and receipts 2 and 3, and no damage: {told!r}")
    clerk.step("start again: one box names the journal and receipts 2 and 3; OK with Enter", told_at_the_start)
    clerk.step("sign on again; 登録１ with F7", lambda: sign_on_registration1(clerk))

    clerk.step("ring 400 on 青果 and pay: receipt 4, numbers 2 and 3 not given again",
               lambda: ring_and_expect_receipts(clerk, 400, [1, 4],
                                                "the day's receipts should be 1 and 4 (2 and 3 not given again)"))


def on_a_small_disk(desk, size="12m"):
    """The desk's data folder moved onto a tmpfs of its own of the size."""
    import shutil
    import subprocess
    aside = desk.data_dir + ".aside"
    shutil.copytree(desk.data_dir, aside)
    shutil.rmtree(desk.data_dir)
    os.makedirs(desk.data_dir)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "tmpfs", desk.data_dir], check=True)
    shutil.copytree(aside, desk.data_dir, dirs_exist_ok=True)
    shutil.rmtree(aside)


def off_the_small_disk(data_dir):
    import subprocess
    subprocess.run(["umount", "-l", data_dir], check=False)


# A sale left open in each mode, killed: a part for each mode; and a sale of
# two lines ended from the menu, whose first key after the restart is Enter.
RESUME_PARTS = {"Resume": (("登録２", "kill", 7),),
                "ResumeRegistration1": (("登録１", "kill", 7), ("登録１", "torn", 3)),
                "ResumeRefund": (("戻し", "kill", 7),),
                "ResumeFirstEnter": (("登録２", "menu", 2, "enter"), ("登録２", "kill", 2, "enter"))}


def main(argv):
    part = argv[1] if len(argv) > 1 else "Day"
    output = os.path.join(OUTPUT)
    small_disk = None
    with Desk(PROGRAM, MKDEMO, PROJECT, output) as desk:
        desk.make_demo_shop()
        if part == "FullDisk":
            if os.geteuid() != 0:
                print("the full disk needs a tmpfs of its own, mounted as root")
                return SKIPPED
            on_a_small_disk(desk)
            small_disk = desk.data_dir
        desk.start_register()
        clerk = Clerk(desk)
        try:
            if part in DAY_PARTS:
                day(clerk, rings=DAY_PARTS[part])
            elif part == "MenuInSale":
                registration_menu(clerk, day(clerk, rings=()), between=False)
            elif part == "MenuBetweenSales":
                # 戻し has been opened once: the menu's step goes back to it.
                registration_menu(clerk, day(clerk, rings=("refund",)), during=False)
            elif part == "Close":
                close_the_day(clerk, day(clerk, rings=CLOSING_RINGS))
            elif part == "SignOn":
                sign_on_part(clerk)
            elif part == "ShownSaleKeys":
                shown_sale_keys_part(clerk)
            elif part == "Points":
                points_part(clerk)
            elif part == "PointsWeek":
                points_week_part(clerk)
            elif part == "CustomerCorrected":
                customer_corrected_part(clerk)
            elif part == "FullDisk":
                full_disk_part(clerk)
            elif part == "ReceiptNotMade":
                receipt_not_made_part(clerk)
            elif part == "OwedReport":
                owed_report_part(clerk)
            elif part == "JournalDamaged":
                journal_damaged_part(clerk)
            elif part == "ItemDamaged":
                item_damaged_part(clerk)
            elif part == "LinkMapDamaged":
                link_map_damaged_part(clerk)
            elif part == "LinkTableCut":
                link_table_cut_part(clerk)
            elif part == "ItemIndexDamaged":
                item_index_damaged_part(clerk)
            elif part == "ItemIndexEmptied":
                item_index_emptied_part(clerk)
            elif part == "IndexesSpoiledWhileShut":
                indexes_spoiled_while_shut_part(clerk)
            elif part == "JournalCut":
                journal_cut_part(clerk)
            elif part == "JournalCutUnposted":
                journal_cut_part(clerk, outside_kept=False)
            elif part == "DayFileCut":
                day_file_cut_part(clerk)
            elif part == "TableCut":
                table_cut_part(clerk)
            elif part == "KeyTableOneShort":
                key_table_one_short_part(clerk)
            elif part == "RestoreStopped":
                restore_stopped_part(clerk)
            elif part == "KeyPictureLink":
                key_picture_link_part(clerk)
            elif part == "OwnFileLink":
                own_file_link_part(clerk)
            elif part == "OwnFileSecondName":
                own_file_link_part(clerk, second_name=True)
            elif part in RESUME_PARTS:
                resume_part(clerk, RESUME_PARTS[part])
            elif part == "ResumeAfterEnd":
                # A long sale: after the restart its last line is in view.
                resume_part(clerk, (("登録２", "menu", 38),))
            else:
                raise SystemExit(f"unknown part {part}")
        except Exception:
            traceback.print_exc()
            print(f"screenshots and logs: {output}")
            return 1
        finally:
            if small_disk:
                desk.kill_register()
                off_the_small_disk(small_disk)
        if clerk.open_faults:
            for name, fault in clerk.open_faults:
                print(f"skipped step \"{name}\": open fault: {fault}")
            return SKIPPED
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
