#!/usr/bin/env python3
"""A manager's day on the real register, driven as a manager drives it.

The shop's manager signs on with the master code and works through what a
manager does besides selling: the sale list and the outside database after a
sale, the readings and the day's settlement, the clerk, department and PLU
files, the function-key layout, a backup and two restores, and quitting.
Every step is keys typed and touches made by X input at places read from the
screen; the test reads back what the manager sees (the window in front, the
message boxes, the lists and the record bar) and, for the outside database,
the shop's SQLite file.

    manager_day.py Settle | SettleReportNotMade | SettleWaitsForSale | Clerks | Files | Settings | Csv | CsvWhileEditing | CsvEmpty |
        CsvLong | CsvFullDisk | GroupLink | Backup | Restore | RestoreOpenScreens | Restart
        (each chapter on a shop of its own)
"""

import datetime
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback

from clerk_desk import Desk, DeskError, wait_for
from clerk_day import (MKDEMO, OUTPUT, PROGRAM, PROJECT, SKIPPED, Clerk, figure, pdf_texts, read_daily_files,
                       sale_ended)

PIN_REFUSED = "暗証番号 '0000' と '6284' は、使用することができません"
NEEDS_NAME = "責任者には、名前と担当者番号が必要です"
UNSAVED = "変更が失われます"  # closing or moving away from an unsaved change
TAX_RATE_REFUSED = "標準税率：0 から 65535 までの整数を入力してください。"
GROUP_LINK_REFUSED = "グループリンク：グループ番号 3 のグループがありません。"
GROUP_LINK_IMPORTED = "2行目のグループリンク：グループ番号 3 のグループがありません"
IMAGE_FOLDER = "インポートするイメージファイルの場所を選択して下さい"
# The demo shop's receipt note; its mark stands beside reduced-rate amounts.
REDUCED_RATE_NOTE = "*印は軽減税率対象商品です"


class Manager(Clerk):
    """The clerk's hands and eyes, with the manager's screens."""

    def open_from_menu(self, menu_key, item, title):
        """A mode key (F4 設定, F9 点検, F10 精算), then an item of its menu."""
        self.desk.press(menu_key)
        self.expect_front("メニュー]")
        self.desk.type(item)
        self.desk.press("Return")
        return self.expect_front(f"Varnex - [{title}]")

    def menu_command(self, menu_letter, item_letter):
        """A command of the menu bar by its keys (Alt+F, then X)."""
        self.desk.press(menu_letter.lower(), modifiers=["Alt_L"])
        self.desk.wait_popup_menu()
        self.desk.press(item_letter.lower())

    def mode_frame(self, title):
        """The frame of a mode inside the main window, by its title."""
        area = self.desk.lasting_node("layered pane")
        return self.desk.wait_node(role="frame", name=title, root=area)

    def rows_of(self, title):
        """The rows of the list in a mode's frame, each cell's text stripped."""
        table = self.desk.wait_node(role="tree", root=self.mode_frame(title))
        return [[cell.strip() for cell in row] for row in self.desk.table_rows(table)]

    def row_named(self, title, name):
        return next((row for row in self.rows_of(title) if row and row[0] == name), None)

    # -- the record bar of a programming file ----------------------------------

    def record_bar(self):
        return self.desk.wait_node(role="label", name="ﾚｺｰﾄﾞ:").parent

    def record_number(self):
        """What the record bar's number box shows."""
        return self.desk.value_text(self.desk.wait_node(role="text", root=self.record_bar()))

    def record_count(self):
        """The records the bar counts ("/ 6" gives 6)."""
        label = next(n for n in self.desk.find(role="label", root=self.record_bar()) if n.name.startswith("/"))
        return figure(label.name)

    def record_button(self, what):
        """A button of the record bar: "Top" (|◀), "Append" (▶*)..."""
        def found():
            return next((n for n in self.desk.find(role="push button", root=self.record_bar())
                         if n.description == what), None)
        self.desk.click_node(wait_for(found, f"the record bar's button {what}"))

    def go_to_record(self, what, number):
        """Moves by a record bar button to the record numbered number,
        giving up an unsaved change on the way."""
        self.record_button(what)
        wait_for(lambda: self.record_number() == str(number) or any(UNSAVED in t for t in self.desk.alerts()),
                 f"record {number} (the bar shows {self.record_number()!r})")
        if self.record_number() != str(number):
            self.desk.answer(UNSAVED, "OK")
            wait_for(lambda: self.record_number() == str(number),
                     f"record {number} (the bar shows {self.record_number()!r})")

    def bar_enabled(self, caption):
        node = self.desk.wait_node(role="push button", name=caption)
        return node.getState().contains(self.desk.atspi.STATE_ENABLED)

    def save_record(self):
        """F1 (登録) once the form has a change to save."""
        wait_for(lambda: self.bar_enabled("F1: 登録"), "F1: 登録 to be enabled by the change")
        self.desk.press("F1")

    def close_file(self):
        """F10 (終了) back to the set-up menu, giving up an unsaved change."""
        self.desk.press("F10")
        wait_for(lambda: "設定メニュー" in self.front_title() or any(UNSAVED in t for t in self.desk.alerts()),
                 f"the file to close (front: {self.front_title()!r})")
        if "設定メニュー" not in self.front_title():
            self.desk.answer(UNSAVED, "OK")
        self.expect_front("Varnex - [設定メニュー]")

    # -- the fields of a programming file's form -------------------------------

    def field(self, title, caption):
        """A field of the form in front, by the caption written before it."""
        return self.desk.wait_node(role="label", name=caption, root=self.mode_frame(title))

    def expect_whole(self, title, caption, value):
        """The field shows value, every character of it drawn inside the
        field's frame, clear of the frame's lines: nothing is cut."""
        desk = self.desk
        node = self.field(title, caption)
        wait_for(lambda: desk.value_text(node).strip() == value,
                 lambda: f"{caption} to show {value!r} (it shows {desk.value_text(node)!r})")
        if not desk.showing(node):
            raise DeskError(f"{caption} is not on the screen")
        left, top, width, height = desk.extents(node)
        text = node.queryText()
        for i in range(text.characterCount):
            x, y, w, h = text.getCharacterExtents(i, desk.atspi.DESKTOP_COORDS)
            # The frame's lines are two pixels deep.
            if w <= 0 or x < left + 2 or x + w > left + width - 2 or y < top or y + h > top + height:
                raise DeskError(f"{caption}: the character {value[i]!r} of {value!r} at {(x, y, w, h)} "
                                f"is cut by the field's frame {(left, top, width, height)}")

    def typed_value_refused(self, title, caption, typed, refusal, kept):
        """F2 (入力), the field's value typed over, Return: the refusal is the
        one box, and once it is answered the field still shows kept."""
        desk = self.desk
        wait_for(lambda: self.bar_enabled("F2: 入力"), f"F2: 入力 on {title}")
        desk.press("F2")
        desk.click_node(self.field(title, caption))
        desk.press(*["BackSpace"] * 6)
        desk.type(typed)
        desk.press("Return")
        self.no_box_but(refusal)
        desk.answer(refusal, "OK")
        self.expect_whole(title, caption, kept)

    def no_box_but(self, text_part):
        """The one message box on screen says text_part: nothing else came up
        before it (a library error would stand in front of it)."""
        self.desk.wait_alert(text_part)
        boxes = self.desk.alerts()
        if len(boxes) != 1:
            raise DeskError(f"message boxes beside {text_part!r}: {boxes}")
        self.desk.screenshot(f"box {text_part[:24]}")


def ring(manager, amount, department, total, wait=True):
    """One cash sale of one department item on the registration screen in
    front: amount on department's key, then the completing key (Enter);
    with wait, until the sale has ended."""
    desk = manager.desk
    desk.type(str(amount))
    manager.press_key_text(manager.keyboard_key_of(department))
    manager.expect_totals(1, total)
    desk.press("Return")
    if wait:
        wait_for(lambda: sale_ended(manager), f"the sale to end (totals: {manager.totals()})")


# The manager's first run, in chapters that each run on their own.
CHAPTERS = ("Settle", "SettleReportNotMade", "SettleWaitsForSale", "Clerks", "Files", "Settings", "Csv", "CsvWhileEditing", "CsvEmpty",
            "CsvLong", "CsvFullDisk", "GroupLink", "Backup", "Restore", "RestoreOpenScreens", "Restart")
SIGN_ON = "sign on with the master code, ticking that the register keeps the manager on"


def fill_the_disk(leave=0):
    """The data folder's disk (a tmpfs of its own, see main) filled to
    leave bytes free."""
    import errno
    folder = os.environ["VARNEX_SMALL_DISK"]
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        for size in (1 << 20, 4096):
            try:
                while os.statvfs(folder).f_bavail * os.statvfs(folder).f_frsize >= leave + size:
                    f.write(b"\0" * size)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise


def free_the_disk():
    os.remove(os.path.join(os.environ["VARNEX_SMALL_DISK"], "filler"))


