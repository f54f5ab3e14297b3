#!/usr/bin/env python3
"""The shop's outside database on the real register, set up and used as a
manager and a clerk meet it.

A PostgreSQL server of the test's own holds the outside tables; the register
user's ~/.odbc.ini names it as the data source "shop" (server, port,
database, user: the password stays out of the shop's data). The manager
points the link at it on the ODBC link screen and maps the sales lines'
fields to the columns of public.sales; after a restart the map is still
there. The other parts start from a shop whose link their set-up wrote as
that screen saves it (the first part checks it is, byte for byte). A sale
rung on the register reaches the table. Then the server stops: sales go on,
the clerk is told once, and once the server is back on its port
the kept sales reach the table without a restart, each once. Another
program holding the sales table locked holds the completing key a few
seconds only: the clerk is told the database is busy and the sale goes out
once the lock goes; so it does when the register's table of posted sales is
dropped, which the register makes again, or made again with other columns:
the manager is told once the columns it needs, and once it is put right
the kept sales go out, each once. A sale kept while the server is down,
the program quit, and its closing record in the day's receipt file then
damaged on the disk: the next start sends the sale as it was committed,
once, and tells the shop which file and which receipt. Two sales kept over
a quit whose notes file the disk then lost: the next start tells the shop
once, naming the file; the sales stay in the register's day and never
reach the table, and the next sale goes out once. The network to the server
goes silent (a relay in front of it forwards nothing and resets nothing):
the completing key waits seconds, not the silence, the clerk is told once
that the database did not answer, and the kept sales reach the table within
seconds of the network answering again. So it does when every answer of
the server comes late: the key waits the link's bound for all its
statements together. The outside sales table renamed under the running
register: the sale is recorded here, the clerk told once which table is
missing, and once the table is back the kept sales reach it, each once.

The shop's own SQLite file, the link a new shop ships with, lies in a data
folder on a disk of 12 MB: the disk fills while a sale is open. The clerk
completes the sale and is told once that it is kept on the register and
goes out when the database can write again; with the space back the next
sale is rung, and every sale reaches the file once, each with its row of
posted sales. Another program holding the shop's own file locked holds the
completing key the link's bound only: the clerk is told once the database
is busy, and the sale reaches the file once the lock goes.

    outside_database.py OutsideDatabase | OutsideDatabaseOutage | OutsideDatabaseLocked | OutsideDatabaseDropped |
        OutsideDatabaseReshaped | OutsideDatabaseDayFileDamaged | OutsideDatabaseNotesLost |
        OutsideDatabaseSilent | OutsideDatabaseSlow | OutsideDatabaseTableRenamed
        (each on a shop and a server of its own; the stages of the set-up are
        logged with the part's time)
    outside_database.py OutsideDatabaseFull | OutsideDatabaseJapaneseFolder | OutsideDatabaseOwnFileLocked
        (on a shop of its own, no server)
"""

import contextlib
import errno
import glob
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import time
import traceback

# When the part began (its imports included): the set-up's log tells each
# stage's time from here, where a part's seconds go.
BEGAN = time.monotonic()

from clerk_desk import DeskError, Desk, wait_for
from clerk_day import MKDEMO, OUTPUT, PROGRAM, PROJECT, SKIPPED, sale_ended, sign_on_registration1
from manager_day import Manager, ring
from postgres_peer import PostgresMissing, PostgresPeer, postgres_driver, sqlite_driver
from silent_relay import SilentRelay

HERE = os.path.dirname(os.path.abspath(__file__))
OUTSIDE_TABLES = os.path.join(HERE, "..", "register", "odbc", "odbc_outside_tables.sql")

LINK_SCREEN = "ＯＤＢＣ リンク設定"
LINK_DOWN = "外部データベースに接続できません"
LINK_BUSY = "外部データベースは使用中です"
POSTED_TABLE = "外部データベースの表 varnex_posted を使用できません"
SAME_NUMBER = "外部データベースには、同じレシート番号の別の取引があります"
NEEDED_COLUMNS = "必要な列: shop VARCHAR(14), saleday INTEGER, saletime INTEGER, receipt INTEGER, closing INTEGER"
RIGHT_SHAPE = "CREATE TABLE varnex_posted (shop VARCHAR(14), saleday INTEGER, saletime INTEGER, receipt INTEGER, " \
    "closing INTEGER)"
LINK_UNWRITABLE = "外部データベースに書き込めません"
KEPT_HERE = "売上はこのレジに保存し"
RECEIPT_NOT_MADE = "を作成できませんでした"
SENT_FROM_NOTES = "レシートファイルの取引の記録が壊れているか、失われています"
SENT_AS_COMMITTED = "次の取引は、記録されたときのとおりに外部データベースへ送りました"
NOTES_LOST = "外部データベースへ送る取引の控えが失われています"
LOST_FROM_DAY_FILE = "失われた控えの取引のうち本日のレシートファイルにあるものは、そこから外部データベースへ送ります"
SENT_FROM_DAY_FILE = "外部データベースに、本日のレシートファイルの取引がありませんでした"
SENT_AGAIN_NOTE_DAMAGED = "外部データベースへ送り直した取引の控えファイルが壊れています"
COMPARE_THE_SALES = "外部データベースの取引を、このレジの取引と照らし合わせて下さい"
TABLE_MISSING = "外部データベースに表 public.sales がありません"
RECORDED_AND_KEPT = "取引は記録されています。売上はこのレジに保存し、表が受け付けるようになったときに送ります"
# The data folder's disk, as small as a shop's card may be.
DISK_SIZE = "12m"
# The longest the completing key may wait for a locked table: the link's
# wait (3 s) and a loaded machine's slack.
BUSY_KEY_SECONDS = 15
DATABASE = "shop"

# Waiting for the kept sales: the register tries the link again after 5
# seconds, then waiting twice as long each time.
REPOST_SECONDS = 240

# The fields of 単品収集 the manager links, with their columns of sales.
SALES_MAP = [("取引日時", "saletime"), ("部門番号", "dept"), ("商品名", "itemname"), ("売上個数", "qty"),
             ("売上単価", "unitprice")]

# The link's table in the shop's data: a header of 570 bytes whose first 512
# hold the connection string, then one record of 80 bytes for each register
# field (its kind, u32 at 0; its place in the register's record, u16 at 4;
# the SQL type of its column, i16 at 14; the outside table, 32 bytes at 16;
# the column, 32 bytes at 48).
LINK_TABLE = os.path.join("LocDat", "POS_ODBC.DBF")
LINK_HEADER, LINK_CONNECT, LINK_RECORD = 570, 512, 80
SALES_LINES = 19
# The sales lines' link as the screen saves it once pointed at "shop" with
# 単品収集 mapped by SALES_MAP: every field on public.sales, the paired ones
# (by their place in the line) on their columns with the columns' SQL types
# in PostgreSQL, the rest unpaired, but the fields the screen does not list
# (the line amount and cost), which stay paired and take their columns'
# types anew.
SALES_LINK = {0: ("saletime", 93), 38: ("dept", 4), 72: ("itemname", 12), 136: ("qty", 4), 140: ("unitprice", 4),
              144: ("amount", 4), 148: ("unitcost", 6)}


def link_to_shop(table):
    """The bytes of the link's table given, as the link screen leaves them
    after the manager points the link at "shop" and maps 単品収集 (see
    SALES_LINK); everything else as it was."""
    data = bytearray(table)
    data[:LINK_CONNECT] = b"DSN=shop;".ljust(LINK_CONNECT, b"\0")
    for at in range(LINK_HEADER, len(data) - LINK_RECORD + 1, LINK_RECORD):
        kind, place = struct.unpack_from("<IH", data, at)
        if kind == SALES_LINES:
            column, sql_type = SALES_LINK.get(place, ("", 0))
            struct.pack_into("<h32s32s", data, at + 14, sql_type, b"public.sales", column.encode())
    return bytes(data)


def link_differences(written, saved):
    """Where two link tables differ: the header, or each record by its kind
    and place, as (kind, place, SQL type, table, column) written and saved."""
    if written[:LINK_HEADER] != saved[:LINK_HEADER] or len(written) != len(saved):
        return [("header or length", written[:LINK_CONNECT].rstrip(b"\0"), saved[:LINK_CONNECT].rstrip(b"\0"),
                 len(written), len(saved))]

    def fields(data, at):
        kind, place, sql_type, table, column = struct.unpack_from("<IH8xh32s32s", data, at)
        return kind, place, sql_type, table.rstrip(b"\0").decode("cp932"), column.rstrip(b"\0").decode("cp932")
    return [(fields(written, at), fields(saved, at)) for at in range(LINK_HEADER, len(saved), LINK_RECORD)
            if written[at:at + LINK_RECORD] != saved[at:at + LINK_RECORD]]


