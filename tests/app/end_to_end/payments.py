#!/usr/bin/env python3
"""The payments a clerk takes from outside the register, on the real program.

The barcode payment goes to a stand-in of the payment service on loopback
(tests/peers/code_payment_server.py, HTTPS with a certificate authority of
the test's own, which the profile names). The clerk rings a sale, presses
ｺｰﾄﾞ売 and scans the code off the customer's phone: a good code pays the
sale, charged once; an expired one is refused with the service's words and
the sale stays open for cash.

The card terminal is played on a pseudo-terminal, the register's "JET Port"
(tests/peers/jet_terminal_peer.py). The clerk presses クレジット, sends the
amount in business mode, and the customer's card is read: paid, the sale
ends; refused, the terminal's error code is shown and the sale stays open.

    payments.py Payments | PaymentsByCard    (each on a shop of its own)
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import traceback

from clerk_desk import DeskError, Desk, _die_with_parent, wait_for
from clerk_day import Clerk, MKDEMO, OUTPUT, PROGRAM, PROJECT, SKIPPED, read_daily_files, sale_ended
from jet_terminal_peer import JetTerminal

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers")

CODE_DIALOG = "バーコード決済"
CODE_OPENING = "バーコード決済処理を行います。"
CODE_PAID = "バーコード決済が成功しました"
CODE_EXPIRED = "バーコードの有効期限が切れています。"
CODE_FAILED = "バーコード決済は失敗しました。"
CODE_UNKNOWN = "決済の結果を確認できませんでした。"

CARD_QUESTION = "カード決済端末に売上金額を送信しますか？"
CARD_DIALOG = "カード決済端末 － ＰＯＳ連動"
CARD_SENT = "カード決済端末に売上金額を送信しました。"
CARD_OPERATE = "カード決済端末を操作して下さい。"


class CodePaymentService:
    """The payment service's stand-in on a free loopback port, with its
    certificates; charges.log lists what it charged."""

    def __init__(self, folder):
        self.folder = folder
        script = os.path.join(PEERS, "code_payment_server.py")
        subprocess.run([sys.executable, script, "certs", folder], check=True)
        # It ends with the test, also when CTest kills the test.
        self.process = subprocess.Popen(
            [sys.executable, script, "serve", os.path.join(folder, "server1.pem"),
             os.path.join(folder, "server1.key"), folder], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
            preexec_fn=_die_with_parent)
        try:
            self.port = int(self.process.stdout.readline())
        except ValueError:
            self.close()
            raise DeskError("the payment service's stand-in did not start")
        self.ca_file = os.path.join(folder, "ca1.pem")

    def log(self, name):
        path = os.path.join(self.folder, name)
        return open(path, encoding="utf-8").read().splitlines() if os.path.exists(path) else []

    def close(self):
        self.process.terminate()
        self.process.wait()


def profile_path(desk):
    return os.path.join(desk.env["XDG_CONFIG_HOME"], "varnex", "varnex.ini")


def set_up_the_shop(desk, service, terminal):
    """What the shop's set-up holds for the devices: the service's host, port
    and CA file and the card terminal's port in the profile, and in the
    general settings the service's token, key and merchant id with barcode
    payment through the service on."""
    profile = profile_path(desk)
    text = open(profile, encoding="utf-8").read()
    values = (f'"Code Payment Host"="localhost"\n"Code Payment Port"=int:{service.port}\n'
              f'"Code Payment CA File"="{service.ca_file}"\n'
              f'"Use JET"=int:1\n"JET Interface"=int:0\n"JET Port"="{terminal.path}"\n')
    with open(profile, "w", encoding="utf-8") as out:
        out.write(text.replace("[Settings]\n", "[Settings]\n" + values, 1))
    settings = os.path.join(desk.data_dir, "LocDat", "POS_BAS.DBF")
    with open(settings, "r+b") as record:
        for offset, value in ((512, b"token"), (640, b"key"), (768, b"M-1"), (896, b"Varnex")):
            record.seek(offset)
            record.write(value.ljust(128, b"\0"))
        record.seek(1024)
        word, = struct.unpack("<H", record.read(2))
        record.seek(1024)
        record.write(struct.pack("<H", word | 1))


class Payer(Clerk):
    """The clerk at the payment dialogs."""

    def dialog(self, caption):
        self.expect_front(caption)
        return self.desk.wait_node(role="dialog", name=caption)

    def dialog_text(self, dialog):
        """The dialog's message: its longest label."""
        labels = [n.name or "" for n in self.desk.find(role="label", root=dialog)]
        return max(labels, key=len, default="")

    def expect_dialog_text(self, dialog, *parts):
        return wait_for(lambda: all(p in (t := self.dialog_text(dialog)) for p in parts) and t,
                        lambda: f"the dialog to say {parts} (it says {self.dialog_text(dialog)!r})")

    def expect_focus(self, node, what):
        wait_for(lambda: self.desk.has_state(node, "focused"),
                 lambda: f"{what} to take the keys (the focus is on "
                         f"{[self.desk.describe(n) for n in self.desk.nodes(predicate=lambda n: self.desk.has_state(n, 'focused'))]})")


