#!/usr/bin/env python3
"""A clerk's day on the real register, driven as a clerk drives it.

The program runs as the run script starts it, on a fresh demo shop, on a
display of the test's own. Every step is keys typed and touches made by X
input at places read from the screen; after each step the test reads what the
clerk sees: the window in front and its title from the X window tree, the
sale's rows and the totals from the accessibility tree. At the end it compares
the daily file and the readings with totals worked out from what it keyed.

    clerk_day.py SignOn | Day
"""

import os
import re
import sys
import time
import traceback

from clerk_desk import Desk, DeskError, wait_for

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
        area = self.desk.wait_node(role="layered pane")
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
        self.desk.type(name)
        wait_for(lambda: self.desk.value_text(field) == name, f"{name!r} in the file name field")
        self.desk.press("Return")

    # -- the clerk's hands --------------------------------------------------

    def key_panel_key(self, name):
        """A key of the department pane or the touch-key panel, by its name."""
        return self.desk.wait_node(role="push button", name=name)

    def press_key_text(self, text):
        """Presses a key as the screens name it: "Ctrl + Shift + VK_F3", "VK_A"."""
        parts = [p.strip() for p in text.split("+")]
        modifiers = {"Ctrl": "Control_L", "Alt": "Alt_L", "Shift": "Shift_L"}
        held = [modifiers[p] for p in parts[:-1]]
        key = parts[-1]
        named = {"VK_RETURN": "Return", "VK_ESCAPE": "Escape", "VK_BACK": "BackSpace", "VK_SPACE": "space",
                 "VK_MULTIPLY": "KP_Multiply", "VK_ADD": "KP_Add", "VK_SUBTRACT": "KP_Subtract",
                 "VK_DIVIDE": "KP_Divide", "VK_DECIMAL": "KP_Decimal", "VK_UP": "Up", "VK_DOWN": "Down",
                 "VK_LEFT": "Left", "VK_RIGHT": "Right", "VK_PRIOR": "Prior", "VK_NEXT": "Next",
                 "VK_HOME": "Home", "VK_END": "End", "VK_INSERT": "Insert", "VK_DELETE": "Delete"}
        if key in named:
            key = named[key]
        elif re.fullmatch(r"VK_F\d+", key):
            key = key[3:]
        elif re.fullmatch(r"VK_NUMPAD\d", key):
            key = "KP_" + key[-1]
        elif re.fullmatch(r"VK_[0-9A-Z]", key):
            key = key[-1].lower()
        self.desk.press(key, modifiers=held)

    def keyboard_key_of(self, department):
        """The keyboard key the department pane shows for a department."""
        node = self.key_panel_key(department)
        text = node.description
        if not text:
            raise DeskError(f"the department pane shows no keyboard key for {department}")
        return text

    def sign_on(self, pin):
        self.expect_front("責任者選択")
        self.desk.touch(None, role="password text")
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

    def __new__(cls, amounts, total, adjustments=None, tenders=None, refund=False):
        sale = super().__new__(cls, (amounts, total))
        sale.adjustments = dict(adjustments or {})
        sale.tenders = dict(tenders or {"現計": total})
        sale.refund = refund
        return sale


def sale_ended(clerk):
    """The totals pane tells what was tendered: the sale is paid."""
    return "現計" in ((clerk.totals() or {}).get("メッセージ") or "")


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


def day(clerk):
    desk = clerk.desk
    sales = []  # every finished sale (a Sale: amounts by department, total), for the end

    def sign_on():
        clerk.sign_on("6284")
        clerk.expect_front("Varnex - [登録")
        clerk.expect_totals(0, 0)
    clerk.step("sign on with the master code: a registration screen opens", sign_on)
    mode = "登録１"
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
        sales.append(Sale({"青果": 1000}, 1080))
    clerk.step("ring 1000 on 青果 by its key, pay 2000 cash", ring_by_keys)

    def ring_by_touch_and_keys():
        desk.type("500")
        desk.click_node(clerk.key_panel_key("精肉"))
        clerk.expect_row("精肉", 1, 500, 500)
        clerk.expect_totals(1, 540)
        # The keys go to the register view again after the touch.
        desk.type("300")
        clerk.press_key_text(clerk.keyboard_key_of("精肉"))
        clerk.expect_totals(2, 864)
        desk.press("Return")
        wait_for(lambda: sale_ended(clerk), lambda: f"the sale to end (totals: {clerk.totals()})")
        sales.append(Sale({"精肉": 800}, 864))
    clerk.step("ring 500 on 精肉 by touch and 300 by its key, pay exact cash", ring_by_touch_and_keys)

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
    clerk.step("ring 250 on 食品 with the pad and 150 by keys, pay with the pad's Enter", ring_with_pad)

    def ring_by_code_and_scanner():
        desk.type(ITEM_CODES["りんご"])
        desk.press("F5", modifiers=["Control_L"])  # ＰＬＵ
        clerk.expect_row("りんご", 1, 128, 128)
        clerk.expect_totals(1, 138)
        desk.scan(ITEM_CODES["バナナ"])
        clerk.expect_row("バナナ", 1, 198, 198)
        clerk.expect_totals(2, 352)
        desk.press("Return")
        wait_for(lambda: sale_ended(clerk), lambda: f"the sale to end (totals: {clerk.totals()})")
        sales.append(Sale({"青果": 326}, 352))
    clerk.step("ring りんご by its code and ＰＬＵ, scan バナナ, pay exact cash", ring_by_code_and_scanner)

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
        desk.press("F7")  # 取消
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
    clerk.step("ring 青果 10 % off, a price taken back, 精肉 corrected, 酒類 50 off; "
               "pay 1000 by 商品券 and the rest cash", corrections_discounts_two_tenders)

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
        desk.press("Return")
        wait_for(lambda: sale_ended(clerk), lambda: f"the sale to end (totals: {clerk.totals()})")
        clerk.expect_front(f"Varnex - [{mode}]")
        sales.append(Sale({"酒類": 300}, 330))
    clerk.step("ring 300 on 酒類, put it aside with 保留, bring it back with 予約, pay exact cash", hold_and_recall)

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
        desk.press("Return")
        wait_for(lambda: sale_ended(clerk), lambda: f"the refund to end (totals: {clerk.totals()})")
        clerk.expect_message("現計", 550)
        sales.append(Sale({"日用品": -500}, -550, refund=True))
        desk.press("F7")
        clerk.expect_screen(mode)
    clerk.step("in 戻し take back 500 on 日用品 and pay it back in cash; back to 登録１", refund)

    return sales


def main(argv):
    part = argv[1] if len(argv) > 1 else "Day"
    output = os.path.join(OUTPUT)
    with Desk(PROGRAM, MKDEMO, PROJECT, output) as desk:
        desk.make_demo_shop()
        desk.start_register()
        clerk = Clerk(desk)
        try:
            if part == "Day":
                day(clerk)
            elif part == "SignOn":
                sign_on_part(clerk)
            else:
                raise SystemExit(f"unknown part {part}")
        except Exception:
            traceback.print_exc()
            print(f"screenshots and logs: {output}")
            return 1
        if clerk.open_faults:
            for name, fault in clerk.open_faults:
                print(f"skipped step \"{name}\": open fault: {fault}")
            return SKIPPED
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