def program_the_link(desk):
    """The shop's link as a manager leaves it on the link screen (the part
    OutsideDatabase does it there and checks it is this): written into the
    shop's data before the register starts."""
    path = os.path.join(desk.data_dir, LINK_TABLE)
    with open(path, "rb") as table:
        programmed = link_to_shop(table.read())
    with open(path, "r+b") as table:
        table.write(programmed)


class LinkManager(Manager):
    """The manager at the ODBC link screen."""

    def __init__(self, desk):
        super().__init__(desk)
        self._combos = {}

    def link_frame(self):
        return self.mode_frame(LINK_SCREEN)

    def combo(self, label):
        """A combo box of the link screen by the caption beside it
        ("リンクテーブル(R):"): the one whose top is level with it. Found
        once for each opening of the screen: a walk of the screen at every
        look would make each choice slow."""
        found = self._combos.get(label)
        if found is None:
            found = self._combos[label] = self._find_combo(label)
        return found

    def _find_combo(self, label):
        frame = self.link_frame()
        caption = self.desk.wait_node(role="label", name=label, root=frame)
        c_left, top, _, height = self.desk.extents(caption)
        middle = top + height // 2

        def level():
            for node in self.desk.find(role="combo box", root=frame):
                left, c_top, _, c_height = self.desk.extents(node)
                if c_top <= middle < c_top + c_height and left > c_left:
                    return node
            return None
        return wait_for(level, f"the combo box beside {label}")

    def combo_text(self, label):
        """What a combo box shows. Empty, it is known by its caption."""
        name = (self.combo(label).name or "").strip()
        return "" if name == label else name

    def combo_items(self, label):
        combo = self.combo(label)
        combo.clearCache()
        items = combo.getChildAtIndex(0)
        return [items.getChildAtIndex(i) for i in range(items.childCount)]

    def choose(self, label, item):
        """Opens a combo box with a click and takes the item with the keys:
        Home, ↓ to it, Enter. (A click on an item just after the list opened
        would be taken for the end of the opening click.)"""
        desk = self.desk
        combo = self.combo(label)
        names = [(node.name or "").strip() for node in self.combo_items(label)]
        if item not in names:
            raise DeskError(f"{label} offers no {item!r}: {names}")
        left = desk.extents(combo)[0]

        def opened():
            # Open, the list shows at the box.
            combo.clearCache()
            popup = combo.getChildAtIndex(0)
            return popup if desk.showing(popup) and abs(desk.extents(popup)[0] - left) < 16 else None
        desk.click_node(combo)
        wait_for(opened, f"the list of {label} to open")
        desk.press("Home", *["Down"] * names.index(item), "Return")
        wait_for(lambda: not opened(), f"the list of {label} to close")
        wait_for(lambda: self.combo_text(label) == item,
                 lambda: f"{label} to show {item!r} (it shows {self.combo_text(label)!r})")

    def list_rows(self):
        """一覧: each row as (フィールド, データ型, リンクフィールド, データ型)."""
        table = self._combos.get("一覧")
        if table is None:
            table = self._combos["一覧"] = self.desk.wait_node(role="tree", root=self.link_frame())
        return [tuple(cell.strip() for cell in row) for row in self.desk.table_rows(table)]

    def linked(self):
        """The pairs of 一覧 that name a column: {field: column}."""
        return {row[0]: row[2] for row in self.list_rows() if len(row) > 2 and row[2]}

    def open_link_screen(self):
        self._combos = {}
        # The set-up menu's item 14 is chosen with Alt+4 and opened with Enter.
        self.desk.press("F4")
        self.expect_front("Varnex - [設定メニュー]")
        self.desk.press("4", modifiers=["Alt_L"])
        self.desk.press("Return")
        self.expect_front(f"Varnex - [{LINK_SCREEN}]")
        wait_for(lambda: self.combo_text("テーブル(T):") == "取引先",
                 lambda: f"the link screen to list 取引先 (it shows {self.combo_text('テーブル(T):')!r})")


def write_odbc_files(desk, server, port=None):
    """The drivers by their full paths, without a connection log, and the
    register user's data source "shop" with everything but a password, on
    the server's port or on the port given (a relay in front of it)."""
    folder = os.path.join(desk.home, "odbc")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "odbcinst.ini"), "w") as out:
        out.write(f"[SQLite3]\nDriver={sqlite_driver()}\n\n[PostgreSQL Unicode]\nDriver={postgres_driver()}\n")
    open(os.path.join(folder, "odbc.ini"), "w").close()
    desk.env["ODBCSYSINI"] = folder
    # The driver manager finds a user's ~/.odbc.ini by the home folder of
    # the user's account, not by HOME: the desk's is named to it instead.
    user_ini = os.path.join(desk.env["HOME"], ".odbc.ini")
    desk.env["ODBCINI"] = user_ini
    with open(user_ini, "w") as out:
        out.write(f"[shop]\nDriver     = PostgreSQL Unicode\nServername = 127.0.0.1\nPort       = {port or server.port}\n"
                  f"Database   = {DATABASE}\nUsername   = postgres\n")
    os.chmod(user_ini, 0o600)


def sales_rows(server):
    """The lines in the outside sales table, in the order they were rung:
    [saletime, dept, itemname, qty, unitprice, amount] as texts. A kept sale
    goes out with its receipt's time, which keeps two seconds, and may lie a
    second before a sale posted as it was rung just before it: lines within
    the same two seconds keep the order they reached the table in (the table
    only grows: its rows lie in the order they were written)."""
    return server.rows("SELECT to_char(saletime, 'YYYY-MM-DD HH24:MI:SS'), dept, itemname, qty, unitprice, amount "
                       "FROM sales ORDER BY floor(extract(epoch FROM saletime) / 2), ctid", DATABASE)


def part_time(what):
    """Logs what was done at the part's time since it began."""
    print(f"[{time.monotonic() - BEGAN:.1f} s] {what}", flush=True)


def wall_clock():
    """The register's local time as the sales table keeps it."""
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime())


# The parts, each on a shop and a server of its own, each with the link set
# up (on its screen in the first) and a sale posted first: the link kept over
# a restart; an outage; a locked table; the day's rows lost outside over a
# quit and a dropped table of posted sales, and one made again with other
# columns (then another writer's row under the next sale's number); a sale
# kept over a quit whose record the day's file
# then lost; sales kept over a quit whose notes file the disk then lost; a
# silent network, a slow one; the sales table renamed.
PARTS = ("OutsideDatabase", "OutsideDatabaseOutage", "OutsideDatabaseLocked", "OutsideDatabaseDropped",
         "OutsideDatabaseReshaped", "OutsideDatabaseDayFileDamaged", "OutsideDatabaseNotesLost",
         "OutsideDatabaseSilent", "OutsideDatabaseSlow", "OutsideDatabaseTableRenamed")

# What the completing key may take while the network is silent or slow:
# the link's four seconds and a little for the screen.
SILENT_KEY_SECONDS = 7
# What the completing key may take while another program holds the shop's
# own SQLite file: the link's four seconds for all the sale's calls, and a
# little for the screen (a wait for each call took well over six).
BUSY_FILE_KEY_SECONDS = 5.5
# How late each answer of the server comes on a slow network: a sale's
# dozen statements take many times the link's bound.
SLOW_ANSWER_SECONDS = 1.5

# Line records of the day's receipt file: 96 bytes each, a sale's lines and
# then its closing record, whose key (bytes 66-67) is of type 0xF and whose
# low half of the price (bytes 76-77) is the receipt number.
RECORD = 96


def closing_records(path):
    """The closing records of a day's receipt file: (offset, receipt number)."""
    data = open(path, "rb").read()
    return [(at, int.from_bytes(data[at + 76:at + 78], "little")) for at in range(0, len(data) - RECORD + 1, RECORD)
            if data[at + 67] >> 4 == 0xF]


def ring_one(manager, amount, department, total):
    """amount on department's key, then the completing key (Enter): what
    the sale tells is the caller's to wait for."""
    ring(manager, amount, department, total, wait=False)


def day_outcome(day):
    """A part's day run on its desk: 0 when every step passed; 1 when one
    failed, told with its trace and where its screenshots and logs lie."""
    try:
        day()
    except Exception:
        traceback.print_exc()
        print(f"screenshots and logs: {OUTPUT}")
        return 1
    return 0