def first_run(manager, chapter):
    """The chapter of the manager's first run named chapter: each chapter
    starts on a new shop, signed on."""
    desk = manager.desk
    current = [None]

    def step(name, action):
        if current[0] == chapter:
            manager.step(name, action)

    def begin(name, in_registration=False, in_set_up=False):
        """The chapter name starts here; run on its own, it signs on first,
        then goes to 登録１ or to the set-up menu where its first step starts."""
        current[0] = name
        if name == chapter and name != CHAPTERS[0]:
            manager.step(SIGN_ON, sign_on)
            if in_registration:
                manager.step("choose 登録１ with F7", lambda: (desk.press("F7"), manager.expect_screen("登録１")))
            if in_set_up:
                manager.step("F4: the set-up menu", lambda: (desk.press("F4"),
                                                              manager.expect_front("Varnex - [設定メニュー]")))

    def sign_on():
        manager.expect_front("責任者選択")
        # Set-up work takes a while: the manager stays signed on.
        desk.touch(None, role="check box", name_part="席を外すときは")
        desk.answer("自動責任者選択を解除しますか", "はい")
        box = desk.wait_node(role="check box", name_part="席を外すときは")
        wait_for(lambda: box.getState().contains(desk.atspi.STATE_CHECKED), "the box to be ticked")
        manager.sign_on("6284")
        manager.expect_front("Varnex - [登録")
    begin("Settle")
    step(SIGN_ON, sign_on)

    def sale_list_whole():
        desk.press("F7")
        manager.expect_screen("登録１")
        ring(manager, 1000, "青果", 1080)
        frame = manager.mode_frame("登録１")
        table = desk.wait_node(role="tree", root=frame)
        left, _, width, _ = desk.extents(table)
        headers = desk.find(role="table column header", root=table)
        titles = ["".join(h.name.split()) for h in headers]
        if titles != ["商品名", "個数", "単価", "金額"]:
            raise DeskError(f"the sale list's columns are {titles}")
        for header in headers:
            h_left, _, h_width, _ = desk.extents(header)
            if h_left < left or h_left + h_width > left + width:
                raise DeskError(f"the column {header.name.strip()} lies outside the list "
                                f"({h_left}..{h_left + h_width} beside {left}..{left + width})")
        manager.expect_row("青果", 1, 1000, 1000)
    step("ring 1000 on 青果 in 登録１: every column of the sale list in view", sale_list_whole)

    def in_outside_database():
        path = os.path.join(desk.data_dir, "Varnex.sqlite3")

        def posted():
            # The columns are the link's: a row that names 青果 and 1,000.
            with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
                rows = db.execute("SELECT * FROM sales").fetchall()
            return [row for row in rows if "青果" in row and 1000 in row]
        wait_for(lambda: os.path.exists(path) and len(posted()) == 1, "the sale's line in Varnex.sqlite3")
    step("the sale's line is in the shop's own database, Varnex.sqlite3", in_outside_database)

    def x_reading_closes_to_its_menu():
        manager.open_from_menu("F9", "1", "部門点検")
        wait_for(lambda: (row := manager.row_named("部門点検", "青果")) and figure(row[2]) == 1000,
                 f"青果 1,000 on the X reading (rows: {manager.rows_of('部門点検')})")
        desk.press("F10")
        manager.expect_front("Varnex - [点検メニュー]")
        if desk.find(role="frame", name="精算メニュー"):
            raise DeskError("F10 on the X reading opened 精算メニュー")
    step("X 部門 shows the sale; F10 (閉じる) goes back to 点検", x_reading_closes_to_its_menu)

    def settle_the_day():
        manager.open_from_menu("F10", "8", "精算")
        manager.expect_front("Varnex - [精算]")
        # The drawer holds the sale's 1,080: one 1,000 note, a 50 and three 10s.
        wait_for(lambda: manager.row_named("精算", "１０，０００円"), "the cash count's rows")
        for count in ("", "", "", "1", "", "", "1", "3", "", "", ""):
            desk.type(count)
            desk.press("Down")
        desk.answer("差引残高はありません", "はい")
        desk.answer("今日も一日お疲れ様でした", "キャンセル")
        desk.press("F10")
        manager.expect_front("Varnex - [精算メニュー]")
        desk.press("F9")
        manager.expect_front("Varnex - [点検メニュー]")
        desk.type("1")
        desk.press("Return")
        manager.expect_front("Varnex - [部門点検]")
        wait_for(lambda: (row := manager.row_named("部門点検", "売上額")) and figure(row[2]) == 0
                 and not manager.row_named("部門点検", "青果"),
                 f"the X reading after the settlement to show nothing sold (rows: {manager.rows_of('部門点検')})")
        desk.press("F10")
        manager.expect_front("Varnex - [点検メニュー]")
    step("精算 全ファイル with the cash count; X 部門 asked again shows zero", settle_the_day)

    begin("SettleReportNotMade", in_registration=True)
    receipts = os.path.join(desk.data_dir, "receipts")
    settled = {}

    def sale_then_folder_unusable():
        ring(manager, 1000, "青果", 1080)
        shutil.rmtree(receipts, ignore_errors=True)
        with open(receipts, "w") as out:
            out.write("not a folder\n")
    step("ring 1000 on 青果; the receipts folder made unusable: a file in its place", sale_then_folder_unusable)

    def settle_without_report():
        manager.open_from_menu("F10", "8", "精算")
        wait_for(lambda: manager.row_named("精算", "１０，０００円"), "the cash count's rows")
        for count in ("", "", "", "1", "", "", "1", "3", "", "", ""):
            desk.type(count)
            desk.press("Down")
        desk.answer("差引残高はありません", "はい")
        desk.wait_alert("を作成できませんでした")
        text = desk.alerts()[-1]
        match = re.search(r"精算レポート (\d{5}) を作成できませんでした", text)
        for said in ("レシートフォルダ", "を使用できません", "精算は記録されています"):
            if not match or said not in text:
                raise DeskError(f"the box does not say which report, why, and that the settlement stands:\n{text}")
        settled["number"] = match.group(1)
        desk.screenshot("the box: the settlement's report not made, the settlement recorded")
        desk.answer("を作成できませんでした", "OK")
        manager.expect_front("Varnex - [精算]")
        if desk.alerts():
            raise DeskError(f"with its report missing the settlement asked {desk.alerts()}")
        modes = [mode for day_of in read_daily_files(desk.data_dir) for mode, _, _, _ in day_of]
        if modes[-1] != 192:
            raise DeskError(f"the settlement is not the daily file's last transaction: {modes}")
        if not os.path.isfile(receipts):
            raise DeskError("the file standing for the receipts folder was touched")
    step("精算 with the cash count: a box says which report was not made, why, and that the settlement is "
         "recorded; the settlement stays in front", settle_without_report)

    def report_made_by_print():
        os.remove(receipts)
        desk.press("F9")
        desk.wait_alert("今日も一日お疲れ様でした")
        made = pdf_texts(receipts)
        names = [os.path.basename(path) for path, _ in made]
        own = [i for i, name in enumerate(names)
               if re.fullmatch(r"receipt-\d{8}-" + settled["number"] + r"-\d{4}\.pdf", name)]
        if len(own) != 1 or "青果" not in made[own[0]][1] or "1,080" not in made[own[0]][1]:
            raise DeskError(f"印刷 should make the settlement's report itself: {names}")
        desk.screenshot("the report made by 印刷, then the day's end asked")
        subprocess.run(["pdftoppm", "-png", "-r", "100", "-f", "1", "-singlefile", made[own[0]][0],
                        os.path.join(desk.output_dir, f"{desk.shot_number + 1:02d}-the_report_made_by_印刷")],
                       check=True)
        desk.shot_number += 1
        desk.answer("今日も一日お疲れ様でした", "キャンセル")
        manager.expect_front("Varnex - [精算]")
    step("the folder back, 印刷 (F9) makes the settlement's report and asks for the day's end",
         report_made_by_print)

    begin("SettleWaitsForSale")
    waits = "登録２の取引が終わっていません\nF8で登録２に戻って、取引を終えてから精算して下さい"

    def sale_left_open_on_registration2():
        desk.press("F8")
        manager.expect_screen("登録２")
        desk.type("100")
        manager.press_key_text(manager.keyboard_key_of("青果"))
        manager.expect_totals(1, 108)
        desk.press("F12")
        manager.expect_screen("登録１")
        # 登録１'s own pane: its empty list, none of 登録２'s sale.
        manager.expect_totals(0, 0)
    step("ring 100 on 青果 in 登録２ and leave the sale open; F12 goes to 登録１, whose pane shows 0 items, 0 yen",
         sale_left_open_on_registration2)

    def settlement_refused(how):
        def refused():
            how()
            desk.wait_alert("の取引が終わっていません")
            if desk.alerts() != [waits]:
                raise DeskError(f"the settlement should wait, naming 登録２: {desk.alerts()}")
            desk.screenshot("the settlement waits for the sale open in 登録２")
            desk.answer("の取引が終わっていません", "OK")
            manager.expect_front("Varnex - [登録１]")
            if desk.find(role="frame", name="精算メニュー"):
                raise DeskError("精算メニュー opened while a sale is open in 登録２")
        return refused
    step("F10 in 登録１: a box names 登録２, whose sale is open, and 精算メニュー stays shut",
         settlement_refused(lambda: desk.press("F10")))
    step("the bar's F10: 精算 and モード → 精算: the same box",
         settlement_refused(lambda: (desk.touch(None, name_part="F10: 精算"),
                                     desk.wait_alert("の取引が終わっていません"),
                                     desk.answer("の取引が終わっていません", "OK"),
                                     desk.choose_menu("モード(M)", "精算"))))

    def paid_then_settled():
        desk.press("F8")
        manager.expect_screen("登録２")
        desk.press("Return")
        wait_for(lambda: sale_ended(manager), f"the sale to end (totals: {manager.totals()})")
        manager.open_from_menu("F10", "8", "精算")
        wait_for(lambda: manager.row_named("精算", "１０，０００円"), "the cash count's rows")
        # Nothing counted where the drawer should hold the sale's 108: the
        # drawer is short, and says so with its minus sign and no yen sign,
        # as the receipts print a negative amount.
        for _ in range(11):
            desk.press("Down")
        desk.wait_alert("差引残高が")
        question = desk.alerts()
        if question != ["差引残高が -108 あります\n\n現金収支入力を完了してもよろしいですか?"]:
            raise DeskError(f"the settlement's question on a short drawer reads {question}")
        desk.screenshot("the settlement's question with a short drawer")
        desk.answer("差引残高が", "いいえ")
        # Seven 10,000-yen notes: 69,892 over.
        for count in ("7", "", "", "", "", "", "", "", "", "", ""):
            desk.type(count)
            desk.press("Down")
        desk.wait_alert("差引残高が")
        # The question as the accessibility bus reads it: the amount with the
        # yen sign the screen shows.
        question = desk.alerts()
        if question != ["差引残高が ¥69,892 あります\n\n現金収支入力を完了してもよろしいですか?"]:
            raise DeskError(f"the settlement's question reads {question}")
        desk.screenshot("the settlement's question with its balance")
        desk.answer("差引残高が", "はい")
        desk.answer("今日も一日お疲れ様でした", "キャンセル")
        modes = [mode for day_of in read_daily_files(desk.data_dir) for mode, _, _, _ in day_of]
        if modes[-2:] != [194, 192]:
            raise DeskError(f"the sale should stand before the settlement in the day's file: {modes}")
    step("F8, pay the sale; F10 → 8 精算: nothing counted reads 「-108」 short, 69,892 over reads 「¥69,892」, and "
         "the settlement follows the sale", paid_then_settled)

    begin("Clerks")
    state = {}

    def blank_manager_refused():
        manager.open_from_menu("F4", "6", "担当者")
        state["clerks"] = manager.record_count()
        # The file opens on a new record after the last one.
        manager.go_to_record("Top", 1)
        manager.go_to_record("Append", state["clerks"] + 1)
        wait_for(lambda: manager.bar_enabled("F2: 入力"), "F2: 入力 on the new record")
        desk.press("F2")
        # F1 saves nothing untouched.
        if manager.bar_enabled("F1: 登録"):
            raise DeskError("F1 is offered on an untouched new record")
        # A name typed and taken back: every field empty again, but changed.
        desk.type("x")
        desk.press("BackSpace")
        manager.save_record()
        manager.no_box_but(NEEDS_NAME)
        desk.answer(NEEDS_NAME, "OK")
        if manager.record_count() != state["clerks"]:
            raise DeskError(f"a blank manager was stored: {manager.record_count()} records")
    step("担当者: a blank manager record is refused with " + NEEDS_NAME, blank_manager_refused)

    def new_manager_with_pin():
        # Still on the new record, its name field in edit.
        desk.type("TANAKA")
        desk.press("Return", "Return")  # on past the print name
        desk.type("5")
        desk.press("Return")
        desk.type("1357")
        desk.press("Return")
        manager.save_record()
        wait_for(lambda: manager.record_count() == state["clerks"] + 1,
                 f"the new manager stored (records: {manager.record_count()}, boxes: {desk.alerts()})")
        if desk.alerts():
            raise DeskError(f"saving a manager showed {desk.alerts()}")
    step("担当者: a new manager TANAKA, number 5, PIN 1357 is stored", new_manager_with_pin)

    def pins_refused():
        for pin in ("0000", "6284"):
            # The file opened afresh for each PIN: a refused cell leaves its
            # edit open, and the caret where the next key would find it.
            manager.close_file()
            manager.open_from_menu("F4", "6", "担当者")
            manager.go_to_record("Top", 1)
            manager.go_to_record("Bottom", state["clerks"] + 1)  # TANAKA
            desk.press("F2")
            desk.press("Return", "Return", "Return")  # 名前, 印刷名, 担当者番号 to 暗証番号
            desk.press(*["BackSpace"] * 4)  # 1357 out
            desk.type(pin)
            desk.press("Return")
            # Refused as it is stored: the cell shows the kept PIN again.
            manager.no_box_but(PIN_REFUSED)
            desk.answer(PIN_REFUSED, "OK")
        manager.go_to_record("Top", 1)
    step("担当者: the PINs 0000 and 6284 are refused for a manager", pins_refused)

    def new_manager_with_0000():
        manager.close_file()
        manager.open_from_menu("F4", "6", "担当者")
        manager.go_to_record("Append", state["clerks"] + 2)
        desk.press("F2")
        desk.type("KATO")
        desk.press("Return", "Return")
        desk.type("6")
        desk.press("Return")
        desk.type("0000")
        desk.press("Return")
        # Refused though the cell shows "0000" as 0, as it shows no PIN.
        manager.no_box_but(PIN_REFUSED)
        desk.answer(PIN_REFUSED, "OK")
        manager.go_to_record("Top", 1)
        if manager.record_count() != state["clerks"] + 1:
            raise DeskError("KATO was stored with the PIN 0000")
    step("担当者: a new manager with the PIN 0000 is refused", new_manager_with_0000)

    begin("Files", in_set_up=True)

    def first_record_of(item, title):
        desk.type(item)
        desk.press("Return")
        manager.expect_front(f"Varnex - [{title}]")
        manager.record_button("Top")
        wait_for(lambda: manager.record_number() == "1",
                 f"{title}'s record bar to show 1 (it shows {manager.record_number()!r})")
        if manager.bar_enabled("F6: 前頁"):
            raise DeskError(f"{title} offers a record before the first")

    def top_goes_to_record_one():
        first_record_of("3", "部門")
        manager.close_file()
        first_record_of("4", "PLU")
        manager.close_file()
    step("部門 and PLU: |◀ shows record 1", top_goes_to_record_one)

    def new_department_on_layout():
        desk.type("3")
        desk.press("Return")
        manager.expect_front("Varnex - [部門]")
        departments = manager.record_count()
        manager.go_to_record("Top", 1)
        manager.go_to_record("Append", departments + 1)
        wait_for(lambda: manager.bar_enabled("F2: 入力"), "F2: 入力 on the new record")
        desk.press("F2")
        desk.type("FLOWER")
        desk.press("Return")
        desk.type("FLOWER")
        desk.press("Return")
        desk.type("7")
        desk.press("Return")
        manager.save_record()
        wait_for(lambda: manager.record_count() == departments + 1,
                 f"the department stored (records: {manager.record_count()}, boxes: {desk.alerts()})")
        manager.close_file()
        desk.type("1")
        desk.press("Return")
        manager.expect_front("Varnex - [ファンクションキーレイアウト設定]")
        frame = manager.mode_frame("ファンクションキーレイアウト設定")
        table = desk.wait_node(role="tree", root=frame)
        wait_for(lambda: ["7", "FLOWER"] in [[c.strip() for c in row[:2]] for row in desk.table_rows(table)],
                 f"department 7 FLOWER listed (rows: {desk.table_rows(table)})")
        desk.press("F10")
        manager.expect_front("Varnex - [設定メニュー]")
    step("a new department 7 FLOWER is listed on the function-key layout screen", new_department_on_layout)

    def ten_digit_price_shows_whole():
        desk.type("3")
        desk.press("Return")
        manager.expect_front("Varnex - [部門]")
        manager.go_to_record("Top", 1)
        manager.go_to_record("Bottom", manager.record_count())
        wait_for(lambda: desk.value_text(manager.field("部門", "部門名")).strip() == "FLOWER", "FLOWER's record")
        wait_for(lambda: manager.bar_enabled("F2: 入力"), "F2: 入力 on FLOWER")
        desk.press("F2")
        desk.click_node(manager.field("部門", "単価"))
        desk.type("1234567890")
        desk.press("Return")
        manager.save_record()
        wait_for(lambda: not manager.bar_enabled("F1: 登録") or desk.alerts(), "the record to be saved")
        if desk.alerts():
            raise DeskError(f"saving a ten-digit 単価 showed {desk.alerts()}")
        manager.expect_whole("部門", "単価", "1234567890")
        desk.screenshot("部門 ten-digit price")
        manager.close_file()
    step("部門: a ten-digit 単価 typed into FLOWER is saved and shows whole", ten_digit_price_shows_whole)

    begin("Settings", in_set_up=True)

    def fields_show_whole():
        for item, title in (("3", "部門"), ("4", "PLU")):
            desk.type(item)
            desk.press("Return")
            manager.expect_front(f"Varnex - [{title}]")
            manager.go_to_record("Top", 1)
            manager.expect_whole(title, "入力桁制限", "6")
            manager.expect_whole(title, "税率指定", "1")
            desk.screenshot(f"{title} fields whole")
            manager.close_file()
        desk.type("2")
        desk.press("Return")
        manager.expect_front("Varnex - [全体設定]")
        manager.expect_whole("全体設定", "標準税率", "1000")
        desk.screenshot("全体 fields whole")
        manager.close_file()
    step("部門, PLU and 全体 show 入力桁制限, 税率指定 and 標準税率 whole", fields_show_whole)

    def tax_rate_past_its_field_refused():
        desk.type("2")
        desk.press("Return")
        manager.expect_front("Varnex - [全体設定]")
        manager.typed_value_refused("全体設定", "標準税率", "99999", TAX_RATE_REFUSED, "1000")
        desk.screenshot("全体 標準税率 kept")
        manager.close_file()
    step("全体設定: 標準税率 99999 is refused with the field's range and 1000 stays",
                 tax_rate_past_its_field_refused)

    def typed_key_is_the_key_stored():
        desk.type("1")
        desk.press("Return")
        manager.expect_front("Varnex - [ファンクションキーレイアウト設定]")
        frame = manager.mode_frame("ファンクションキーレイアウト設定")
        table = desk.wait_node(role="tree", root=frame)
        before = desk.table_rows(table)
        desk.press("k", modifiers=["Alt_L"])
        desk.press("End")
        desk.press("Home", modifiers=["Shift_L"])
        desk.type("VK_J")
        wait_for(lambda: "VK_J" in [desk.value_text(n) for n in desk.find(role="text", root=frame)],
                 lambda: f"the key box to hold VK_J (texts: {[desk.value_text(n) for n in desk.find(role='text', root=frame)]})")
        desk.screenshot("layout key VK_J typed")
        desk.press("F1")
        def changed_rows():
            rows = desk.table_rows(table)
            return [row for row, old in zip(rows, before) if row != old] if len(rows) == len(before) else None
        wait_for(lambda: changed_rows() or desk.alerts(), "the key saved into the list")
        if desk.alerts():
            raise DeskError(f"saving the key VK_J showed {desk.alerts()}")
        rows = changed_rows()
        key = rows[0][2].strip() if len(rows) == 1 else ""
        if key != "VK_J" and not key.endswith("+ VK_J"):
            raise DeskError(f"the saved rows are {rows}, not one with the key VK_J")
        desk.screenshot("layout key VK_J saved")
        # The key it had, back for the steps after.
        desk.press("k", modifiers=["Alt_L"])
        desk.press("End")
        desk.press("Home", modifiers=["Shift_L"])
        changed = next(i for i, row in enumerate(desk.table_rows(table)) if row != before[i])
        earlier = before[changed][2].strip()
        if earlier:
            desk.type(earlier)
        else:
            desk.press("Delete")
        desk.press("F1")
        wait_for(lambda: desk.table_rows(table) == before or desk.alerts(),
                 lambda: f"the layout as it was (rows: {desk.table_rows(table)}, boxes: {desk.alerts()})")
        desk.press("F10")
        manager.expect_front("Varnex - [設定メニュー]")
    step("function-key layout: VK_J typed into キー is the key F1 saves", typed_key_is_the_key_stored)

    def numbers_of_two_digits():
        # The numbers of the manual's table, typed: 16 and Enter, 12 and F1 (小計).
        desk.type("16")
        desk.press("Return")
        manager.expect_front("Varnex - [取引先]")
        desk.screenshot("16 and Enter: 取引先")
        manager.close_file()
        desk.type("12")
        desk.press("F1")
        manager.expect_front("Varnex - [２段値札]")
    step("設定メニュー: 1, 6 and Enter open 取引先, as the manual numbers it; 1, 2 and F1 open ２段値札",
         numbers_of_two_digits)

    def tag_waits_for_its_second_code():
        # The first code names the department (食品, 03) and that its price
        # holds the tax; the second carries the price.
        wait_for(lambda: manager.bar_enabled("F2: 入力"), "F2: 入力 on ２段値札")
        desk.press("F2")
        for caption, mask in (("２段値札の設定", "21DDT"), ("２段値札の設定2", "22\\\\\\\\")):
            desk.click_node(manager.field("２段値札", caption))
            desk.type(mask)
            desk.press("Return")
        manager.save_record()
        wait_for(lambda: not manager.bar_enabled("F1: 登録") or desk.alerts(), "the masks saved")
        if desk.alerts():
            raise DeskError(f"saving the tag's masks showed {desk.alerts()}")
        manager.close_file()
        desk.press("F7")
        manager.expect_screen("登録１")
        desk.type("2103000000006")
        desk.press("F5", modifiers=["Control_L"])  # ＰＬＵ
        manager.expect_status("２段値札入力")
        desk.screenshot("the tag's first code read: ２段値札入力")
        desk.type("2201250000002")
        desk.press("F5", modifiers=["Control_L"])
        manager.expect_row("食品", 1, 125, 125)
        manager.expect_status("")
        desk.press("Return")
        wait_for(lambda: sale_ended(manager), lambda: f"the sale to end (totals: {manager.totals()})")
    step("２段値札 masks saved; in 登録１ the tag's first code: the status line says ２段値札入力 until the second "
         "code rings 食品 at its price", tag_waits_for_its_second_code)

    begin("Csv", in_set_up=True)

    def departments_through_csv():
        desk.type("3")
        desk.press("Return")
        manager.expect_front("Varnex - [部門]")
        manager.go_to_record("Top", 1)
        # The programming menus, as the manager opens them.
        desk.press("f", modifiers=["Alt_L"])
        desk.wait_node(role="menu item", name="CSVのｴｸｽﾎﾟｰﾄ(U)...")
        desk.screenshot("部門 file menu")
        for menu, item in (("編集", "一覧選択(L)..."), ("ﾚｺｰﾄﾞ", "追加のﾚｺｰﾄﾞ(A)")):
            desk.press("Right")
            desk.wait_node(role="menu item", name=item)
            desk.screenshot(f"部門 {menu} menu")
        desk.press("Escape", "Escape")
        desk.wait_menus_closed()

        def takes_keys():
            # F7 moves on a record and F6 back: the form has the keys.
            desk.press("F7")
            wait_for(lambda: manager.record_number() == "2", f"F7 to show record 2 ({manager.record_number()!r})")
            desk.press("F6")
            wait_for(lambda: manager.record_number() == "1", f"F6 to show record 1 ({manager.record_number()!r})")

        takes_keys()
        def dialog_shown(title):
            """The file box is up, its dates whole (a folder changed in
            December late in the day has the longest)."""
            dialog = desk.wait_node(role="dialog", name_part=title)
            desk.wait_node(role="text", name="ファイル名:", root=dialog)
            files = desk.wait_node(role="tree", root=dialog)
            headers = ["".join(h.name.split()) for h in desk.find(role="table column header", root=files)]
            table = files.queryTable()
            wait_for(lambda: table.nRows, "the files listed")
            for r in range(table.nRows):
                date = table.getAccessibleAt(r, headers.index("更新日"))
                if desk.showing(date) and desk.ellipsis_drawn(date):
                    raise DeskError(f"the {title} box cuts the date {date.name.strip()!r}")
            desk.screenshot(f"csv {title}")

        manager.menu_command("F", "U")
        desk.wait_front("名前を付けて保存")
        dialog_shown("名前を付けて保存")
        # Typed without its extension: the box adds ".csv".
        desk.choose_file("名前を付けて保存", os.path.join(desk.home, "departments"))
        exported = os.path.join(desk.home, "departments.csv")
        wait_for(lambda: os.path.exists(exported) and os.path.getsize(exported), f"{exported} written")
        with open(exported, encoding="cp932", newline="") as file:
            lines = file.read().splitlines()
        if not lines[0].startswith("表示名,印刷名,部門番号,グループリンク,部門一覧選択,単価,"):
            raise DeskError(f"the CSV's first line is {lines[0]!r}")
        if len(lines) < 4:
            raise DeskError(f"the CSV holds {len(lines) - 1} departments")
        takes_keys()

        def import_with(line, price):
            changed = [row.split(",") for row in lines]
            changed[line - 1][5] = price
            path = os.path.join(desk.home, f"departments-{line}.csv")
            with open(path, "w", encoding="cp932", newline="") as file:
                file.write("".join(",".join(row) + "\r\n" for row in changed))
            manager.menu_command("F", "A")
            desk.wait_front("ファイルを開く")
            dialog_shown("ファイルを開く")
            desk.choose_file("ファイルを開く", path)

        # 飲料's price: no later sale rings 飲料, whose key would show it.
        line = next(n for n, text in enumerate(lines, 1) if text.startswith("飲料,"))

        def shown_price():
            """On the import's record 1, F7 to 飲料's record: its 単価."""
            wait_for(lambda: manager.record_number() == "1", f"record 1 after the import ({manager.record_number()!r})")
            desk.press(*["F7"] * (line - 2))
            wait_for(lambda: manager.record_number() == str(line - 1),
                     f"F7 to show record {line - 1} ({manager.record_number()!r})")
            return desk.value_text(manager.field("部門", "単価")).strip()

        import_with(line, "4321")
        desk.answer("既存のレコードを全て削除しますか", "いいえ")
        if (price := shown_price()) != "4321":
            raise DeskError(f"the imported 単価 4321 of 飲料 is not shown: {price!r}")
        desk.screenshot("部門 飲料 imported")
        bad = "3行目の単価には、マイナスの金額を設定することができません"
        import_with(3, "-5")
        manager.no_box_but(bad)
        desk.answer(bad, "OK")
        if (price := shown_price()) != "4321":
            raise DeskError(f"the refused file changed 飲料's 単価 to {price!r}")
        manager.close_file()
    step("部門: ファイル → CSVのｴｸｽﾎﾟｰﾄ, 飲料's 単価 changed in the file and imported shows at once; "
                 "a negative 単価 on line 3 is refused by its line", departments_through_csv)

    begin("CsvWhileEditing", in_set_up=True)

    def import_over_an_unsaved_edit():
        desk.type("3")
        desk.press("Return")
        manager.expect_front("Varnex - [部門]")
        manager.go_to_record("Top", 1)
        desk.press(*["F7"] * 5)
        wait_for(lambda: manager.record_number() == "6", f"F7 to show record 6 ({manager.record_number()!r})")
        records = manager.record_count()
        shown_name = desk.value_text(manager.field("部門", "部門名")).strip()
        # 1 typed into グループリンク, not saved.
        wait_for(lambda: manager.bar_enabled("F2: 入力"), "F2: 入力 on 部門")
        desk.press("F2")
        desk.click_node(manager.field("部門", "グループリンク"))
        desk.press(*["BackSpace"] * 6)
        desk.type("1")
        wait_for(lambda: manager.bar_enabled("F1: 登録"), "F1: 登録 to be enabled by the change")
        desk.screenshot("部門 6 グループリンク typed, not saved")
        path = os.path.join(desk.home, "two-lines.csv")
        with open(path, "w", encoding="cp932", newline="") as file:
            file.write("部門番号,単価\r\n2,4321\r\n")

        def import_file():
            manager.menu_command("F", "A")
            desk.wait_front("ファイルを開く")
            desk.choose_file("ファイルを開く", path)
            manager.no_box_but(UNSAVED)

        # Kept: the file is not read, the form stays on the record and its change.
        import_file()
        desk.answer(UNSAVED, "キャンセル")
        wait_for(lambda: manager.record_number() == "6", f"record 6 kept ({manager.record_number()!r})")
        if not manager.bar_enabled("F1: 登録"):
            raise DeskError("the change kept is no longer offered to F1: 登録")
        desk.screenshot("部門 6 kept with its change")
        # Given up: the file comes in and the form shows department 1 as stored.
        import_file()
        desk.answer(UNSAVED, "OK")
        manager.no_box_but("既存のレコードを全て削除しますか")
        desk.answer("既存のレコードを全て削除しますか", "いいえ")
        wait_for(lambda: manager.record_number() == "1", f"record 1 after the import ({manager.record_number()!r})")
        if desk.alerts():
            raise DeskError(f"message boxes after the import: {desk.alerts()}")
        if manager.record_count() != records:
            raise DeskError(f"the bar counts {manager.record_count()} records, not {records}")
        manager.expect_whole("部門", "部門番号", "1")
        if manager.bar_enabled("F1: 登録"):
            raise DeskError("F1: 登録 is lit on the record the import shows")
        desk.screenshot("部門 1 after the import")
        desk.press(*["F7"] * 5)
        wait_for(lambda: manager.record_number() == "6", f"F7 to show record 6 ({manager.record_number()!r})")
        manager.expect_whole("部門", "部門名", shown_name)
        manager.close_file()
    step("部門: 1 typed into department 6's グループリンク, not saved; ファイル → CSVをｲﾝﾎﾟｰﾄ asks whether the "
         "change may be lost: キャンセル keeps it, OK imports and shows department 1", import_over_an_unsaved_edit)

    def open_set_up_file(title, number=None, alt=None):
        """A file of the set-up menu chosen by its number (1 to 9) or its Alt
        key, and Return; its frame in front."""
        if alt:
            desk.press(alt, modifiers=["Alt_L"])
        else:
            desk.type(number)
        desk.press("Return")
        manager.expect_front(f"Varnex - [{title}]")
        manager.go_to_record("Top", 1)

    def import_file(path):
        manager.menu_command("F", "A")
        desk.wait_front("ファイルを開く")
        desk.choose_file("ファイルを開く", path)

    begin("CsvEmpty", in_set_up=True)

    def export_cut_to_its_column_line(name):
        """ファイル → CSVのｴｸｽﾎﾟｰﾄ, then the file cut after its first line."""
        path = os.path.join(desk.home, name)
        manager.menu_command("F", "U")
        desk.choose_file("名前を付けて保存", path)
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path), f"{path} written")
        with open(path, "rb") as file:
            first = file.read().split(b"\n")[0]
        with open(path, "wb") as file:
            file.write(first + b"\n")
        return path

    def refused_without_a_question(path, records):
        refusal = f"インポートするレコードがありません\n{path}\n"
        manager.no_box_but(refusal)
        desk.answer(refusal, "OK")
        if desk.alerts():
            raise DeskError(f"message boxes after the refusal: {desk.alerts()}")
        if manager.record_count() != records:
            raise DeskError(f"the bar counts {manager.record_count()} records, not {records}")

    def empty_files_refused():
        open_set_up_file("PLU", "4")
        records = manager.record_count()
        if records < 2:
            raise DeskError(f"the demo shop's PLU file holds {records} records")
        first_item = desk.value_text(manager.field("PLU", "商品名")).strip()
        empty = os.path.join(desk.home, "empty.csv")
        open(empty, "wb").close()
        import_file(empty)
        refused_without_a_question(empty, records)
        desk.screenshot("PLU empty file refused")
        import_file(export_cut_to_its_column_line("plu-cut.csv"))
        refused_without_a_question(os.path.join(desk.home, "plu-cut.csv"), records)
        manager.expect_whole("PLU", "商品名", first_item)
        manager.close_file()
        open_set_up_file("取引先", alt="6")
        customers = manager.record_count()
        path = export_cut_to_its_column_line("customers-cut.csv")
        import_file(path)
        refused_without_a_question(path, customers)
        desk.screenshot("取引先 column line alone refused")
        manager.close_file()
    step("PLU and 取引先: ファイル → CSVをｲﾝﾎﾟｰﾄ of an empty file and of an export cut after its column line "
         "is refused by a box naming the file, before any question; every record stays", empty_files_refused)

    def plu_export(name):
        """The PLU master exported to a file of that name: (path, its rows
        without their line ends, the master's record count)."""
        open_set_up_file("PLU", "4")
        records = manager.record_count()
        path = os.path.join(desk.home, name)
        manager.menu_command("F", "U")
        desk.choose_file("名前を付けて保存", path)
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path), f"{path} written")
        with open(path, "rb") as file:
            rows = [row for row in file.read().split(b"\n") if row]
        return path, rows, records

    def cut_copy_refused(path, rows, cut, refusal, shot, records):
        """The export written back with its last line cut and no line end,
        imported: one box, refusal, and every item still there."""
        with open(path, "wb") as file:
            file.write(b"".join(row + b"\n" for row in rows[:-1]) + cut)
        import_file(path)
        manager.no_box_but(refusal)
        desk.screenshot(shot)
        desk.answer(refusal, "OK")
        if desk.alerts():
            raise DeskError(f"message boxes after the refusal: {desk.alerts()}")
        if manager.record_count() != records:
            raise DeskError(f"the bar counts {manager.record_count()} records, not {records}")

    def copy_cut_in_its_last_line_refused():
        path, rows, records = plu_export("plu-copy-cut.csv")
        if len(rows) != records + 1:
            raise DeskError(f"the export holds {len(rows) - 1} items, not {records}")
        # A copy that stopped in the last item's code (column 4, コード),
        # without its line end: the rest of the line never came.
        last = rows[-1].split(b",")
        cut = b",".join(last[:3] + [last[3][:len(last[3]) // 2]])
        cut_copy_refused(path, rows, cut,
                         f"{len(rows)}行目の部門リンク：項目がありません。ファイルがこの行の途中で終わっています",
                         "PLU copy cut in its last line refused", records)
        # The last item as it was, its name and its whole code.
        manager.go_to_record("Bottom", records)
        manager.expect_whole("PLU", "商品名", last[0].decode("cp932"))
        manager.expect_whole("PLU", "コード", last[3].decode("cp932"))
        desk.screenshot("PLU last item kept")
        manager.close_file()
    step("PLU: ファイル → CSVをｲﾝﾎﾟｰﾄ of an export whose copy stopped in its last line's code is refused by a box "
         "naming the line and its first missing column, before any question; every item stays",
         copy_cut_in_its_last_line_refused)

    def copy_cut_in_its_last_field_refused():
        path, rows, records = plu_export("plu-copy-cut-last-field.csv")
        # A copy that stopped in the last item's last column: every field is
        # there, the last one shorter, and the line has no line end.
        last = rows[-1].split(b",")
        cut = b",".join(last[:-1] + [last[-1][:len(last[-1]) - 1]])
        cut_copy_refused(path, rows, cut, f"{len(rows)}行目：最後の行に改行がありません。ファイルがこの行の途中で終わっている",
                         "PLU copy cut in its last field refused", records)
        manager.close_file()
    step("PLU: ファイル → CSVをｲﾝﾎﾟｰﾄ of an export whose copy stopped in its last line's last field (every column "
         "there, no line end) is refused by a box naming the line, before any question; every item stays",
         copy_cut_in_its_last_field_refused)

    begin("CsvLong", in_set_up=True)

    def long_import_shows_its_progress():
        open_set_up_file("PLU", "4")
        records = manager.record_count()
        first_item = desk.value_text(manager.field("PLU", "商品名")).strip()
        lines = 10000
        name = f"plu-{lines}.csv"
        path = os.path.join(desk.home, name)
        with open(path, "w", encoding="cp932", newline="") as file:
            file.write("コード,表示名,印刷名,部門リンク,単価\r\n")
            file.writelines(f"29{n:06d},商品{n},品{n},1,{100 + n % 900}\r\n" for n in range(lines))
        import_file(path)
        desk.answer("既存のレコードを全て削除しますか", "いいえ")
        # While the lines go in, the program is asked only what it must
        # answer at once: the window manager's list shows the dialog, and the
        # dialog's own bar is read through the accessibility bus, each read
        # answered by the program between two lines.
        caption = "CSVをｲﾝﾎﾟｰﾄ - PLU"

        def dialog_listed():
            return any(title == caption for _, title, _ in desk.windows())

        wait_for(dialog_listed, f"the window {caption!r}")
        desk.screenshot("PLU import under way")

        def dialog_node():
            app = desk.application()
            for i in range(app.childCount):
                child = app.getChildAtIndex(i)
                if child is not None and child.name == caption:
                    return child
            return None

        dialog = wait_for(dialog_node, f"the dialog {caption!r} on the accessibility bus")
        if not desk.find(role="label", name=name, root=dialog):
            raise DeskError(f"the dialog does not name {name}")
        bar = desk.wait_node(role="progress bar", root=dialog)
        first = bar.queryValue().currentValue
        wait_for(lambda: bar.queryValue().currentValue > first, f"the bar to move on from {first}")
        moved = bar.queryValue().currentValue
        desk.screenshot(f"PLU import at {moved:.0f} percent")
        if not 0 <= first < moved < 100:
            raise DeskError(f"the bar went from {first} to {moved}: no step was seen under way")
        wait_for(lambda: not dialog_listed(), "the import to end", 120)
        wait_for(lambda: manager.record_count() == records + lines,
                 f"the bar to count {records + lines} records (it counts {manager.record_count()})")
        if desk.alerts():
            raise DeskError(f"message boxes after the import: {desk.alerts()}")
        manager.expect_whole("PLU", "商品名", first_item)
        desk.screenshot(f"PLU {records + lines} records")
        manager.close_file()
    step("PLU: 10,000 new items imported show the progress dialog, its bar moving while the program answers; "
         "then every item is in", long_import_shows_its_progress)

    begin("CsvFullDisk", in_set_up=True)

    def import_meets_a_full_disk():
        open_set_up_file("PLU", "4")
        records = manager.record_count()
        lines = 3000
        path = os.path.join(desk.home, f"plu-{lines}.csv")
        with open(path, "w", encoding="cp932", newline="") as file:
            file.write("コード,表示名,印刷名,部門リンク,単価\r\n")
            file.writelines(f"29{n:06d},商品{n},品{n},1,{100 + n % 900}\r\n" for n in range(lines))
        fill_the_disk(leave=120 << 10)
        import_file(path)
        desk.answer("既存のレコードを全て削除しますか", "いいえ")
        stopped = "のインポートを中止しました"
        text = wait_for(lambda: next((text for text in desk.alerts() if stopped in text), None),
                        "the box that stops the import", 120)
        for words in ("ディスクに十分な空き領域がありません。", "PLUのインポートを中止しました", path,
                      "件のレコードをインポートしました", "行目から後はインポートされていません"):
            if words not in text:
                raise DeskError(f"the box does not say {words!r}: {text!r}")
        desk.screenshot("PLU import stopped by the full disk")
        went_in = int(re.search(r"(\d+) 件のレコードをインポートしました", text).group(1))
        if not 0 < went_in < lines:
            raise DeskError(f"the box says {went_in} records went in, of {lines}")
        # The form counts the records that went in while the box is up; by
        # then a second box beside it would be up too.
        wait_for(lambda: manager.record_count() == records + went_in,
                 f"the bar to count {records + went_in} records under the box (it counts {manager.record_count()})")
        texts = desk.alerts()
        if len(texts) != 1:
            raise DeskError(f"the import stopped with {texts}, not one box")
        desk.answer(stopped, "OK")
        free_the_disk()
        manager.close_file()
    step("PLU: 3,000 new items imported on a disk that fills: one box names the disk's fault, the records that "
         "went in and the line from which the rest did not", import_meets_a_full_disk)

    def sells_once_the_disk_has_room():
        desk.press("F7")
        manager.expect_screen("登録１")
        ring(manager, 300, "青果", 324)
        if desk.alerts():
            raise DeskError(f"a message box is up: {desk.alerts()}")
        desk.screenshot("300 on 青果 sold after the disk was freed")
        transactions = [t for day_of in read_daily_files(desk.data_dir) for t in day_of]
        if len(transactions) != 1 or transactions[0][2] != 324:
            raise DeskError(f"one sale of 324 expected in the daily file, found {transactions}")
    step("free the disk; 300 on 青果 in 登録１ sells at once, without a restart, and is in the daily file",
         sells_once_the_disk_has_room)

    begin("GroupLink", in_set_up=True)

    def links_to_nothing():
        # The form: 青果's グループリンク typed as 3, a group the shop lacks.
        desk.type("3")
        desk.press("Return")
        manager.expect_front("Varnex - [部門]")
        manager.go_to_record("Top", 1)
        manager.typed_value_refused("部門", "グループリンク", "3", GROUP_LINK_REFUSED, "1")
        desk.screenshot("部門 グループリンク kept")
        manager.close_file()
        desk.type("3")
        desk.press("Return")
        manager.expect_front("Varnex - [部門]")
        # The import: 日用品 (6) linked to group 3 comes in, and its line is named.
        path = os.path.join(desk.home, "group-3.csv")
        with open(path, "w", encoding="cp932", newline="") as file:
            file.write("部門番号,グループリンク\r\n6,3\r\n")
        manager.menu_command("F", "A")
        desk.wait_front("ファイルを開く")
        desk.choose_file("ファイルを開く", path)
        desk.answer("既存のレコードを全て削除しますか", "いいえ")
        manager.no_box_but(GROUP_LINK_IMPORTED)
        desk.answer(GROUP_LINK_IMPORTED, "OK")
        manager.close_file()
        # The sale on 日用品 ends as any sale, and the error log names the link.
        desk.press("F7")
        manager.expect_screen("登録１")
        ring(manager, 100, "日用品", 110)
        desk.screenshot("日用品 sold with its group missing")
        log = os.path.join(desk.data_dir, "Error.log")
        wait_for(lambda: os.path.exists(log), "the error log")
        with open(log, encoding="cp932") as file:
            logged = file.read()
        if "グループリンク：グループ番号 3 のグループがありません" not in logged:
            raise DeskError(f"the error log does not name the missing group: {logged!r}")
    step("部門: グループリンク 3 (no such group) is refused in the form; imported, its line is named; "
         "100 on 日用品 then sells and the error log names the link", links_to_nothing)

    begin("Backup")

    backup = os.path.join(desk.home, "shop-backup.dbk")

    def back_up():
        manager.menu_command("F", "E")
        desk.wait_front("名前を付けて保存")
        place = desk.wait_node(role="combo box", name_part="/", root=desk.wait_node(role="dialog"))
        if os.path.realpath(place.name) != os.path.realpath(desk.data_dir):
            raise DeskError(f"the backup dialog opens in {place.name}, not the data folder")
        name = desk.value_text(desk.wait_node(role="text", name="ファイル名:"))
        if not re.fullmatch(r"Varnex\d{6}\.dbk", name):
            raise DeskError(f"the backup's name is offered as {name!r}")
        desk.screenshot("backup dialog")
        desk.choose_file("名前を付けて保存", backup)
        manager.no_box_but("データベースのバックアップが終了しました")
        if backup not in desk.alerts()[0]:
            raise DeskError(f"the message names no file: {desk.alerts()}")
        desk.answer("データベースのバックアップが終了しました", "OK")
        if not os.path.getsize(backup):
            raise DeskError("the backup file is empty")
    step("back up from the File menu: the dialog opens in the data folder and says when done", back_up)

    def restore_refused_after_a_sale():
        # The receipts keep their time to two seconds: the sale comes after.
        written = os.path.getmtime(backup)
        wait_for(lambda: time.time() >= written + 2, "the clock to pass the backup's time")
        desk.press("F7")
        manager.expect_screen("登録１")
        ring(manager, 500, "精肉", 540)
        manager.menu_command("F", "D")
        desk.choose_file("リストアを行うファイルを選択して下さい", backup)
        manager.no_box_but("データベースのリストアを中止しました")
        text = desk.alerts()[0]
        if not re.search(r"DT\d{6}\.prf \d{4}", text):
            raise DeskError(f"the refusal names no receipt: {text!r}")
        desk.answer("データベースのリストアを中止しました", "OK")
        manager.expect_front("Varnex - [登録１]")
    step("a restore with a later sale in the day's file is refused, naming the receipt",
                 restore_refused_after_a_sale)

    def restore_of_a_plain_copy_refused():
        # Copied as cp copies, the file takes the time of the copy, later
        # than the sale: what the backup holds still counts no sale after it.
        copy = os.path.join(desk.home, "shop-backup-copy.dbk")
        shutil.copyfile(backup, copy)
        if os.path.getmtime(copy) <= os.path.getmtime(backup):
            raise DeskError("the copy is no newer than the backup")
        manager.menu_command("F", "D")
        desk.choose_file("リストアを行うファイルを選択して下さい", copy)
        manager.no_box_but("データベースのリストアを中止しました")
        text = desk.alerts()[0]
        if not re.search(r"DT\d{6}\.prf \d{4}", text):
            raise DeskError(f"the refusal names no receipt: {text!r}")
        desk.answer("データベースのリストアを中止しました", "OK")
        manager.expect_front("Varnex - [登録１]")
    step("a plain copy of the backup, newer than the sale, is refused all the same",
                 restore_of_a_plain_copy_refused)

    begin("Restore", in_registration=True)

    def restore_of_a_stranger():
        notes = os.path.join(desk.home, "notes.dbk")
        with open(notes, "w") as out:
            out.write("rice, miso, tofu\n")
        manager.menu_command("F", "D")
        desk.choose_file("リストアを行うファイルを選択して下さい", notes)
        manager.no_box_but("データベースのリストアに失敗しました")
        if "現在のデータは変更されていません" not in desk.alerts()[0]:
            raise DeskError(f"the failure does not say the data is unchanged: {desk.alerts()}")
        desk.answer("データベースのリストアに失敗しました", "OK")
        # The manager signs on again, and the register sells.
        manager.expect_front("責任者選択")
        desk.wait_node(role="password text")
        desk.wait_node(role="push button", name="終了(X)")
    step("restoring a file that is no backup fails alone, the data unchanged", restore_of_a_stranger)

    def sells_after():
        manager.sign_on("6284")
        manager.expect_front("Varnex - [登録")
        desk.press("F7")
        manager.expect_screen("登録１")
        ring(manager, 300, "食品", 324)
    step("sign on again and ring 300 on 食品", sells_after)

    begin("RestoreOpenScreens", in_registration=True)

    def restore_with_set_up_screens_open():
        # The day as it stands is backed up; then the set-up screens change
        # what the backup holds.
        today = os.path.join(desk.home, "shop-backup-today.dbk")
        manager.menu_command("F", "E")
        desk.wait_front("名前を付けて保存")
        desk.choose_file("名前を付けて保存", today)
        manager.no_box_but("データベースのバックアップが終了しました")
        desk.answer("データベースのバックアップが終了しました", "OK")
        # 部門: a new department ROSE saved; the key layout screen opened.
        manager.open_from_menu("F4", "3", "部門")
        departments = manager.record_count()
        manager.go_to_record("Top", 1)
        manager.go_to_record("Append", departments + 1)
        wait_for(lambda: manager.bar_enabled("F2: 入力"), "F2: 入力 on the new record")
        desk.press("F2")
        desk.type("ROSE")
        desk.press("Return")
        desk.type("ROSE")
        desk.press("Return")
        desk.type("8")
        desk.press("Return")
        manager.save_record()
        wait_for(lambda: manager.record_count() == departments + 1,
                 f"the department stored (records: {manager.record_count()}, boxes: {desk.alerts()})")
        manager.close_file()
        desk.type("1")
        desk.press("Return")
        manager.expect_front("Varnex - [ファンクションキーレイアウト設定]")
        desk.press("F10")
        manager.expect_front("Varnex - [設定メニュー]")
        # The menus the day has opened by now are open through the restore.
        desk.press("F10")
        manager.expect_front("Varnex - [精算メニュー]")
        desk.press("F9")
        manager.expect_front("Varnex - [点検メニュー]")
        manager.menu_command("F", "D")
        desk.choose_file("リストアを行うファイルを選択して下さい", today)
        manager.no_box_but("データベースをリストアしました")
        desk.answer("データベースをリストアしました", "OK")
        manager.expect_front("責任者選択")
        manager.sign_on("6284")
        manager.expect_front("Varnex - [")
        if desk.alerts():
            raise DeskError(f"the sign-on after the restore showed {desk.alerts()}")
        def in_front_fills(title):
            """The mode's frame, brought to the front, fills the frames' area
            (which the mode's bars make taller or lower)."""
            def fills():
                area = desk.wait_node(role="layered pane")
                frame = next((f for f in desk.find(role="frame", name=title, root=area)), None)
                return frame and all(abs(a - b) <= 2 for a, b in zip(desk.extents(frame), desk.extents(area)))
            wait_for(fills, lambda: f"{title} to fill the window after the restore: " + str(
                [(f.name, desk.extents(f)) for f in desk.find(role="frame")]))

        desk.press("F10")
        manager.expect_front("Varnex - [精算メニュー]")
        in_front_fills("精算メニュー")
        desk.press("F9")
        manager.expect_front("Varnex - [点検メニュー]")
        in_front_fills("点検メニュー")
        desk.screenshot("点検 menu after the restore")
        desk.type("1")
        desk.press("Return")
        manager.expect_front("Varnex - [部門点検]")
        in_front_fills("部門点検")
        desk.screenshot("X 部門 after the restore")
        desk.press("F10")
        manager.expect_front("Varnex - [点検メニュー]")
        if desk.alerts():
            raise DeskError(f"the screens after the restore showed {desk.alerts()}")
        desk.press("F7")
        manager.expect_screen("登録１")
        in_front_fills("登録１")
    step("back up, add a department and open the key layout, restore from the 点検 menu: "
                 "only the restore's message, the frames fill the window, and the 点検 menu takes its digits",
                 restore_with_set_up_screens_open)

    def image_folder_chooser_in_japanese():
        # A folder last changed late on a December night: the longest date
        # the chooser writes.
        late = datetime.datetime(2026, 12, 28, 23, 58, tzinfo=desk.zone).timestamp()
        os.utime(os.path.join(desk.home, "machine"), (late, late))
        desk.press("t", modifiers=["Alt_L"])
        menu = desk.wait_popup_menu()
        desk.touch(None, role="menu item", root=menu, name_part="ｲﾒｰｼﾞﾌｧｲﾙのｲﾝﾎﾟｰﾄ")
        desk.wait_front(IMAGE_FOLDER)
        dialog = desk.wait_node(role="dialog", name_part=IMAGE_FOLDER)
        buttons = [n.name for n in desk.find(role="push button", root=dialog) if n.name]
        labels = [n.name for n in desk.find(role="label", root=dialog) if n.name]
        if "キャンセル" not in buttons or not any(b.startswith("選択") for b in buttons):
            raise DeskError(f"the chooser's buttons are not Japanese: {buttons}")
        english = [t for t in buttons + labels if re.fullmatch(r"[A-Za-z&:. ]+", t)]
        if english:
            raise DeskError(f"the chooser shows English captions: {english}")
        # The dates column, written as the rest of the program writes dates.
        files = desk.wait_node(role="tree", root=dialog)
        headers = ["".join(h.name.split()) for h in desk.find(role="table column header", root=files)]
        column = headers.index("更新日") if "更新日" in headers else None
        if column is None:
            raise DeskError(f"the chooser's columns are {headers}")
        dates = wait_for(lambda: [row[column] for row in desk.table_rows(files) if row[column].strip()],
                         "a file with its date in the chooser")
        odd = [d for d in dates if not re.fullmatch(r"\d{4}/\d{2}/\d{2} \d{1,2}:\d{2}", d.strip())]
        if odd:
            raise DeskError(f"the chooser's dates are not written the Japanese way: {odd}")
        # Each folder's type in Japanese, and its date whole, the latest too.
        table = files.queryTable()
        kind = headers.index("タイプ") if "タイプ" in headers else None
        if kind is None:
            raise DeskError(f"the chooser's columns are {headers}")
        listed = [r for r in range(table.nRows) if (table.getAccessibleAt(r, 0).name or "").strip()]
        for r in listed:
            date = table.getAccessibleAt(r, column)
            if desk.showing(date) and desk.ellipsis_drawn(date):
                raise DeskError(f"the chooser cuts the date {date.name.strip()!r} of "
                                f"{table.getAccessibleAt(r, 0).name.strip()}")
        for r in listed:
            type_text = (table.getAccessibleAt(r, kind).name or "").strip()
            if not type_text or re.search(r"[A-Za-z]", type_text):
                raise DeskError(f"the chooser calls {table.getAccessibleAt(r, 0).name.strip()} {type_text!r}")
        if "2026/12/28 23:58" not in [d.strip() for d in dates]:
            raise DeskError(f"the late folder's date is not listed: {dates}")
        desk.screenshot("image folder chooser")
        desk.touch("キャンセル", root=dialog)
        wait_for(lambda: not desk.find(role="dialog", name_part=IMAGE_FOLDER), "the chooser to close")
        # Nothing imported, nothing said: the register takes keys again.
        manager.expect_front("Varnex - [登録１]")
        if desk.alerts():
            raise DeskError(f"cancelling the chooser showed {desk.alerts()}")
        desk.type("5")
        wait_for(lambda: figure((manager.totals() or {}).get("メッセージ")) == 5, "the typed 5 shown")
        desk.press("F7")  # 取消
        wait_for(lambda: not ((manager.totals() or {}).get("メッセージ") or "").strip(),
                 f"the typed 5 taken back (totals: {manager.totals()})")
    step("ツール → ｲﾒｰｼﾞﾌｧｲﾙのｲﾝﾎﾟｰﾄ: the folder chooser speaks Japanese, dates too; "
                 "cancelled, the register takes keys", image_folder_chooser_in_japanese)

    begin("Restart", in_registration=True)

    def receipt_marks_reduced_rate_lines():
        receipts = os.path.join(desk.data_dir, "receipts")
        printed = len(pdf_texts(receipts)) if os.path.isdir(receipts) else 0
        desk.type("1000")
        manager.press_key_text(manager.keyboard_key_of("青果"))  # 8 %
        manager.expect_totals(1, 1080)
        desk.type("500")
        manager.press_key_text(manager.keyboard_key_of("酒類"))  # 10 %
        manager.expect_totals(2, 1630)
        desk.press("Return")
        wait_for(lambda: sale_ended(manager), f"the sale to end (totals: {manager.totals()})")
        texts = wait_for(lambda: len(t := pdf_texts(receipts)) > printed and t, "the sale's receipt printed")
        text = texts[-1][1]
        lines = text.splitlines()
        reduced = [line for line in lines if "青果" in line and "1,000" in line]
        standard = [line for line in lines if "酒類" in line and "500" in line]
        if len(reduced) != 1 or len(standard) != 1:
            raise DeskError(f"the receipt should list 青果 1,000 and 酒類 500 once each:\n{text}")
        if "*" not in reduced[0].split("青果", 1)[1]:
            raise DeskError(f"the reduced-rate line carries no mark: {reduced[0]!r}")
        if "*" in standard[0]:
            raise DeskError(f"the standard-rate line carries the mark: {standard[0]!r}")
        if REDUCED_RATE_NOTE not in text.replace(" ", ""):
            raise DeskError(f"the receipt has no note {REDUCED_RATE_NOTE!r}:\n{text}")
    step("ring 1000 on 青果 and 500 on 酒類: the receipt marks the reduced-rate line and says so",
                 receipt_marks_reduced_rate_lines)

    def quit_after_a_file():
        manager.open_from_menu("F4", "3", "部門")
        desk.press("F10")
        manager.expect_front("Varnex - [設定メニュー]")
        manager.menu_command("F", "X")
        # A message box would hold the program open: it ends, or one shows.
        process = desk.app_process
        wait_for(lambda: process.poll() is not None or desk.alerts(),
                 "the program to end")
        if process.poll() is None:
            raise DeskError(f"quitting showed {desk.alerts()}")
        if process.returncode != 0:
            raise DeskError(f"the program ended with code {process.returncode}")
    step("open 部門, close it, ファイル → アプリケーションの終了: the program ends cleanly",
                 quit_after_a_file)

    def starts_again():
        # As a shop leaves it: the register's window was maximised at its end.
        settings = os.path.join(desk.env["XDG_CONFIG_HOME"], "varnex", "varnex.ini")
        with open(settings, encoding="utf-8", errors="surrogateescape") as file:
            text = file.read()
        text, found = re.subn(r'^"IsZoomed"=int:\d+$', '"IsZoomed"=int:1', text, flags=re.M)
        if found != 1:
            raise DeskError(f"the settings hold no window state to change: {settings}")
        with open(settings, "w", encoding="utf-8", errors="surrogateescape") as file:
            file.write(text)
        desk.start_register()
        manager.expect_front("責任者選択")
        desk.wait_node(role="password text")
    step("start the register again, maximised: 責任者選択 asks for the manager", starts_again)

    def whole_when_maximised():
        manager.sign_on("6284")
        manager.expect_front("Varnex - [登録")
        # The whole screen but the window manager's title bar.
        _, _, width, height = desk.front_window()[2]
        if width != desk.width or height < desk.height * 9 // 10:
            raise DeskError(f"the window is {width} x {height}, not the screen's {desk.width} x {desk.height}")
        desk.press("F7")
        manager.expect_screen("登録１")
        ring(manager, 200, "青果", 216)
        manager.expect_panel_reaches_every_key()
        manager.expect_total_row_whole()
    step("sign on and ring 200 on 青果 on the whole screen: the wheel reaches every touch key whole, and the 合計 row is whole",
                 whole_when_maximised)

    def drag_border_when_maximised():
        manager.drag_panel_border(80)
        manager.expect_panel_reaches_every_key(rows_shown=2)
    step("on the whole screen, wheel the touch panel, then drag its lower border 80 down: the pane grows and shows both rows of keys whole",
                 drag_border_when_maximised)

    def read_only_data_folder():
        # The data folder on a read-only mount (as a copy on a locked medium
        # would be; the test runs as root, whom permissions do not stop):
        # one box says the folder cannot be used, and the program ends.
        desk.kill_register()
        folder = desk.data_dir
        mounted = subprocess.run(["mount", "--bind", folder, folder], capture_output=True).returncode == 0
        try:
            if not mounted or subprocess.run(["mount", "-o", "remount,bind,ro", folder],
                                             capture_output=True).returncode != 0:
                print("  a read-only mount is not permitted here: not tried", flush=True)
                return
            desk.start_register()
            refused = f"データフォルダ {folder}/ を使用できません\nアプリケーションの起動に失敗しました"
            desk.wait_alert("を使用できません")
            # A second box beside it is seen here; one after it, once OK
            # ends the program or not.
            if desk.alerts() != [refused]:
                raise DeskError(f"the start showed {desk.alerts()}, not the one box {refused!r}")
            desk.screenshot("read-only-data-folder")
            desk.answer("を使用できません", "OK")
            process = desk.app_process
            wait_for(lambda: process.poll() is not None or desk.alerts(), "the program to end")
            if process.poll() is None:
                raise DeskError(f"after the box the start showed {desk.alerts()}")
        finally:
            if mounted:
                subprocess.run(["umount", folder], check=True)
    step("start on a data folder mounted read-only: one box says the folder cannot be used, and the program ends",
         read_only_data_folder)


def main(argv):
    chapter = argv[1] if len(argv) > 1 else CHAPTERS[0]
    if chapter not in CHAPTERS:
        raise SystemExit(f"unknown chapter {chapter}")
    # This run's screenshots only.
    if os.path.isdir(OUTPUT):
        for name in os.listdir(OUTPUT):
            if name.endswith(".png") or name.endswith(".log"):
                os.remove(os.path.join(OUTPUT, name))
    # The long import's shop lives in memory: how long its lines take then
    # comes from the import's own work, not from the syncs of a disk that
    # other work shares, which would stretch the chapter past its time.
    if chapter == "CsvLong" and os.path.isdir("/dev/shm"):
        tempfile.tempdir = "/dev/shm"
    if chapter == "CsvFullDisk" and os.geteuid() != 0:
        print("the full disk needs a tmpfs of its own, mounted as root")
        return SKIPPED
    with Desk(PROGRAM, MKDEMO, PROJECT, OUTPUT) as desk:
        desk.make_demo_shop()
        small_disk = None
        if chapter == "CsvFullDisk":
            from clerk_day import on_a_small_disk
            on_a_small_disk(desk, "16m")
            small_disk = os.environ["VARNEX_SMALL_DISK"] = desk.data_dir
        desk.start_register()
        manager = Manager(desk)
        try:
            first_run(manager, chapter)
        except Exception:
            traceback.print_exc()
            print(f"screenshots and logs: {OUTPUT}")
            return 1
        finally:
            if small_disk:
                from clerk_day import off_the_small_disk
                desk.kill_register()
                off_the_small_disk(small_disk)
        if manager.open_faults:
            for name, fault in manager.open_faults:
                print(f"skipped step \"{name}\": open fault: {fault}")
            return SKIPPED
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
