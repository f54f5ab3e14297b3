/*
 * Runs one card payment as a dialog whose timer polls the link's shared flags (state, reply ready,
 * busy). DoModal and Create both route messages to Proc, where OnInitDialog clears the flags,
 * starts the timer and sends the first request, and OnTimer then advances the exchange. On
 * interfaces below 2 the amount goes out at once; on the others a request without an amount goes
 * first, and the amount follows once the terminal asks for it. End stores the result, which
 * DoModal prefers to the dialog's own return value.
 */
#include "app/register/devices/jet_dialog.h"

#include <cstdio>
#include <cstring>

#include "app/register/devices/jet_link.h"
#include "platform/base/message_box.h"
#include "platform/ui/dialog.h"

namespace varnex::reg {

namespace ui = platform::ui;

namespace {

// Ticks are counted in timer periods. At the default 200 ms, 15 ticks is 3 s, 50 ticks is 10 s and
// 1350 ticks is 270 s.
constexpr int32_t kIdOk = 1, kIdCancel = 2;
constexpr int32_t kSilenceTicks = 50, kUnreadableTicks = 15, kNoticeTicks = 1350;

}  // namespace

intptr_t CJetDlg::DoModal(HWND parent) {
  const intptr_t r = ui::dialogBox(kTemplate, parent, [this](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    return Proc(h, m, wp, lp);
  });
  // If End never ran (m_nResult still 0), the value dialogBox returned is used.
  return m_nResult ? m_nResult : r;
}

HWND CJetDlg::Create(HWND parent) {
  return ui::createDialog(kTemplate, parent, [this](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    return Proc(h, m, wp, lp);
  });
}

HWND CJetDlg::Item(int32_t id) const { return ui::dialogItem(m_hWnd, id); }

const char* CJetDlg::KindText() const { return m_nKind == 1 ? "売上" : "返品"; }

void CJetDlg::StopTimer() {
  if (m_bTimer && m_hWnd) ui::killTimer(m_hWnd, kTimer);
  m_bTimer = false;
}

// StopTimer needs m_hWnd, so it runs before the handle is cleared. Clearing m_hWnd makes any later
// OnTimer return at once.
void CJetDlg::End(intptr_t result) {
  StopTimer();
  m_nResult = result;
  HWND self = m_hWnd;
  m_hWnd = nullptr;
  ui::endDialog(self, result);
}

void CJetDlg::ShowFinal(const std::string& text) {
  StopTimer();
  ui::setDialogItemText(m_hWnd, kText, text);
  HWND cancel = Item(kIdCancel);
  ui::enableWindow(cancel, true);
  ui::setDefaultButton(Item(kIdOk), false);
  ui::setDefaultButton(cancel, true);
  ui::setFocus(cancel);
}

// OK is disabled first. ShowFinal then enables Cancel and makes it the default button, so Cancel
// is the only way out.
void CJetDlg::ShowRefusal(const std::string& text) {
  // The terminal said the payment was not made: nothing is left to confirm
  // by hand, so 信売完了 (offered while the terminal was being operated)
  // goes; 信売取消 ends the dialog.
  ui::enableWindow(Item(kIdOk), false);
  ShowFinal(text);
}

// Without the amount step, -1 goes as the amount. A failed send with an empty error text shows
// nothing, and the silence limit in OnTimer later leads to a resend.
void CJetDlg::SendRequest(bool amountStep) {
  ++m_nSends;
  if (!m_link.SendJetRequest(m_nBusiness, m_nKind, m_nReceipt, amountStep ? m_nAmount : -1) &&
      !m_link.m_strError.empty()) {
    // A request that cannot be framed is never sent: say why.
    ShowFinal(m_link.m_strError + "\n\n「信売取消」ボタンを押して下さい。");
  }
}

// Clearing the flags keeps an earlier reply from being taken for this one. State -1 is not 0, 6 or
// 21, so until the link changes it only kSilenceTicks can trigger a resend.
void CJetDlg::OnInitDialog() {
  m_link.m_nJetState = -1;
  m_link.m_bJetReplyReady = 0;
  m_link.m_bJetBusy = 0;
  m_bAmountPhase = m_link.m_nInterface < 2;
  ui::setTimer(m_hWnd, kTimer, m_nTickMs);
  m_bTimer = true;
  ui::setDialogItemText(m_hWnd, kText, "カード決済端末からの応答を待機しています。");
  SendRequest(m_bAmountPhase);
}

// On interfaces below 2, only a refusal is handled here. On the others, a status that ended
// normally ends the dialog with Cancel. An error status, or a result notice of class '2' with
// detail '0' to '2', is shown as a refusal. Anything else returns 1 so that OnTimer reads the
// reply itself.
int32_t CJetDlg::DecodeReply() {
  const JetReply reply(m_link.ReplyText(), m_link.ReplyLength());
  char text[512];
  if (m_link.m_nInterface < 2) {
    if (reply.OlderRefused()) {
      std::snprintf(text, sizeof text, "カード決済端末からエラーコード「%s」を受信しました。",
                    reply.OlderErrorCode().c_str());
      ShowRefusal(text);
      return 0;
    }
    return 1;
  }
  if (reply.IsStatus()) {
    if (reply.StatusEndedNormally()) {
      End(kIdCancel);
      return 0;
    }
    if (reply.HasErrorStatus()) {
      std::snprintf(text, sizeof text, "カード決済端末からエラーステータス「%s: %s」を受信しました。",
                    reply.ErrorStatus().c_str(), reply.ErrorDetail().c_str());
      ShowRefusal(text);
      return 0;
    }
    return 1;
  }
  if (reply.IsResultNotice() && reply.OutcomeClass() == '2') {
    const char detail = reply.OutcomeDetail();
    const char* outcome = detail == '0'   ? "取引不成立（取引不可）"
                          : detail == '1' ? "取引不成立（自動取消）"
                          : detail == '2' ? "取引不成立（通信障害）"
                                          : nullptr;
    if (!outcome) return 1;
    std::snprintf(text, sizeof text, "カード決済端末から取引結果「%s」を受信しました。", outcome);
    ShowRefusal(text);
    return 0;
  }
  return 1;
}

void CJetDlg::OnTimer() {
  if (!m_hWnd) return;
  ++m_nTicks;
  CJetLink& link = m_link;
  if (!m_bAccepted) {
    // State 6 means the request was taken. In the first step, the retries are reset so that the
    // amount request later gets its own three resends.
    if (link.m_nJetState == 6) {
      link.m_bJetReplyReady = 0;
      link.m_nJetState = 0;
      m_nTicks = 0;
      if (!m_bAmountPhase) {
        m_nRetries = 0;
        m_bAccepted = true;
        return;
      }
      std::string text = std::string("カード決済端末に") + KindText() + "金額を送信しました。\n\nカード決済端末を操作して下さい。";
      if (m_nKind != 1 && link.m_nInterface < 3) text += "\n\n※デビットの場合、運用上利用できません。";
      ui::setDialogItemText(m_hWnd, kText, text);
      HWND ok = Item(kIdOk), cancel = Item(kIdCancel);
      ui::enableWindow(cancel, true);
      // Only interface 0 offers OK for confirming by hand at this point. On the other interfaces
      // the result must come from the terminal.
      if (link.m_nInterface == 0) {
        ui::enableWindow(ok, true);
        ui::setDefaultButton(cancel, false);
        ui::setDefaultButton(ok, true);
        ui::setFocus(ok);
      } else {
        ui::setDefaultButton(ok, false);
        ui::setDefaultButton(cancel, true);
        ui::setFocus(cancel);
      }
      m_bAccepted = true;
      return;
    }
    const bool nak = link.m_nJetState == 21;
    // A NAK (21) resends at once, state 0 resends after 15 ticks, and any state resends after 50.
    // The check m_nRetries++ < 3 allows three resends: the first send plus three makes four, and
    // after that the link answers with EOT.
    if (nak || (link.m_nJetState == 0 && m_nTicks >= kUnreadableTicks) || m_nTicks >= kSilenceTicks) {
      m_nTicks = 0;
      if (m_nRetries++ < 3) {
        SendRequest(m_bAmountPhase);
        return;
      }
      StopTimer();
      link.StartAnswer(kJetTimerEot);
      if (nak)
        ShowFinal(std::string(KindText()) +
                  "の送信はカード決済端末に拒否されました。\n\nカード決済端末のモードを確認して下さい。");
      else
        ShowFinal("カード決済端末からの応答がありませんでした。\n\nカード決済端末の状態や接続ケーブルを点検して下さい。");
    }
    return;
  }
  // The terminal's amount request is marked with m_bResultOk, and its sequence is kept in the
  // link. Once the link is idle, the amount is sent and m_bAccepted is cleared, so its
  // acknowledgement and resends pass through the branch above again.
  if (!m_bAmountPhase) {
    if (link.m_bJetReplyReady) {
      if (DecodeReply() == 0) {
        link.m_bJetReplyReady = 0;
        return;
      }
      const JetReply reply(link.ReplyText(), link.ReplyLength());
      if (reply.IsAmountRequest()) {
        link.m_nSequence = reply.Sequence();
        link.m_bJetReplyReady = 0;
        m_bResultOk = true;
      }
    }
    if (m_bResultOk && !link.m_bJetBusy) {
      m_nTicks = 0;
      m_bAmountPhase = true;
      m_bAccepted = false;
      m_bResultOk = false;
      SendRequest(true);
    } else if (m_nTicks >= kSilenceTicks) {
      ShowFinal("カード決済端末からの要求がありませんでした。\n\nカード決済端末の状態や接続ケーブルを点検して下さい。");
    }
    return;
  }
  if (link.m_bJetReplyReady) {
    if (DecodeReply() == 0) {
      link.m_bJetReplyReady = 0;
      return;
    }
    const JetReply reply(link.ReplyText(), link.ReplyLength());
    // On interfaces below 2, every reply that DecodeReply did not handle ends the dialog: OK if
    // the reply says accepted, otherwise Cancel.
    if (link.m_nInterface < 2) {
      link.m_bJetReplyReady = 0;
      const bool ok = reply.OlderAccepted();
      m_bSucceeded = ok;
      End(ok ? kIdOk : kIdCancel);
      return;
    }
    // On class '1' detail '0', the payment is marked made (m_bSucceeded), which locks out Cancel.
    // The dialog then waits for the link to stop being busy. Class '3' detail '0' only restarts
    // the tick count.
    if (reply.OutcomeClass() == '1' && reply.OutcomeDetail() == '0') {
      ui::setDialogItemText(m_hWnd, kText,
                            "カード決済端末から「取引成立」を受信しました。\n\nカード決済端末からの伝送終結を待機しています。");
      m_nTicks = 0;
      m_bResultOk = true;
      m_bSucceeded = true;
      ui::enableWindow(Item(kIdOk), true);
    } else if (reply.OutcomeClass() == '3' && reply.OutcomeDetail() == '0') {
      ui::setDialogItemText(m_hWnd, kText,
                            "カード決済端末から「話中（再実行）」を受信しました。\n\nカード決済端末からの通知を待機しています。");
      m_nTicks = 0;
    }
    link.m_bJetReplyReady = 0;
    return;
  }
  // After success, the dialog ends with OK when the link is idle, or after 50 more ticks. With no
  // result after 1350 ticks, the timer stops and the operator chooses.
  if (m_bResultOk && (!link.m_bJetBusy || m_nTicks >= kSilenceTicks)) {
    End(kIdOk);
  } else if (m_nTicks >= kNoticeTicks) {
    StopTimer();
    ui::setDialogItemText(m_hWnd, kText,
                          "カード決済端末からの通知がありませんでした。\n\n「信売完了」／「信売取消」ボタンを操作して下さい。");
    ui::enableWindow(Item(kIdOk), true);
    ui::enableWindow(Item(kIdCancel), true);
  }
}

LRESULT CJetDlg::Proc(HWND h, uint32_t m, WPARAM wp, LPARAM) {
  switch (m) {
    case ui::kWmInitDialog:
      m_hWnd = h;
      OnInitDialog();
      return 1;
    case ui::kWmTimer:
      if (wp != kTimer) return 0;
      OnTimer();
      return 1;
    case ui::kWmDestroy:
      StopTimer();
      return 0;
    case ui::kWmClose:
    case ui::kWmCommand: {
      // Closing the window counts as Cancel. OK acts only while its button is enabled.
      const uint32_t id = m == ui::kWmClose ? kIdCancel : ui::lowWord(wp);
      if (id == kIdOk) {
        if (ui::isWindowEnabled(Item(kIdOk))) End(kIdOk);
        return 1;
      }
      if (id != kIdCancel) return 0;
      // A charged customer always gets the tender written: after success
      // there is no cancel, and while the terminal still works on the
      // request the operator confirms it first.
      if (m_bSucceeded || !ui::isWindowEnabled(Item(kIdCancel))) return 1;
      // While the timer still runs, a request may be out, so cancelling needs a Yes. Once a final
      // message has stopped the timer, Cancel ends the dialog at once.
      if (m_bTimer &&
          ui::messageBox(m_hWnd, "カード決済端末で取引中です。\n取引を取り消しますか？", "カード決済端末",
                         platform::kMbYesNo | platform::kMbIconQuestion) != platform::kIdYes)
        return 1;
      End(kIdCancel);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace varnex::reg