def ring(clerk, amount, department, total):
    clerk.desk.type(str(amount))
    clerk.press_key_text(clerk.keyboard_key_of(department))
    clerk.expect_totals(1, total)


def expect_no_row(clerk, name, rung):
    """The open sale on screen shows its line of `rung` and none of `name`
    (a tender not taken)."""
    rows = wait_for(lambda: (r := clerk.sale_rows()) and any(row and rung in row[0] for row in r) and r,
                    lambda: f"the sale's {rung} line on screen (rows: {clerk.sale_rows()})")
    if any(row and name in row[0] for row in rows):
        raise DeskError(f"the sale shows a {name} line: {rows}")


def tender_ended(clerk, name):
    """The totals pane tells the tender that paid: the sale has ended."""
    return name in ((clerk.totals() or {}).get("メッセージ") or "")


def payments(clerk, service, terminal, part):
    desk = clerk.desk
    closed = []  # (total, tender) of each finished sale

    def left_open_then_paid_in_cash(caption, total, tender, department, not_paid):
        """The payment's dialog closed without paying: the sale stays open
        with no line of the tender, nothing was paid (not_paid checks the
        peer), and Enter pays it in cash."""
        wait_for(lambda: caption not in desk.front_title(), f"the {caption} dialog to close")
        clerk.expect_front("Varnex - [登録")
        clerk.expect_totals(1, total)
        expect_no_row(clerk, tender, department)
        not_paid()
        desk.press("Return")
        wait_for(lambda: sale_ended(clerk), lambda: f"the sale to end in cash (totals: {clerk.totals()})")
        clerk.expect_amount_row("現計", total)
        closed.append((total, "現計"))

    def sign_on():
        clerk.sign_on("6284")
        clerk.expect_front("Varnex - [登録")
        clerk.expect_totals(0, 0)
    clerk.step("sign on with the master code", sign_on)

    def open_code_dialog():
        desk.press("F6", modifiers=["Shift_L"])  # ｺｰﾄﾞ売
        dialog = clerk.dialog(CODE_DIALOG)
        # The order ID begins with the store id, the shop's number text up to
        # its first blank or double-byte character ("ZEMTAマート 01" gives
        # ZEMTA), then the register's own number: the text names no other.
        clerk.expect_dialog_text(dialog, CODE_OPENING, "オーダーID: ZEMTA-1-")
        entry = desk.wait_node(role="text", root=dialog)
        clerk.expect_focus(entry, "the code entry")
        return dialog, entry

    def paid_by_code():
        ring(clerk, 1000, "青果", 1080)
        dialog, entry = open_code_dialog()
        desk.screenshot("barcode payment opened")
        desk.scan("111")
        clerk.expect_dialog_text(dialog, CODE_PAID, "結果コード: 01600000")
        complete = desk.wait_node(role="push button", name="決済完了", root=dialog)
        clerk.expect_focus(complete, "決済完了")
        desk.screenshot("barcode payment paid")
        if desk.has_state(desk.wait_node(role="push button", name="キャンセル", root=dialog), "enabled"):
            raise DeskError("キャンセル is offered on a payment the service took")
        desk.press("Return")
        wait_for(lambda: CODE_DIALOG not in desk.front_title(), "the barcode payment dialog to close")
        wait_for(lambda: tender_ended(clerk, "ｺｰﾄﾞ売"), lambda: f"the sale to end (totals: {clerk.totals()})")
        clerk.expect_amount_row("ｺｰﾄﾞ売", 1080)
        charges = service.log("charges.log")
        if len(charges) != 1 or not charges[0].startswith("pay "):
            raise DeskError(f"one charge expected: {charges}")
        requests = service.log("requests.log")
        if len(requests) != 1 or '"amount": 1080,' not in requests[0] or '"code": "111"' not in requests[0]:
            raise DeskError(f"one request of 1080 for code 111 expected: {requests}")
        # The register's time goes out with its zone's offset.
        stamp = r'"created_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d' + re.escape(desk.utc_offset) + '"'
        if not re.search(stamp, requests[0]):
            raise DeskError(f"the request's time should carry {desk.utc_offset}: {requests[0]}")
        closed.append((1080, "ｺｰﾄﾞ売"))
    if part == "Payments":
        clerk.step("ring 1000 on 青果, ｺｰﾄﾞ売, scan 111: paid once, the sale ends", paid_by_code)

    def expired_code():
        ring(clerk, 500, "精肉", 540)
        dialog, entry = open_code_dialog()
        desk.scan("222")
        clerk.expect_dialog_text(dialog, CODE_EXPIRED, CODE_FAILED, "結果コード: 01612013")
        # The clerk may scan another code at once: it takes the refused
        # one's place. (333 gets a reply without a result, and charges nothing.)
        clerk.expect_focus(entry, "the code entry")
        desk.screenshot("barcode payment refused")
        desk.scan("333")
        clerk.expect_dialog_text(dialog, "サーバーからの結果コードを受け取れませんでした。", CODE_FAILED)
        sent = [re.search(r'"code": "(\d*)"', line).group(1) for line in service.log("requests.log")]
        if sent[1:] != ["222", "333"]:
            raise DeskError(f"the codes sent after the first sale should be 222 and 333: {sent[1:]}")
        clerk.expect_focus(entry, "the code entry")
        cancel = desk.wait_node(role="push button", name="キャンセル", root=dialog)
        wait_for(lambda: desk.has_state(cancel, "enabled"), "キャンセル to be offered")
        desk.screenshot("barcode payment without a result")
        desk.press("Escape")

        def nothing_charged():
            if len(service.log("charges.log")) != 1:
                raise DeskError(f"the refused code was charged: {service.log('charges.log')}")
        left_open_then_paid_in_cash(CODE_DIALOG, 540, "ｺｰﾄﾞ売", "精肉", nothing_charged)
    if part == "Payments":
        clerk.step("ring 500 on 精肉, scan the expired 222: refused in the service's words, "
                   "nothing charged; paid in cash", expired_code)

    def answer_lost():
        ring(clerk, 400, "食品", 432)
        dialog, entry = open_code_dialog()
        # The service charges 444, then drops the connection unanswered.
        desk.scan("444")
        clerk.expect_dialog_text(dialog, CODE_UNKNOWN, "（サーバーとの接続が応答の前に切れました）",
                                 "お客様に請求された可能性があります。")
        again = desk.wait_node(role="push button", name="再照会", root=dialog)
        clerk.expect_focus(again, "再照会")
        cancel = desk.wait_node(role="push button", name="キャンセル", root=dialog)
        if desk.has_state(cancel, "enabled"):
            raise DeskError("キャンセル is offered on a payment that may have been charged")
        desk.screenshot("barcode payment unknown")
        # Escape leaves it open: the customer may have paid.
        desk.press("Escape")
        desk.press("Return")  # 再照会: the same order ID asked again
        clerk.expect_dialog_text(dialog, CODE_PAID)
        complete = desk.wait_node(role="push button", name="決済完了", root=dialog)
        clerk.expect_focus(complete, "決済完了")
        desk.press("Return")
        wait_for(lambda: CODE_DIALOG not in desk.front_title(), "the barcode payment dialog to close")
        wait_for(lambda: tender_ended(clerk, "ｺｰﾄﾞ売"), lambda: f"the sale to end (totals: {clerk.totals()})")
        clerk.expect_amount_row("ｺｰﾄﾞ売", 432)
        charges = service.log("charges.log")
        orders = [re.search(r'"merchant_order_id": "([^"]*)"', line).group(1) for line in service.log("requests.log")]
        if len(charges) != 2 or orders[-2:] != [orders[-1]] * 2 or charges[-1] != "pay " + orders[-1]:
            raise DeskError(f"444 should be charged once, asked twice under one order ID: {charges}, {orders}")
        closed.append((432, "ｺｰﾄﾞ売"))
    if part == "Payments":
        clerk.step("ring 400 on 食品, scan 444, the answer is lost: the result is unknown, Escape keeps it; "
                   "再照会 finds it paid, charged once", answer_lost)

    def open_card_dialog(amount):
        desk.press("F2")  # クレジット
        question = desk.wait_alert(CARD_QUESTION)
        desk.click_node(desk.wait_node(role="push button", name_part="はい", root=question))
        dialog = clerk.dialog(CARD_DIALOG)
        clerk.expect_dialog_text(dialog, CARD_SENT, CARD_OPERATE)
        asked = wait_for(lambda: terminal.requests, "the terminal to be asked for the amount")
        if len(asked) != 1 or terminal.amount(asked[0]) != amount or asked[0][1:3] != b"10":
            raise DeskError(f"one request of {amount} in business mode expected: {asked}")
        return dialog

    def paid_by_card():
        terminal.requests.clear()
        ring(clerk, 2000, "青果", 2160)
        open_card_dialog(2160)
        desk.screenshot("card terminal asked")
        terminal.result("00")
        wait_for(lambda: CARD_DIALOG not in desk.front_title(), "the card terminal dialog to close")
        wait_for(lambda: tender_ended(clerk, "クレジット"), lambda: f"the sale to end (totals: {clerk.totals()})")
        clerk.expect_amount_row("クレジット", 2160)
        # The terminal's sequence number moves on with the payment.
        if '"JET Sequence Number"=int:2' not in open(profile_path(desk), encoding="utf-8").read():
            raise DeskError("the profile's JET Sequence Number should be 2 after the first card payment")
        closed.append((2160, "クレジット"))
    if part == "PaymentsByCard":
        clerk.step("ring 2000 on 青果, クレジット in business mode: the terminal is asked for 2160, "
                   "the card pays, the sale ends", paid_by_card)

    def card_refused():
        terminal.requests.clear()
        ring(clerk, 300, "精肉", 324)
        dialog = open_card_dialog(324)
        terminal.result("01", "G12")
        clerk.expect_dialog_text(dialog, "カード決済端末からエラーコード「G12」を受信しました。")
        cancel = desk.wait_node(role="push button", name="信売取消", root=dialog)
        clerk.expect_focus(cancel, "信売取消")
        desk.screenshot("card refused")
        desk.press("Return")

        def card_not_paid():
            if tender_ended(clerk, "クレジット"):
                raise DeskError(f"the refused card paid: {clerk.totals()}")
        left_open_then_paid_in_cash(CARD_DIALOG, 324, "クレジット", "精肉", card_not_paid)
    if part == "PaymentsByCard":
        clerk.step("ring 300 on 精肉, クレジット: the card is refused with the terminal's code, "
                   "Enter cancels, the sale stays open; paid in cash", card_refused)

    def daily_file():
        transactions = [t for day in read_daily_files(desk.data_dir) for t in day]
        sales = [(t[2], [line[1] for line in t[3]]) for t in transactions]
        if [total for total, _ in sales] != [total for total, _ in closed]:
            raise DeskError(f"the daily file's sales {sales} should be {closed}")
        for (total, names), (_, tender) in zip(sales, closed):
            if tender not in names:
                raise DeskError(f"the sale of {total} should be paid by {tender}: {names}")
    clerk.step("the daily file closes every sale, each with its tender", daily_file)


# The parts, each on a shop and peers of its own: the barcode payment; the card.
PARTS = ("Payments", "PaymentsByCard")


def main(argv):
    part = argv[1] if len(argv) > 1 else PARTS[0]
    if part not in PARTS:
        raise SystemExit(f"unknown part {part}")
    if not shutil.which("openssl"):
        print("skipped: openssl is not installed")
        return SKIPPED
    os.makedirs(OUTPUT, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="varnex-payments-")
    service = terminal = None
    try:
        service = CodePaymentService(folder)
        terminal = JetTerminal(folder)
        with Desk(PROGRAM, MKDEMO, PROJECT, OUTPUT) as desk:
            desk.make_demo_shop()
            set_up_the_shop(desk, service, terminal)
            desk.start_register()
            clerk = Payer(desk)
            try:
                payments(clerk, service, terminal, part)
            except Exception:
                traceback.print_exc()
                for name in ("requests.log", "charges.log"):
                    print(f"{name}: {service.log(name)}")
                print(f"the card terminal received: {bytes(terminal.received)!r}")
                print(f"screenshots and logs: {OUTPUT}")
                return 1
    finally:
        for peer in (terminal, service):
            if peer is not None:
                peer.close()
        shutil.rmtree(folder, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