def completing_key_told_once(manager, amount, key, total, words, bound, cause, shot, named=()):
    """amount on key rung and Enter pressed: within bound seconds one box
    says words, the sale kept here, and what named lists; the clerk answers
    it with Enter and the sale ends."""
    desk = manager.desk
    desk.type(str(amount))
    manager.press_key_text(manager.keyboard_key_of(key))
    manager.expect_totals(1, total)
    pressed = time.monotonic()
    desk.press("Return")
    box = desk.wait_alert(words, seconds=bound + 5)
    took = time.monotonic() - pressed
    if took > bound:
        raise DeskError(f"the completing key waited {took:.1f} s on {cause}")
    desk.screenshot(shot)
    told = desk.alerts()
    if len(told) != 1 or KEPT_HERE not in told[0] or any(word not in told[0] for word in named):
        raise DeskError(f"one box saying {words!r} on {cause} and the sale kept expected: {told}")
    desk.answer_with_enter(box)
    wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")


def outside_day(manager, server, part, relay=None):
    desk = manager.desk
    state = {}

    def sign_on():
        manager.sign_on("6284")
        manager.expect_front("Varnex - [登録")
    manager.step("sign on with the master code", sign_on)

    def save_the_link():
        """F1: saved without a message, and no password in the shop's data."""
        manager.save_record()
        wait_for(lambda: not manager.bar_enabled("F1: 登録") or desk.alerts(), "the link to be saved")
        if desk.alerts():
            raise DeskError(f"saving the link showed {desk.alerts()}")
        stored = os.path.join(desk.data_dir, "LocDat", "POS_ODBC.DBF")
        if b"PWD" in open(stored, "rb").read().upper():
            raise DeskError("a password is stored in the shop's data")

    def point_the_link():
        # The link as the first start left it: what the other parts'
        # set-up starts from before it writes the link.
        with open(os.path.join(desk.data_dir, LINK_TABLE), "rb") as table:
            state["link before"] = table.read()
        manager.open_link_screen()
        desk.touch(None, role="push button", name_part="データソース選択")
        desk.wait_front("データソースの選択")
        dialog = desk.wait_node(role="dialog", name_part="データソースの選択")
        desk.click_node(desk.wait_node(role="list item", name_part="データソース: shop", root=dialog))
        field = desk.wait_node(role="text", root=dialog)
        wait_for(lambda: desk.value_text(field) == "DSN=shop;",
                 lambda: f"the chooser's string to be DSN=shop; (it is {desk.value_text(field)!r})")
        desk.screenshot("data source chooser")
        desk.touch("OK", root=dialog)
        wait_for(lambda: not desk.find(role="dialog", name_part="データソースの選択"), "the chooser to close")
        connect = desk.wait_node(role="text", root=manager.link_frame())
        wait_for(lambda: desk.value_text(connect) == "DSN=shop;",
                 lambda: f"the link string DSN=shop; (it is {desk.value_text(connect)!r}; boxes: {desk.alerts()})")
        tables = [node.name for node in manager.combo_items("リンクテーブル(R):")]
        if "public.sales" not in tables:
            raise DeskError(f"the outside tables are not offered: {tables}")
        # Saved before another kind is listed: a kind changed with an
        # unsaved string asks to give it up.
        save_the_link()

    def map_the_sales_lines():
        manager.choose("テーブル(T):", "単品収集")
        # Afresh: no table clears every column, then the outside one.
        manager.choose("リンクテーブル(R):", "")
        wait_for(lambda: not manager.linked(), lambda: f"no pair left in 一覧 ({manager.list_rows()})")
        manager.choose("リンクテーブル(R):", "public.sales")
        for field, column in SALES_MAP:
            manager.choose("フィールド(F):", field)
            manager.choose("リンクフィールド(L):", column)
            wait_for(lambda: manager.linked().get(field) == column,
                     lambda: f"{field} paired with {column} in 一覧 ({manager.list_rows()})")
        pairs = manager.linked()
        if pairs != dict(SALES_MAP):
            raise DeskError(f"一覧 pairs {pairs}, not {dict(SALES_MAP)}")
        wait_for(lambda: manager.bar_enabled("F1: 登録"), "F1: 登録 to be enabled by the map")
        # Back on the first field: its own column, not the last one chosen.
        manager.choose("フィールド(F):", "取引日時")
        wait_for(lambda: manager.combo_text("リンクフィールド(L):") == "saletime",
                 lambda: f"取引日時 to show saletime (it shows {manager.combo_text('リンクフィールド(L):')!r})")
        desk.screenshot("link screen with its map")
        save_the_link()
        # The other parts start from a link their set-up writes: it must be
        # the one this screen saves, byte for byte.
        with open(os.path.join(desk.data_dir, LINK_TABLE), "rb") as table:
            saved = table.read()
        written = link_to_shop(state["link before"])
        if written != saved:
            raise DeskError(f"the link the screen saved is not the one the other parts' set-up writes: "
                            f"{link_differences(written, saved)}")
    if part == "OutsideDatabase":
        manager.step("ＯＤＢＣ リンク: データソース選択 offers shop; chosen, its tables listed, F1 saves DSN=shop;",
                     point_the_link)
        manager.step("単品収集 on public.sales: 取引日時 saletime, 部門番号 dept and the rest, each in 一覧; F1 saves "
                     "the link the other parts start from", map_the_sales_lines)

    def kept_after_a_restart():
        desk.press("F10")
        manager.expect_front("Varnex - [設定メニュー]")
        manager.menu_command("F", "X")
        code = desk.wait_register_gone()
        if code != 0:
            raise DeskError(f"the program ended with code {code}")
        desk.start_register()
        manager.sign_on("6284")
        manager.expect_front("Varnex - [登録")
        manager.open_link_screen()
        connect = desk.wait_node(role="text", root=manager.link_frame())
        wait_for(lambda: desk.value_text(connect) == "DSN=shop;", "the stored string DSN=shop;")
        manager.choose("テーブル(T):", "単品収集")
        wait_for(lambda: manager.linked() == dict(SALES_MAP),
                 lambda: f"the pairs {dict(SALES_MAP)} in 一覧 ({manager.list_rows()})")
        if manager.combo_text("リンクテーブル(R):") != "public.sales":
            raise DeskError(f"the link table shows {manager.combo_text('リンクテーブル(R):')!r}")
        if manager.bar_enabled("F1: 登録"):
            raise DeskError("F1 is offered on the stored link as it was saved")
        desk.screenshot("link screen after the restart")
        desk.press("F10")
        manager.expect_front("Varnex - [設定メニュー]")
    if part == "OutsideDatabase":
        manager.step("quit and start again: the link and its pairs are still there", kept_after_a_restart)

    def told_alone_then_ended(words, shot):
        """The box saying words is the only one up (its screenshot shot);
        OK closes it and the sale ends."""
        desk.screenshot(shot)
        if len(desk.alerts()) != 1:
            raise DeskError(f"message boxes beside the one saying {words!r}: {desk.alerts()}")
        desk.answer(words, "OK")
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")

    def a_sale_posts():
        desk.press("F7")
        manager.expect_screen("登録１")
        ring_one(manager, 1000, "青果", 1080)
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        rows = wait_for(lambda: sales_rows(server), "the sale's line in PostgreSQL's sales table")
        if len(rows) != 1:
            raise DeskError(f"one line expected in sales: {rows}")
        # The line amount stays linked: the screen does not list it.
        if rows[0][1:] != ["1", "青果", "1", "1000", "1000"] or not rows[0][0]:
            raise DeskError(f"the line in sales is {rows[0]}")
        if desk.alerts():
            raise DeskError(f"the sale showed {desk.alerts()}")
        state["posted"] = rows
    manager.step("ring 1000 on 青果: its line is in PostgreSQL's sales table", a_sale_posts)

    def lost_outside_sent_again():
        # The register shut, the server loses the day's rows (a backup put
        # back, rows deleted): the next start posts the sale again from the
        # day's receipt file and says so in one box.
        desk.choose_menu("ファイル(F)", "アプリケーションの終了")
        code = desk.wait_register_gone()
        if code != 0:
            raise DeskError(f"the program ended with code {code}")
        server.sql("DELETE FROM sales", DATABASE)
        server.sql("DELETE FROM varnex_posted", DATABASE)
        box, told = desk.start_with_one_box(SENT_FROM_DAY_FILE,
                                            "the start tells the sale lost outside went out again from the day's file")
        days = glob.glob(os.path.join(desk.data_dir, "LocDat", "**", "DT*.prf"), recursive=True)
        receipts = [n for _, n in closing_records(days[0])] if len(days) == 1 else []
        if len(receipts) != 1 or "次の 1 件の取引" not in told or f"レシート番号 {receipts[0]:04d} (" not in told:
            raise DeskError(f"the box should name the one sale of the day's file {receipts}: {told!r}")
        ok = desk.wait_node(role="push button", name="OK", root=box)
        wait_for(lambda: desk.has_state(ok, "focused"), "the box's OK to take the keys")
        desk.press("Return")
        wait_for(lambda: not desk.alerts(), lambda: f"the box to close (boxes: {desk.alerts()})")
        sign_on_registration1(manager)
        rows = sales_rows(server)
        if [r[1:] for r in rows] != [r[1:] for r in state["posted"]]:
            raise DeskError(f"the sale should be in the table once again: {rows}")

    def damaged_note_told_once():
        # The note of the sales a start sent again, damaged while the
        # register was shut (an entry the disk gave back wrong): the next
        # start names the file and how many entries, and lets them go.
        desk.choose_menu("ファイル(F)", "アプリケーションの終了")
        code = desk.wait_register_gone()
        if code != 0:
            raise DeskError(f"the program ended with code {code}")
        note = os.path.join(desk.data_dir, "LocDat", "Reposted.jnl")
        with open(note, "wb") as damaged:
            damaged.write(b"\x5a" * 104)
        box, told = desk.start_with_one_box(SENT_AGAIN_NOTE_DAMAGED,
                                            "the start tells the damaged note of the sales sent again")
        if "Reposted.jnl" not in told or "壊れた控え 1 件" not in told:
            raise DeskError(f"the box should name the note and its one damaged entry: {told!r}")
        desk.answer_with_enter(box)
        sign_on_registration1(manager)
        if os.path.exists(note):
            raise DeskError("the damaged note was kept after it was told")
    # In the part of the register's table of posted sales: the first part,
    # whose screen takes long, has a restart of its own already.
    if part == "OutsideDatabaseDropped":
        manager.step("quit; the server loses the day's rows; start: one box names the sale sent again from the "
                     "day's receipt file; Enter answers it; sign on, F7: 登録１; the sale is in the table once",
                     lost_outside_sent_again)
        manager.step("quit; an entry of the note of the sales sent again is damaged; start: one box names the "
                     "note and the one damaged entry; Enter answers it; sign on, F7: 登録１; the note is gone",
                     damaged_note_told_once)
    if part == "OutsideDatabase":
        return

    def names_after(before, names):
        """The sales table holds the lines before and the names after them, each once."""
        rows = sales_rows(server)
        return rows if len(rows) >= len(before) + len(names) and rows[:len(before)] == before and \
            [r[2] for r in rows[len(before):]] == names else None

    def an_outage():
        server.stop()
        # The time of the register's clock (the desk's zone), to the second
        # before: a receipt keeps its time to two seconds.
        state["outage from"] = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(time.time() - 2))
        ring_one(manager, 500, "精肉", 540)
        desk.wait_alert(LINK_DOWN)
        told_alone_then_ended(LINK_DOWN, "the outage message")
        ring_one(manager, 300, "食品", 324)
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        if desk.alerts():
            raise DeskError(f"the second sale without the link told the clerk again: {desk.alerts()}")
        state["outage to"] = wall_clock()
    if part == "OutsideDatabaseOutage":
        manager.step("stop the server; ring 500 on 精肉 and 300 on 食品: told once, both sales end",
                     an_outage)

    def kept_sales_post():
        server.start()
        # Polled: the register's next try comes on its own.
        before = state["posted"]
        rows = wait_for(lambda: (r := sales_rows(server)) and len(r) >= len(before) + 2 and r,
                        lambda: f"the kept sales in PostgreSQL (rows: {sales_rows(server)})", seconds=REPOST_SECONDS)
        if not names_after(before, ["精肉", "食品"]) or len(rows) != len(before) + 2:
            raise DeskError(f"the sales table should hold each sale once, in order, after {before}: {rows}")
        # Each kept line carries the time it was rung, not the time it went out.
        for row in rows[len(before):]:
            if not state["outage from"] <= row[0] <= state["outage to"]:
                raise DeskError(f"a kept line's time {row[0]} lies outside the outage "
                                f"{state['outage from']} .. {state['outage to']}: {rows}")
        if desk.alerts():
            raise DeskError(f"the link coming back showed {desk.alerts()}")
    if part == "OutsideDatabaseOutage":
        manager.step("start the server on its port: the kept sales reach the table once, no restart",
                     kept_sales_post)

    def next_sale_posts_once():
        before = sales_rows(server)
        ring_one(manager, 200, "青果", 216)
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        rows = wait_for(lambda: (r := sales_rows(server)) and len(r) > len(before) and r, "the next sale's line")
        if not names_after(before, ["青果"]) or len(rows) != len(before) + 1:
            raise DeskError(f"the sales table after the next sale: {rows}")
    if part == "OutsideDatabaseOutage":
        manager.step("ring 200 on 青果: it posts at once, nothing twice", next_sale_posts_once)

    def a_silence():
        relay.silence()
        state["held before"] = relay.held_connections
        desk.type("500")
        manager.press_key_text(manager.keyboard_key_of("精肉"))
        manager.expect_totals(1, 540)
        pressed = time.monotonic()
        desk.press("Return")
        desk.wait_alert(LINK_DOWN, seconds=SILENT_KEY_SECONDS + 5)
        took = time.monotonic() - pressed
        if took > SILENT_KEY_SECONDS:
            raise DeskError(f"the completing key waited {took:.1f} s on the silent network")
        told = "\n".join(desk.alerts())
        if "08S01" not in told:
            raise DeskError(f"the box should say the database did not answer in time: {told!r}")
        told_alone_then_ended(LINK_DOWN, "the silence message")
        pressed = time.monotonic()
        ring_one(manager, 300, "食品", 324)
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        if time.monotonic() - pressed > SILENT_KEY_SECONDS:
            raise DeskError(f"the second sale took {time.monotonic() - pressed:.1f} s on the silent network")
        if desk.alerts():
            raise DeskError(f"the second sale on the silent network told the clerk again: {desk.alerts()}")
    if part == "OutsideDatabaseSilent":
        manager.step("the network goes silent; ring 500 on 精肉 and 300 on 食品: the first told once, within "
                     "seconds, that the database did not answer; both sales end", a_silence)

    def silent_a_while_then_speaks():
        # An idle tick tries the link again on the silent network (the
        # relay holds the try's connection); the screen stays the clerk's,
        # and takes the keys again once the try has given up.
        wait_for(lambda: relay.held_connections > state["held before"] or desk.alerts(),
                 "the register to try the link again on the silent network", seconds=REPOST_SECONDS)
        told = desk.caught_up()
        if told:
            raise DeskError(f"a box came up while the network was silent: {told}")
        relay.speak()
        spoke = time.monotonic()
        before = state["posted"]
        wait_for(lambda: names_after(before, ["精肉", "食品"]),
                 lambda: f"the kept sales in PostgreSQL (rows: {sales_rows(server)})", seconds=30)
        took = time.monotonic() - spoke
        if took > 10:
            raise DeskError(f"the kept sales went out {took:.1f} s after the network answered again")
        if desk.alerts():
            raise DeskError(f"the network answering again showed {desk.alerts()}")
    if part == "OutsideDatabaseSilent":
        manager.step("the network stays silent past the register's next try of the link, then answers: the kept "
                     "sales reach the table within seconds, each once, no restart", silent_a_while_then_speaks)
        manager.step("ring 200 on 青果: it posts at once, nothing twice", next_sale_posts_once)

    notes = os.path.join(desk.data_dir, "LocDat", "Outside.jnl")
    notes_mark = os.path.join(desk.data_dir, "LocDat", "Outside.due")

    def the_day_file():
        files = glob.glob(os.path.join(desk.data_dir, "LocDat", "**", "DT*.prf"), recursive=True)
        if len(files) != 1:
            raise DeskError(f"one day's receipt file expected: {files}")
        return files[0]

    def kept_over_a_quit(sales):
        """The server stopped, the sales rung (the first told the link is
        down, the rest told nothing), the program quit as a clerk quits it
        with the server still down."""
        server.stop()
        state["outage from"] = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(time.time() - 2))
        for n, (amount, department, total) in enumerate(sales):
            ring_one(manager, amount, department, total)
            if n == 0:
                desk.wait_alert(LINK_DOWN)
                desk.answer(LINK_DOWN, "OK")
            wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
            if desk.alerts():
                raise DeskError(f"a kept sale told the clerk again: {desk.alerts()}")
        state["outage to"] = wall_clock()
        desk.choose_menu("ファイル(F)", "アプリケーションの終了")
        code = desk.wait_register_gone()
        if code != 0:
            raise DeskError(f"the program ended with code {code}")
        # Nothing in memory any more: the notes alone keep the sales for
        # outside, and the mark beside them how far they were written.
        if not os.path.exists(notes) or not os.path.getsize(notes):
            raise DeskError("the kept sales left no note in LocDat/Outside.jnl")
        if not os.path.exists(notes_mark):
            raise DeskError("the notes left no mark in LocDat/Outside.due")
    if part == "OutsideDatabaseDayFileDamaged":
        manager.step("stop the server; ring 500 on 精肉: told the link is down, the sale kept; quit the program "
                     "with the server still down", lambda: kept_over_a_quit([(500, "精肉", 540)]))
    if part == "OutsideDatabaseNotesLost":
        manager.step("stop the server; ring 500 on 精肉 and 300 on 食品: told once the link is down, both kept; "
                     "quit the program with the server still down: the notes and their mark are on the disk",
                     lambda: kept_over_a_quit([(500, "精肉", 540), (300, "食品", 324)]))

    def damage_the_day_file():
        daily = the_day_file()
        closings = closing_records(daily)
        if len(closings) != 2:
            raise DeskError(f"the day's file should close the posted sale and the kept one: {closings}")
        (_, posted), (at, kept) = closings
        state.update({"day file": daily, "posted receipt": posted, "kept receipt": kept})
        # One byte of the kept sale's closing record turned over, as a
        # failing disk gives it back: byte 40 lies in the record's code field,
        # so the record still reads as the closing record of its receipt and
        # the start's own check of the day's file finds nothing amiss; only
        # the sale as committed is no longer what the file holds.
        with open(daily, "r+b") as out:
            out.seek(at + 40)
            byte = out.read(1)[0]
            out.seek(at + 40)
            out.write(bytes([byte ^ 0xFF]))
        if closing_records(daily) != closings:
            raise DeskError("the damage should leave the closing records where they were")
    if part == "OutsideDatabaseDayFileDamaged":
        manager.step("damage the kept sale's closing record in the day's receipt file", damage_the_day_file)

    def answer_and_sign_on(box):
        """The start's box answered as the clerk answers it, with Enter (its
        OK takes the key); then the sign-on and 登録１, with no box more."""
        desk.answer_with_enter(box)
        sign_on_registration1(manager)
        if desk.alerts():
            raise DeskError(f"a further box after the sign-on: {desk.alerts()}")

    def the_one_box_at_the_start(text, shot):
        """The server and the register started: the start's one box, which
        says text (waited for and shot), and what it says."""
        server.start()
        return desk.start_with_one_box(text, shot)

    def told_at_the_start():
        # The sale went out from its note before the box was shown.
        box, told = the_one_box_at_the_start(SENT_FROM_NOTES,
                                             "the start tells the kept sale went out as it was committed")
        lines = told.split("\n")
        named = [line for line in lines if line.endswith(os.path.basename(state["day file"]))]
        if len(named) != 1 or not os.path.exists(named[0]) or not os.path.samefile(named[0], state["day file"]):
            raise DeskError(f"the box should name the day's file {state['day file']}: {told!r}")
        kept, posted = f"レシート番号 {state['kept receipt']:04d} (", f"レシート番号 {state['posted receipt']:04d} ("
        if SENT_AS_COMMITTED not in told or kept not in told or posted in told:
            raise DeskError(f"the box should name receipt {state['kept receipt']} alone as sent: {told!r}")
        # Sent before the shop is told: in the table once, with the time it
        # was rung.
        rows = sales_rows(server)
        if not names_after(state["posted"], ["精肉"]) or len(rows) != len(state["posted"]) + 1:
            raise DeskError(f"the sales table should hold the kept sale once after {state['posted']}: {rows}")
        if not state["outage from"] <= rows[-1][0] <= state["outage to"]:
            raise DeskError(f"the kept line's time {rows[-1][0]} lies outside the outage "
                            f"{state['outage from']} .. {state['outage to']}")
        log = open(os.path.join(desk.data_dir, "Error.log"), encoding="cp932", errors="replace").read()
        told_in_log = [line for line in log.splitlines() if "no longer hold as they were committed" in line]
        if not told_in_log or os.path.basename(state["day file"]) not in log or kept not in log:
            raise DeskError(f"the error log does not tell of receipt {state['kept receipt']} sent from its note")
        answer_and_sign_on(box)
    if part == "OutsideDatabaseDayFileDamaged":
        manager.step("start the server and the program: one box names the day's file and the receipt sent as it "
                     "was committed; the sale is in the table once; sign on", told_at_the_start)

    def next_sale_after_the_box():
        next_sale_posts_once()
        if os.path.exists(notes) and os.path.getsize(notes):
            raise DeskError("a note still waits in LocDat/Outside.jnl")
        if desk.alerts():
            raise DeskError(f"the next sale showed {desk.alerts()}")
    if part == "OutsideDatabaseDayFileDamaged":
        manager.step("ring 200 on 青果: it posts at once, the kept sale not again", next_sale_after_the_box)

    def lose_the_notes():
        # As a disk that lost the file: its mark beside it stays.
        os.remove(notes)
    if part == "OutsideDatabaseNotesLost":
        manager.step("remove LocDat/Outside.jnl", lose_the_notes)

    def notes_lost_told():
        """The lines of Error.log that tell the notes file lost."""
        log = os.path.join(desk.data_dir, "Error.log")
        if not os.path.exists(log):
            return []
        return [line for line in open(log, encoding="cp932", errors="replace").read().splitlines()
                if "OutsideQueue: the notes file" in line and "the notes past its end are lost" in line]

    def told_of_the_lost_notes():
        box, told = the_one_box_at_the_start(NOTES_LOST, "the start tells the notes of kept sales were lost")
        lines = told.split("\n")
        if lines[0] != NOTES_LOST or LOST_FROM_DAY_FILE not in lines or COMPARE_THE_SALES not in lines:
            raise DeskError(f"the box should tell the notes lost, their sales sent from the day's file, and to "
                            f"compare: {told!r}")
        # The start makes the file again, empty: the line names it as it is
        # on the disk.
        named = [line for line in lines if line.endswith("Outside.jnl")]
        if len(named) != 1 or not (named[0] == notes or os.path.exists(named[0]) and os.path.samefile(named[0], notes)):
            raise DeskError(f"the box should name the notes file {notes}: {told!r}")
        logged = notes_lost_told()
        if len(logged) != 1 or named[0] not in logged[0]:
            raise DeskError(f"Error.log should tell the notes file {named[0]} lost once: {logged}")
        # Answered, the start goes on and posts the lost notes' sales from
        # the day's file: one box more names both.
        ok = desk.wait_node(role="push button", name="OK", root=box)
        wait_for(lambda: desk.has_state(ok, "focused"), "the box's OK to take the keys")
        desk.press("Return")
        sent = desk.wait_alert(SENT_FROM_DAY_FILE)
        desk.screenshot("the start tells the lost notes' sales went out from the day's file")
        told = desk.alerts()
        receipts = [f"レシート番号 {n:04d} (" for _, n in closing_records(the_day_file())[-2:]]
        if len(told) != 1 or "次の 2 件の取引" not in told[0] or not all(r in told[0] for r in receipts):
            raise DeskError(f"one box should name the two sales sent from the day's file {receipts}: {told}")
        answer_and_sign_on(sent)
    if part == "OutsideDatabaseNotesLost":
        manager.step("start the server and the program: one box names the notes file and tells its sales go from "
                     "the day's file, Error.log the same; Enter answers it; the next box names both sales sent from "
                     "the day's file; Enter answers it; sign on", told_of_the_lost_notes)

    def lost_sales_sent_from_the_day_file():
        # The register's day holds the posted sale and both kept ones; the
        # outside table each once, the kept ones from the day's file.
        closings = closing_records(the_day_file())
        if len(closings) != 3:
            raise DeskError(f"the day's file should close the posted sale and both kept ones: {closings}")
        if not names_after(state["posted"], ["精肉", "食品"]) or len(sales_rows(server)) != len(state["posted"]) + 2:
            raise DeskError(f"the kept sales should be in the table once each: {sales_rows(server)}")
        # Sent in order, any sale still waiting would go out with this one.
        next_sale_after_the_box()
        if len(closing_records(the_day_file())) != 4:
            raise DeskError("the day's file should close the next sale after the kept ones")
    if part == "OutsideDatabaseNotesLost":
        manager.step("the kept sales are in the register's day and in the table once each; ring 200 on 青果: it "
                     "posts at once, once, and nothing is told", lost_sales_sent_from_the_day_file)

    def told_once():
        desk.choose_menu("ファイル(F)", "アプリケーションの終了")
        code = desk.wait_register_gone()
        if code != 0:
            raise DeskError(f"the program ended with code {code}")
        desk.start_register()
        # The start's box would stand before the sign-on window.
        wait_for(lambda: desk.alerts() or "責任者選択" in desk.front_title(),
                 lambda: f"the sign-on window (in front: {desk.front_title()!r})")
        if desk.alerts():
            raise DeskError(f"the start told the lost notes again: {desk.alerts()}")
        manager.sign_on("6284")
        manager.expect_front("Varnex - [登録")
        if desk.alerts():
            raise DeskError(f"a box after the sign-on: {desk.alerts()}")
        if len(notes_lost_told()) != 1:
            raise DeskError(f"Error.log told the lost notes again: {notes_lost_told()}")
        if not names_after(state["posted"], ["精肉", "食品", "青果"]) or \
                len(sales_rows(server)) != len(state["posted"]) + 3:
            raise DeskError(f"the sales table after the restart: {sales_rows(server)}")
    if part == "OutsideDatabaseNotesLost":
        manager.step("quit and start again: nothing is told, the table as it was", told_once)

    def a_locked_table():
        before = sales_rows(server)
        # Another program holds the sales table locked for 30 seconds.
        holder = subprocess.Popen(
            [server.psql, "-X", "-q", "-h", "127.0.0.1", "-p", str(server.port), "-U", "postgres", "-d", DATABASE,
             "-c", "BEGIN; LOCK TABLE sales IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(30); COMMIT;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: server.sql("SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                        "WHERE c.relname = 'sales' AND l.mode = 'AccessExclusiveLock' AND l.granted",
                                        DATABASE) == "1", "the other program to hold the sales table locked")
            rung = time.monotonic()
            ring_one(manager, 700, "精肉", 756)
            desk.wait_alert(LINK_BUSY, seconds=BUSY_KEY_SECONDS)
            waited = time.monotonic() - rung
            if waited > BUSY_KEY_SECONDS or holder.poll() is not None:
                raise DeskError(f"the key waited {waited:.1f} s, the lock {'held' if holder.poll() is None else 'gone'}")
            told_alone_then_ended(LINK_BUSY, "the outside database busy")
        finally:
            # The lock goes with the other program's session (its client
            # alone going would leave the server sleeping on for 30 s).
            server.sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                       "WHERE query LIKE '%pg_sleep(30)%' AND pid <> pg_backend_pid()", DATABASE)
            holder.wait()
        rows = wait_for(lambda: (r := sales_rows(server)) and len(r) > len(before) and r,
                        lambda: f"the kept sale in PostgreSQL (rows: {sales_rows(server)})", seconds=REPOST_SECONDS)
        if not names_after(before, ["精肉"]) or len(rows) != len(before) + 1:
            raise DeskError(f"the sales table after the lock: {rows}")
    if part == "OutsideDatabaseLocked":
        manager.step("lock the sales table from another program; ring 700 on 精肉: told it is busy within seconds, "
                     "the sale ends, and reaches the table once the lock goes", a_locked_table)

    def kept_sales_reach_the_table(before, names):
        rows = wait_for(lambda: (r := sales_rows(server)) and len(r) >= len(before) + len(names) and r,
                        lambda: f"the kept sales in PostgreSQL (rows: {sales_rows(server)})", seconds=REPOST_SECONDS)
        if not names_after(before, names) or len(rows) != len(before) + len(names):
            raise DeskError(f"the sales table should hold each kept sale once after {before}: {rows}")
        if desk.alerts():
            raise DeskError(f"the kept sales going out showed {desk.alerts()}")

    def a_slow_network():
        """Every answer of the server comes late: the completing key waits
        the link's bound for all its statements together, not each one's
        delay, and the clerk is told once; the next sale waits on nothing."""
        state["before"] = sales_rows(server)
        relay.delay(SLOW_ANSWER_SECONDS)
        completing_key_told_once(manager, 500, "精肉", 540, LINK_DOWN, SILENT_KEY_SECONDS, "the slow network",
                                 "the slow network message", named=("08S01",))
        pressed = time.monotonic()
        ring_one(manager, 300, "食品", 324)
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        if time.monotonic() - pressed > SILENT_KEY_SECONDS:
            raise DeskError(f"the second sale took {time.monotonic() - pressed:.1f} s on the slow network")
        told = desk.caught_up()
        if told:
            raise DeskError(f"the second sale on the slow network told the clerk again: {told}")
    if part == "OutsideDatabaseSlow":
        manager.step(f"every answer of the server {SLOW_ANSWER_SECONDS} s late; ring 500 on 精肉 and 300 on 食品: "
                     "the first told once, within seconds, that the database did not answer, OK with Enter; "
                     "both sales end", a_slow_network)

    def quick_again():
        relay.delay(0)
        kept_sales_reach_the_table(state["before"], ["精肉", "食品"])
    if part == "OutsideDatabaseSlow":
        manager.step("the network quick again: the kept sales reach the table, each once, no restart", quick_again)
        manager.step("ring 200 on 青果: it posts at once, nothing twice", next_sale_posts_once)

    def a_renamed_table():
        """The outside sales table renamed under the running register: the
        sale is committed here and kept, the clerk told once which table
        is missing; the next sale is told nothing."""
        state["before"] = sales_rows(server)
        server.sql("ALTER TABLE sales RENAME TO sales_aside", DATABASE)
        ring_one(manager, 100, "食品", 108)
        box = desk.wait_alert(TABLE_MISSING)
        desk.screenshot("the sales table missing")
        told = desk.alerts()
        if len(told) != 1 or not told[0].startswith(TABLE_MISSING) or RECORDED_AND_KEPT not in told[0]:
            raise DeskError(f"one box naming the missing table and the sale recorded and kept expected: {told}")
        desk.answer_with_enter(box)
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        ring_one(manager, 300, "食品", 324)
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        told = desk.caught_up()
        if told:
            raise DeskError(f"the second sale told the clerk again: {told}")
    if part == "OutsideDatabaseTableRenamed":
        manager.step("rename the outside table sales; ring 100 and 300 on 食品: told once that sales is missing and "
                     "the sale recorded, OK with Enter; both sales end", a_renamed_table)

    def the_table_back():
        server.sql("ALTER TABLE sales_aside RENAME TO sales", DATABASE)
        kept_sales_reach_the_table(state["before"], ["食品", "食品"])
    if part == "OutsideDatabaseTableRenamed":
        manager.step("name the table sales again: the kept sales reach it, each once, no restart", the_table_back)
        manager.step("ring 200 on 青果: it posts at once, nothing twice", next_sale_posts_once)

    def an_unusable_table(shape):
        """The table of posted sales dropped, or made again in the shape
        given: one sale told once, with the columns the table needs; a
        second sale told no more; once the table is right (the register
        makes a dropped one, the manager puts the other right) both sales
        reach the sales table once."""
        before = sales_rows(server)
        server.sql("DROP TABLE varnex_posted", DATABASE)
        if shape:
            server.sql(shape, DATABASE)
        ring_one(manager, 100, "食品", 108)
        desk.wait_alert(POSTED_TABLE)
        desk.screenshot("the table of posted sales " + ("made again otherwise" if shape else "dropped"))
        told = desk.alerts()
        if len(told) != 1 or NEEDED_COLUMNS not in told[0]:
            raise DeskError(f"one box naming the columns {NEEDED_COLUMNS!r} expected: {told}")
        desk.answer(POSTED_TABLE, "OK")
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        log = os.path.join(desk.data_dir, "Error.log")
        if "varnex_posted" not in open(log, encoding="cp932", errors="replace").read():
            raise DeskError("the error log does not name the outside table")
        names = ["食品"]
        if shape:
            ring_one(manager, 300, "食品", 324)
            wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
            if desk.alerts():
                raise DeskError(f"the second sale told the manager again: {desk.alerts()}")
            names.append("食品")
            server.sql("DROP TABLE varnex_posted", DATABASE)
            # The register, sending its kept sales again meanwhile, may have
            # made the table itself in the moment it was gone.
            server.sql(RIGHT_SHAPE.replace("CREATE TABLE", "CREATE TABLE IF NOT EXISTS", 1), DATABASE)
        rows = wait_for(lambda: (r := sales_rows(server)) and len(r) >= len(before) + len(names) and r,
                        lambda: f"the kept sales in PostgreSQL (rows: {sales_rows(server)})", seconds=REPOST_SECONDS)
        if not names_after(before, names) or len(rows) != len(before) + len(names):
            raise DeskError(f"the sales table after the table was made right: {rows}")
        if server.sql("SELECT COUNT(*) FROM varnex_posted", DATABASE) != str(len(names)):
            raise DeskError("the table of posted sales does not hold each kept sale's row once")
        if desk.alerts():
            raise DeskError(f"the kept sales going out showed {desk.alerts()}")
    if part == "OutsideDatabaseDropped":
        manager.step("drop varnex_posted; ring 100 on 食品: told the table cannot be used and the columns it needs, "
                     "the sale ends, and the register makes the table again and posts the sale once",
                     lambda: an_unusable_table(None))
    if part == "OutsideDatabaseReshaped":
        manager.step("make varnex_posted again with other columns; ring 100 and 300 on 食品: told once the columns "
                     "it needs; made right, both sales reach the table once",
                     lambda: an_unusable_table("CREATE TABLE varnex_posted (posted_at INTEGER)"))

    def another_sale_under_the_next_number():
        """Another writer (a register set up with this one's shop and
        register number) puts its sale's row into varnex_posted under the
        number the next sale takes: the sale ends, committed here and kept,
        and one box names both sales of the number; never posted over the
        other. The other row taken out, the kept sale goes out once."""
        before = sales_rows(server)
        days = glob.glob(os.path.join(desk.data_dir, "LocDat", "**", "DT*.prf"), recursive=True)
        receipt = closing_records(max(days, key=os.path.getmtime))[-1][1] + 1
        shop, saleday = server.rows("SELECT shop, saleday FROM varnex_posted LIMIT 1", DATABASE)[0]
        server.sql(f"INSERT INTO varnex_posted VALUES ('{shop}', {saleday}, 235959, {receipt}, 12345)", DATABASE)
        ring_one(manager, 100, "食品", 108)
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        box = desk.wait_alert(SAME_NUMBER)
        desk.screenshot("another sale holds the number of the sale outside")
        told = desk.alerts()
        both = (f"レシート番号 {receipt:04d}: このレジの取引", "外部データベースの取引 23:59:59")
        if len(told) != 1 or any(words not in told[0] for words in both):
            raise DeskError(f"one box naming both sales of receipt {receipt} expected: {told}")
        desk.answer_with_enter(box)
        if sales_rows(server) != before:
            raise DeskError(f"the sale went out over the other one: {sales_rows(server)}")
        server.sql("DELETE FROM varnex_posted WHERE closing = 12345", DATABASE)
        kept_sales_reach_the_table(before, ["食品"])
    if part == "OutsideDatabaseReshaped":
        manager.step("another writer's row under the next number; ring 100 on 食品: the sale ends and one box names "
                     "both sales of the number, nothing posted over the other; its row taken out, the sale goes out "
                     "once", another_sale_under_the_next_number)


def own_file_rows(desk):
    """The shop's own file: the item names of its sales lines in the order
    they were written, and the count of its rows of posted sales."""
    path = os.path.join(desk.data_dir, "Varnex.sqlite3")
    if not os.path.exists(path):
        return [], 0
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        names = [row[0] for row in db.execute("SELECT itemname FROM sales ORDER BY rowid")]
        posted = db.execute("SELECT COUNT(*) FROM varnex_posted").fetchone()[0]
    return names, posted


def fill_disk(folder):
    """Every byte the data folder's disk has left, into a file of its own."""
    path = os.path.join(folder, "filler")
    with open(path, "wb", buffering=0) as out:
        block = bytes(65536)
        while True:
            try:
                out.write(block)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
                break
        # What a block too big left.
        while True:
            try:
                out.write(bytes(512))
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
                break
    return path


def full_disk_day(manager):
    desk = manager.desk
    state = {}

    manager.step("sign on with the master code, F7: 登録１", lambda: sign_on_registration1(manager))

    def a_sale_posts():
        ring_one(manager, 1000, "青果", 1080)
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        wait_for(lambda: own_file_rows(desk) == (["青果"], 1),
                 lambda: f"the sale's line in Varnex.sqlite3 ({own_file_rows(desk)})")
        if desk.alerts():
            raise DeskError(f"the sale showed {desk.alerts()}")
    manager.step("ring 1000 on 青果: its line is in the shop's own Varnex.sqlite3", a_sale_posts)

    def the_disk_fills():
        desk.type("500")
        manager.press_key_text(manager.keyboard_key_of("精肉"))
        manager.expect_totals(1, 540)
        state["filler"] = fill_disk(desk.data_dir)
        desk.screenshot("a sale open, the disk full")
        desk.press("Return")
        desk.wait_alert(LINK_UNWRITABLE)
        desk.screenshot("the clerk told the sale is kept")
        alerts = desk.alerts()
        if len(alerts) != 1 or KEPT_HERE not in alerts[0]:
            raise DeskError(f"one message saying the sale is kept here expected: {alerts}")
        desk.answer(LINK_UNWRITABLE, "OK")
        # The receipt, in the data folder on the same full disk, cannot be
        # written either: the clerk is told that once too, the sale kept.
        desk.wait_alert(RECEIPT_NOT_MADE)
        desk.screenshot("the clerk told the receipt was not made")
        alerts = desk.alerts()
        if len(alerts) != 1 or "レシート 00002" not in alerts[0] or "売上は記録されています" not in alerts[0]:
            raise DeskError(f"one message saying receipt 00002 was not made expected: {alerts}")
        desk.answer(RECEIPT_NOT_MADE, "OK")
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        # Told once each: no further box behind them.
        told = desk.caught_up()
        if told:
            raise DeskError(f"a further message: {told}")
    manager.step("ring 500 on 精肉, fill the disk, Enter: told once the sale is kept on the register and once that "
                 "its receipt was not made; the sale ends", the_disk_fills)

    def space_back_next_sale():
        os.remove(state["filler"])
        ring_one(manager, 300, "食品", 324)
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        if desk.alerts():
            raise DeskError(f"the next sale showed {desk.alerts()}")
        # The register tries the file again on its own.
        wait_for(lambda: own_file_rows(desk) == (["青果", "精肉", "食品"], 3),
                 lambda: f"each sale once in Varnex.sqlite3 ({own_file_rows(desk)})", seconds=REPOST_SECONDS)
        desk.screenshot("the next sale after the space came back")
        if desk.alerts():
            raise DeskError(f"the link coming back showed {desk.alerts()}")
    manager.step("space back; ring 300 on 食品: every sale reaches Varnex.sqlite3 once, with its row of posted sales",
                 space_back_next_sale)

    def once_after_the_next_sale():
        # Nothing goes out twice on later tries of the link: whatever the
        # link still had to do goes out before the next sale does.
        ring_one(manager, 200, "青果", 216)
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
        wait_for(lambda: len(own_file_rows(desk)[0]) >= 4,
                 lambda: f"the next sale's line in Varnex.sqlite3 ({own_file_rows(desk)})")
        if own_file_rows(desk) != (["青果", "精肉", "食品", "青果"], 4):
            raise DeskError(f"Varnex.sqlite3 after the next sale: {own_file_rows(desk)}")
        if desk.alerts():
            raise DeskError(f"the next sale showed {desk.alerts()}")
    manager.step("ring 200 on 青果: it reaches Varnex.sqlite3 once, every sale before it still once",
                 once_after_the_next_sale)


@contextlib.contextmanager
def sqlite_desk():
    """A desk with the demo shop, the SQLite ODBC driver registered for its
    register alone."""
    os.makedirs(OUTPUT, exist_ok=True)
    with Desk(PROGRAM, MKDEMO, PROJECT, OUTPUT) as desk:
        folder = os.path.join(desk.home, "odbc")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "odbcinst.ini"), "w") as out:
            out.write(f"[SQLite3]\nDriver={sqlite_driver()}\n")
        open(os.path.join(folder, "odbc.ini"), "w").close()
        desk.env["ODBCSYSINI"] = folder
        desk.env["ODBCINI"] = os.path.join(folder, "odbc.ini")
        desk.make_demo_shop()
        yield desk


# Folder names of the shop's own, in Japanese (the system's bytes: UTF-8):
# the user's data folders move under the first; the shop's data folder,
# which the machine profile's Target names, is the second, whose last byte
# (97 of "店", E5 BA 97) would open a double-byte character of code page 932
# with the '\' the project joins after it.
JAPANESE_FOLDER = "山田商店 データ"
SHOP_FOLDER = "山田商店"


def japanese_folder_main():
    """The demo shop in a data folder whose path holds Japanese: the
    register links to its own SQLite file there at the start, and a sale
    reaches the file's sales table without a word to the clerk."""
    if not sqlite_driver():
        print("skipped: the SQLite ODBC driver is not installed")
        return SKIPPED
    with sqlite_desk() as desk:
        # The user's data folders move under a Japanese name, the shop with them.
        data_home = os.path.join(desk.home, JAPANESE_FOLDER)
        shutil.move(desk.env["XDG_DATA_HOME"], data_home)
        desk.env["XDG_DATA_HOME"] = data_home
        shop = os.path.join(data_home, SHOP_FOLDER)
        shutil.move(os.path.join(data_home, "ZEMTA", "Varnex"), shop)
        desk.data_dir = shop
        with open(os.path.join(desk.env["VARNEX_MACHINE_CONFIG"], "varnex.ini"), "a", encoding="utf-8") as profile:
            profile.write(f"[SOFTWARE\\ZEMTA\\Varnex]\nTarget={shop}\n")
        desk.start_register()
        manager = Manager(desk)

        def sign_on():
            manager.sign_on("6284")
            manager.expect_front("Varnex - [登録")
            told = desk.caught_up()
            if told:
                raise DeskError(f"the start said {told}")

        def a_sale_posts():
            ring_one(manager, 1000, "青果", 1080)
            wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
            wait_for(lambda: own_file_rows(desk) == (["青果"], 1),
                     lambda: f"the sale's line in Varnex.sqlite3 ({own_file_rows(desk)})", seconds=20)
            desk.screenshot("a sale in the shop of a Japanese-named folder, posted to its own file")
            if desk.alerts():
                raise DeskError(f"the sale showed {desk.alerts()}")

        def day():
            manager.step(f"start on the data folder {JAPANESE_FOLDER}/{SHOP_FOLDER}, sign on: nothing is said", sign_on)
            manager.step("ring 1000 on 青果 and pay: its line is in the shop's own Varnex.sqlite3 there",
                         a_sale_posts)
        return day_outcome(day)


@contextlib.contextmanager
def file_held_by_another_program(path):
    """Another program (a report, a backup) holds the SQLite file's write
    lock for the block."""
    holder = subprocess.Popen(
        [sys.executable, "-c", "import sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
         "db.execute('BEGIN EXCLUSIVE')\nprint('held', flush=True)\nsys.stdin.read()\ndb.execute('ROLLBACK')\n",
         path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if holder.stdout.readline().strip() != "held":
            raise DeskError(f"the other program did not take {path}")
        yield
    finally:
        holder.stdin.close()
        holder.wait()


def own_file_locked_main():
    """The shop's own SQLite file locked by another program while the
    register sells: the completing key is told within the link's bound that
    the database is busy, once; the sale is kept and goes out once the lock
    goes, and the next sale goes out once."""
    if not sqlite_driver():
        print("skipped: the SQLite ODBC driver is not installed")
        return SKIPPED
    with sqlite_desk() as desk:
        desk.start_register()
        manager = Manager(desk)

        def posted(names):
            ring_one(manager, *names[-1][1])
            wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
            expected = [name for name, _ in names]
            wait_for(lambda: len(own_file_rows(desk)[0]) >= len(expected),
                     lambda: f"the sale's line in Varnex.sqlite3 ({own_file_rows(desk)})")
            if own_file_rows(desk) != (expected, len(expected)):
                raise DeskError(f"Varnex.sqlite3 should hold each sale once: {own_file_rows(desk)}")
            if desk.alerts():
                raise DeskError(f"the sale showed {desk.alerts()}")

        def locked():
            with file_held_by_another_program(os.path.join(desk.data_dir, "Varnex.sqlite3")):
                completing_key_told_once(manager, 700, "精肉", 756, LINK_BUSY, BUSY_FILE_KEY_SECONDS,
                                         "the locked file", "the shop's own file busy")
                if own_file_rows(desk)[0] != ["青果"]:
                    raise DeskError(f"the locked file took the sale: {own_file_rows(desk)}")
            wait_for(lambda: len(own_file_rows(desk)[0]) >= 2,
                     lambda: f"the kept sale in Varnex.sqlite3 ({own_file_rows(desk)})", seconds=REPOST_SECONDS)
            if own_file_rows(desk) != (["青果", "精肉"], 2):
                raise DeskError(f"Varnex.sqlite3 should hold each sale once: {own_file_rows(desk)}")
            if desk.alerts():
                raise DeskError(f"the lock going showed {desk.alerts()}")

        def day():
            manager.step("sign on with the master code, F7: 登録１", lambda: sign_on_registration1(manager))
            manager.step("ring 1000 on 青果: its line is in the shop's own Varnex.sqlite3",
                         lambda: posted([("青果", (1000, "青果", 1080))]))
            manager.step("another program locks Varnex.sqlite3; ring 700 on 精肉: told within seconds that the "
                         "database is busy, OK with Enter, the sale ends; the lock goes: the sale reaches the file "
                         "once", locked)
            manager.step("ring 200 on 青果: it reaches Varnex.sqlite3 once, nothing twice",
                         lambda: posted([("青果", None), ("精肉", None), ("青果", (200, "青果", 216))]))
        return day_outcome(day)


def full_disk_main():
    """The data folder moved onto a tmpfs of its own (the test runs as
    root), the SQLite driver registered; the mount goes with the test."""
    if not sqlite_driver():
        print("skipped: the SQLite ODBC driver is not installed")
        return SKIPPED
    with sqlite_desk() as desk:
        aside = desk.data_dir + ".aside"
        shutil.move(desk.data_dir, aside)
        os.makedirs(desk.data_dir)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={DISK_SIZE}", "tmpfs", desk.data_dir]).returncode == 0
        if not mounted:
            print("skipped: no tmpfs can be mounted here (not root)")
            return SKIPPED
        try:
            for name in os.listdir(aside):
                source = os.path.join(aside, name)
                if os.path.isdir(source):
                    shutil.copytree(source, os.path.join(desk.data_dir, name))
                else:
                    shutil.copy2(source, desk.data_dir)
            desk.start_register()
            return day_outcome(lambda: full_disk_day(Manager(desk)))
        finally:
            desk.kill_register()
            subprocess.run(["umount", "-l", desk.data_dir])


def server_part_main(part):
    """A part on a shop and a PostgreSQL server of its own."""
    if not postgres_driver() or not sqlite_driver():
        print("skipped: the PostgreSQL or SQLite ODBC driver is not installed")
        return SKIPPED
    os.makedirs(OUTPUT, exist_ok=True)
    part_time("begun, its modules loaded")
    try:
        # The outside tables come with the server's cluster; the server
        # starts while the desk comes up.
        server = PostgresPeer(OUTPUT, databases={DATABASE: OUTSIDE_TABLES}, wait=False)
        part_time("PostgreSQL starting")
    except PostgresMissing as missing:
        print(f"skipped: {missing}")
        return SKIPPED
    relay = SilentRelay(server.port) if part in ("OutsideDatabaseSilent", "OutsideDatabaseSlow") else None
    with server, Desk(PROGRAM, MKDEMO, PROJECT, OUTPUT) as desk, contextlib.ExitStack() as relays:
        if relay:
            relays.enter_context(relay)
        part_time("the desk up")
        server.wait_started()
        part_time("PostgreSQL up with the outside tables")
        write_odbc_files(desk, server, relay.port if relay else None)
        # The test reads the clock in the register's zone.
        os.environ["TZ"] = desk.env["TZ"]
        time.tzset()
        desk.make_demo_shop()
        if part != "OutsideDatabase":
            program_the_link(desk)
        part_time("the demo shop made" + (", its link programmed" if part != "OutsideDatabase" else ""))
        desk.start_register()
        outcome = day_outcome(lambda: outside_day(LinkManager(desk), server, part, relay))
        part_time("the day done")
    part_time("the desk and the server closed")
    return outcome


def main(argv):
    part = argv[1] if len(argv) > 1 else PARTS[0]
    own_file_parts = {"OutsideDatabaseFull": full_disk_main, "OutsideDatabaseJapaneseFolder": japanese_folder_main,
                      "OutsideDatabaseOwnFileLocked": own_file_locked_main}
    if part not in PARTS and part not in own_file_parts:
        raise SystemExit(f"unknown part {part}")
    outcome = own_file_parts[part]() if part in own_file_parts else server_part_main(part)
    if outcome == 0:
        print("passed")
    return outcome


if __name__ == "__main__":
    sys.exit(main(sys.argv))
