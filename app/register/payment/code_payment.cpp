/*
 * Runs a single one-time-code payment or refund dialog and builds the texts it sends.
 * CodeStoreIdsOf splits the store/machine text of the settings record into store and POS ids,
 * which feed CodeOrderId and the request body. CodeOffsetMinutes and CodeRequestTime stamp the
 * request, and JsonQuoted escapes its code page 932 fields. CCodeDlg moves through Entry, Sending,
 * Success and Unknown: OnOK or a button builds a body, Send posts it, and ShowReply maps the
 * outcome back to a state. m_bUnknown and m_bRefundingUnknown are shared by these calls and decide
 * whether a failed reply returns to Entry or stays Unknown.
 */
#include "app/register/payment/code_payment.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/base/cp932.h"
#include "platform/base/profile.h"
#include "platform/ui/dialog.h"
#include "app/register/engine/records.h"
#include "app/register/print/receipt_printer.h"

namespace varnex::reg {

namespace ui = platform::ui;

namespace {

// The values DoModal and Result() hand back; kIdCancel is also the dialog's Cancel button, which
// Send and ShowFailure disable and enable.
constexpr int32_t kIdOk = 1, kIdCancel = 2;

// Returns an empty string when the text is all blanks, so a blank settings field reads as empty.
std::string trimBlanks(std::string text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Bytes that continue a store or POS id run; any other byte, including both bytes of a double-byte
// character, separates.
bool runByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

// The attribute lets the compiler check each call's arguments against its pattern; output longer
// than the buffer is cut to 1023 bytes by vsnprintf.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

// Appended to every failure text; it starts with a line break, so a text ending in one leaves a
// blank line before it.
const char* failureLine(int32_t kind) {
  return kind == kCodeKindRefund ? "\n戻し（返品）処理は失敗しました。" : "\nバーコード決済は失敗しました。";
}

// The user-scope profile, read for the service's host, port and CA file on every Send.
const platform::Profile& profile() { return platform::Profile::of(platform::ProfileScope::User); }

struct ResultText {
  const char* code;
  const char* text;
};
// The clerk's message for each result code the table knows; the success code is not listed, so
// CodeResultText returns null for it.
const ResultText kResultTexts[] = {
    {"01612013", "バーコードの有効期限が切れています。"},
    {"01612501", "ＰａｙＰａｙ残高不足です。"},
    {"01612502", "取引金額が上限を超えています。"},
    {"01612503", "利用不可能なユーザーです。"},
    {"01612504", "利用不可能な加盟店です。"},
    {"01612505", "ＰａｙＰａｙ残高その他のエラーです。"},
    {"01612601", "ヤフーウォレットの残高不足です。"},
    {"01612602", "ヤフーウォレットの１回の決済金額上限を超えています。"},
    {"01612603", "ヤフーウォレットの１日の決済金額上限を超えています。"},
    {"01612604", "ヤフーウォレットのステータスエラーです。"},
    {"01612605", "ヤフーウォレットその他のエラーです。"},
    {"01612701", "オーソリ有効期限エラーです。"},
    {"01612702", "オーソリ金額オーバーエラーです。"},
    {"01612703", "オーソリ残高不足エラーです。"},
    {"01612704", "オーソリカード無効エラーです。"},
    {"01612705", "オーソリその他のエラーです。"},
    {"01610000", "想定していないリクエスト異常です。"},
    {"01611000", "リクエストボディのフォーマット異常です。"},
    {"01612011", "ワンタイムコードのフォーマット異常です。"},
    {"01612012", "ワンタイムコードが存在しません。"},
    {"01612014", "同じワンタイムコードが利用されました。"},
    {"01612061", "加盟店ＩＤのフォーマット異常です。"},
    {"01612071", "オーダーＩＤのフォーマット異常です。"},
    {"01612081", "決済金額のフォーマット異常です。"},
    {"01612091", "ストア／マシン№のフォーマット異常です。"},
    {"01612101", "ストア／マシン№のフォーマット異常です。"},
    {"01612111", "レシート番号のフォーマット異常です。"},
    {"01612121", "決済事業者コードのフォーマット異常です。"},
    {"01612131", "取引日時のフォーマット異常です。"},
    {"01612141", "取引内容のフォーマット異常です。"},
    {"01612151", "オーダーＩＤのフォーマット異常です。"},
    {"01612161", "戻し（返品）処理を行うオーダーＩＤのフォーマット異常です。"},
    {"01612171", "戻し（返品）日時のフォーマット異常です。"},
    {"01613001", "アカウント（X-Auth）が設定されていません。"},
    {"01613002", "アカウント（X-Auth）が無効です。"},
    {"01614000", "サーバー障害です。"},
    {"01615000", "サーバーメンテナンス中です。"},
    {"01616000", "サーバー過負荷のため処理を中断しました。"},
    {"01612800", "指定されたオーダーＩＤによる決済がありません。"},
    {"01612902", "戻し（返品）処理が可能な期間を過ぎています。"},
    {"01612904", "戻し（返品）処理中のため受理できません。"},
};

}  // namespace

// At most 24 bytes are copied and a null pointer or early NUL leaves the rest blank, then the text
// is trimmed. The run before the first separator becomes the store id; after that, each run that a
// later separator closes is appended to the POS id. With no separator the whole text is the store
// id, and an empty POS id falls back to fallbackPosId.
CodeStoreIds CodeStoreIdsOf(const char* storeMachine24, const std::string& fallbackPosId) {
  std::string text(24, ' ');
  for (size_t i = 0; i < 24 && storeMachine24 && storeMachine24[i]; ++i) text[i] = storeMachine24[i];
  text = trimBlanks(text);
  CodeStoreIds ids;
  bool separated = false;
  size_t runStart = 0;
  bool trail = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Both bytes of a double-byte character separate: a trail byte may
    // look like a letter ("ト" is 83 67, a "g").
    const bool doubleByte = trail || platform::cp932::isLeadByte(c);
    // A lead byte sets trail for the next byte only; the trail byte clears it even if its value is
    // also a lead byte.
    trail = !trail && platform::cp932::isLeadByte(c);
    if (!doubleByte && runByte(c)) continue;
    if (!separated) {
      ids.storeId = text.substr(0, i);
      separated = true;
    } else {
      ids.posId += text.substr(runStart, i - runStart);
    }
    runStart = i + 1;
  }
  // Covers both text with no separator and text that starts with one.
  if (ids.storeId.empty()) ids.storeId = text;
  if (ids.posId.empty()) ids.posId = fallbackPosId;
  return ids;
}

std::string CodeOrderId(const CodeStoreIds& ids, int32_t year, int32_t month, int32_t day, uint32_t receipt,
                        int32_t tenderNumber) {
  // Receipt 42 gives the last part "00042"; values wider than the field widths are printed in
  // full, not cut.
  std::string id = format("%s-%s-%04u%02u%02u-%05u", ids.storeId.c_str(), ids.posId.c_str(),
                          static_cast<unsigned>(year), static_cast<unsigned>(month), static_cast<unsigned>(day),
                          static_cast<unsigned>(receipt));
  // Only tenders after the first get a suffix: tender 2 adds "-2", tender 1 or less adds nothing.
  if (tenderNumber > 1) id += format("-%d", tenderNumber);
  return id;
}

int32_t CodeOffsetMinutes(const platform::LocalTime& t, int64_t unixSeconds) {
  // The wall clock's reading taken as UTC, less the instant: days since
  // 1970 by the civil calendar.
  const int64_t y = t.month <= 2 ? t.year - 1 : t.year;
  // Floor division for negative years, so each era of 400 years holds exactly 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  // Months count from March, so the leap day ends the year: March 1 is day 0, and January 1 is
  // (153 * 10 + 2) / 5 = 306.
  const int64_t dayOfYear = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // The constant shifts the March-based count so that the Unix epoch is day 0.
  const int64_t days = era * 146097 + dayOfEra - 719468;
  const int64_t wall = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  // To the nearest minute: the two readings may lie a second apart.
  const int64_t seconds = wall - unixSeconds;
  // Rounds half away from zero: 32399 seconds gives (32399 + 30) / 60 = 540 minutes, that is
  // +09:00.
  return static_cast<int32_t>((seconds + (seconds >= 0 ? 30 : -30)) / 60);
}

// The sign is written separately and the magnitude split: 540 gives "+09:00", -330 gives "-05:30".
std::string CodeRequestTime(const platform::LocalTime& t, int32_t offsetMinutes) {
  const int32_t offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  return format("%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
}

std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A lead byte and its trail byte are copied unexamined, so a trail byte 5C is never escaped; a
    // lead byte as the final byte falls through to the checks below.
    if (platform::cp932::isLeadByte(c) && i + 1 < text.size()) {
      out += text.substr(i, 2);
      ++i;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += format("\\u%04x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string CodeRequestBody(const CodeRequest& r) {
  // The receipt goes out as a quoted five-digit string, e.g. "00042", in both request kinds.
  const std::string receipt = JsonQuoted(format("%05u", r.receipt));
  std::string body = "{\"merchant_id\": " + JsonQuoted(r.merchantId);
  // A refund names its own order ID and the order being refunded, and carries no amount or
  // products.
  if (r.kind == kCodeKindRefund) {
    body += ",\"merchant_refund_id\": " + JsonQuoted(r.orderId);
    body += ",\"refund_target_merchant_order_id\": " + JsonQuoted(r.entry);
    body += ",\"store_id\": " + JsonQuoted(r.ids.storeId);
    body += ",\"pos_id\": " + JsonQuoted(r.ids.posId);
    body += ",\"receipt_number\": " + receipt;
    body += ",\"requested_at\": " + JsonQuoted(r.requestTime);
  } else {
    body += ",\"merchant_order_id\": " + JsonQuoted(r.orderId);
    body += ",\"code\": " + JsonQuoted(r.entry);
    body += ",\"amount\": " + std::to_string(r.amount);
    body += ",\"store_id\": " + JsonQuoted(r.ids.storeId);
    body += ",\"pos_id\": " + JsonQuoted(r.ids.posId);
    body += ",\"receipt_number\": " + receipt;
    body += ",\"created_at\": " + JsonQuoted(r.requestTime);
    // A payment is sent as one product line with quantity 1 whose price equals the whole amount.
    body += ",\"products\": [{\"product_id\": \"1\",\"product_name\": " + JsonQuoted(r.productName) +
            ",\"quantity\": 1,\"price\": " + std::to_string(r.amount) + "}]";
  }
  return body + "}";
}

// Used only when the reply's first line is too short to hold a result.
const char* CodeHttpStatusText(int32_t status) {
  switch (status) {
    case 400: return "解釈できない要求";
    case 404: return "要求 URL が見つかりません";
    case 405: return "サーバーが要求されたメソッドをサポートしていません";
    case 500: return "不明なサーバー エラー";
    case 503: return "サーバーの容量に達しました";
    default: return "未定義のエラー";
  }
}

// Takes the first "result_code" key in a single-line object, then the text between the first two
// quotes after the colon following it: {"result_code":"01600000"} gives 01600000.
bool CodeResultOf(const std::string& line, std::string* code) {
  if (line.empty() || line.front() != '{' || line.back() != '}') return false;
  const size_t key = line.find("\"result_code\"");
  if (key == std::string::npos) return false;
  const size_t colon = line.find(':', key);
  if (colon == std::string::npos) return false;
  const size_t open = line.find('"', colon);
  if (open == std::string::npos) return false;
  const size_t close = line.find('"', open + 1);
  if (close == std::string::npos) return false;
  *code = line.substr(open + 1, close - open - 1);
  return true;
}

// Linear search of kResultTexts; codes not in it, success included, give null.
const char* CodeResultText(const std::string& code) {
  for (const ResultText& r : kResultTexts)
    if (code == r.code) return r.text;
  return nullptr;
}

// ---- the dialog --------------------------------------------------------------------------

intptr_t CCodeDlg::DoModal(HWND parent) {
  const intptr_t r = ui::dialogBox(kTemplate, parent, [this](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    return Proc(h, m, wp, lp);
  });
  // A result stored by End wins; the dialog box's own return is used only when End was never
  // called.
  return m_nResult ? m_nResult : r;
}

HWND CCodeDlg::Create(HWND parent) {
  return ui::createDialog(kTemplate, parent, [this](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    return Proc(h, m, wp, lp);
  });
}

HWND CCodeDlg::Item(int32_t id) const { return ui::dialogItem(m_hWnd, id); }

void CCodeDlg::SetText(const std::string& text) { ui::setWindowText(Item(kText), text); }

// The handle is cleared before the dialog ends, so Handle() reports null once it is closed.
void CCodeDlg::End(intptr_t result) {
  m_nResult = result;
  HWND self = m_hWnd;
  m_hWnd = nullptr;
  ui::endDialog(self, result);
}

std::string CCodeDlg::Setting(const FieldPlace& place) const {
  // A field reaching past m_nSettingsSize, or a missing record, reads as empty instead of reading
  // past the record.
  if (!m_pSettings || static_cast<size_t>(place.offset) + place.size > m_nSettingsSize) return {};
  const char* field = reinterpret_cast<const char*>(m_pSettings) + place.offset;
  // The field stops at its first NUL or at its size, whichever comes first, and is then trimmed of
  // blanks.
  return trimBlanks(std::string(field, strnlen(field, place.size)));
}

void CCodeDlg::OnInitDialog() {
  // Zeroed, so a missing or too-short record leaves the store/machine text blank.
  char storeMachine[25] = {};
  if (m_pSettings && m_nSettingsSize >= settings::kStoreText.size)
    std::memcpy(storeMachine, m_pSettings + settings::kStoreText.offset, settings::kStoreText.size);
  m_ids = CodeStoreIdsOf(storeMachine, m_strFallbackPosId);
  // A given time is used as is, with its given offset; otherwise the local clock and the UTC clock
  // are both read now.
  if (!m_bTimeGiven) {
    m_RequestTime = platform::localTime();
    m_nOffsetMinutes =
        CodeOffsetMinutes(m_RequestTime, platform::unixSecondsOfFileTime(platform::fileTimeUtcNow()));
  }
  m_strRequestTime = CodeRequestTime(m_RequestTime, m_nOffsetMinutes);
  m_strOrderId = CodeOrderId(m_ids, m_RequestTime.year, m_RequestTime.month, m_RequestTime.day, m_nReceipt,
                             m_nTenderNumber);
  // Button 1 stays without a size, so that Enter (its default) sends.
  ui::showWindow(Item(kAskAgain), false);
  ui::showWindow(Item(kRefundCancel), false);
  ui::enableWindow(Item(kComplete), false);
  if (m_nKind == kCodeKindRefund) {
    ui::setWindowText(Item(kLabel), "オーダーＩＤ(&C):");
    // Drops the last five characters: for a first tender this is the receipt number, so the clerk
    // types only that after the prefilled part.
    const std::string prefill = m_strOrderId.substr(0, m_strOrderId.size() - 5);
    ui::setWindowText(Item(kEntry), prefill);
    ui::setCaretPosition(Item(kEntry), static_cast<int32_t>(prefill.size()));
    SetText(format("戻し（返品）処理を行います。\n戻し（返品）を行うオーダーＩＤを入力して、エンターキーを押して下さい。"
                   "\n\nオーダーID: %s",
                   m_strOrderId.c_str()));
    ui::setWindowText(Item(kComplete), "戻し完了");
  } else {
    SetText(format("バーコード決済処理を行います。\nお客様のスマートフォンに表示されているバーコードをスキャンして下さい。"
                   "\n\nオーダーID: %s",
                   m_strOrderId.c_str()));
  }
  ui::setFocus(Item(kEntry));
}

void CCodeDlg::OnOK() {
  // After success Enter closes with OK, the same as the complete button.
  if (m_state == State::Success) {
    End(kIdOk);
    return;
  }
  if (m_state == State::Unknown) {
    // Enter presses the button the focus is on: 再照会, where the dialog
    // puts it, or 返金して取消 when the clerk moved there.
    if (ui::focusWindow() == Item(kRefundCancel)) {
      RefundToCancel();
    } else {
      Send(m_strPaidBody, m_nKind);
    }
    return;
  }
  // While Sending nothing happens, so a second Enter cannot post a second request.
  if (m_state != State::Entry) return;
  const std::string entry = ui::windowText(Item(kEntry));
  // An empty entry field sends nothing and leaves the dialog waiting.
  if (entry.empty()) return;
  CodeRequest request;
  request.kind = m_nKind;
  request.merchantId = Setting(settings::kMerchantId);
  request.orderId = m_strOrderId;
  request.entry = entry;
  request.amount = m_nAmount;
  request.ids = m_ids;
  request.receipt = m_nReceipt;
  request.requestTime = m_strRequestTime;
  request.productName = Setting(settings::kProductName);
  Send(CodeRequestBody(request), m_nKind);
}

// Controls are locked before the request goes out; the state before Sending is kept so that a
// request that is never sent can restore it.
void CCodeDlg::Send(const std::string& body, int32_t kind) {
  ui::setEditReadOnly(Item(kEntry), true);
  ui::enableWindow(Item(kIdCancel), false);
  ui::enableWindow(Item(kAskAgain), false);
  ui::enableWindow(Item(kRefundCancel), false);
  const State before = m_state;
  m_state = State::Sending;
  m_strLastBody = body;
  // Only a body of the dialog's own kind is kept for 再照会, so a refund-to-cancel body never
  // replaces the payment body being asked about again.
  if (kind == m_nKind) m_strPaidBody = body;

  platform::HttpsRequest request;
  request.host = profile().getString(kSettingsSection, "Code Payment Host", "");
  request.port = static_cast<int32_t>(profile().getInt(kSettingsSection, "Code Payment Port", 443));
  request.caFile = profile().getString(kSettingsSection, "Code Payment CA File", "");
  request.path = kind == kCodeKindRefund ? "/v1/one_time_code/refund" : "/v1/one_time_code/pay";
  // No host means nothing is sent; if the result was already unknown it stays unknown, instead of
  // returning to entry.
  if (request.host.empty()) {
    m_state = before;
    if (before == State::Unknown) {
      SetUnknown("バーコード決済サービスが設定されていません。");
    } else {
      ShowFailure("バーコード決済サービスが設定されていません。\n（接続先の設定を確認して下さい）", kind);
    }
    return;
  }
  if (!platform::cp932ToUtf8(body, request.body)) {
    m_state = before;
    ShowFailure("送信できない文字が含まれています。", kind);
    return;
  }
  // Content-Length counts the UTF-8 bytes, not the code page 932 text.
  request.headers = {"X-Auth-Token: " + Setting(settings::kXAuthToken), "X-Auth-Key: " + Setting(settings::kXAuthKey),
                     "Content-Type: application/json;charset=UTF-8",
                     "Content-Length: " + std::to_string(request.body.size()), "Connection: close"};
  ShowReply(platform::httpsSend(request), kind);
}

// Returns to entry: the field is editable again and Cancel is enabled, since nothing was charged.
void CCodeDlg::ShowFailure(const std::string& text, int32_t kind) {
  m_state = State::Entry;
  SetText(text + failureLine(kind));
  ui::setEditReadOnly(Item(kEntry), false);
  ui::enableWindow(Item(kIdCancel), true);
  ui::setFocus(Item(kEntry));
  // The next scan takes the refused code's place rather than adding to it.
  ui::selectAllText(Item(kEntry));
}

// Sets m_bUnknown, which keeps later failures from returning to entry; only a payment dialog shows
// the refund-to-cancel button.
void CCodeDlg::SetUnknown(const std::string& reason) {
  m_state = State::Unknown;
  m_bUnknown = true;
  m_bRefundingUnknown = false;
  SetText(format("決済の結果を確認できませんでした。\n（%s）\nお客様に請求された可能性があります。\n\n"
                 "「再照会」：同じオーダーIDの結果をサーバーに問い合わせます。\n"
                 "「返金して取消」：決済を取り消します。\n\nオーダーID: %s",
                 reason.c_str(), m_strOrderId.c_str()));
  ui::setEditReadOnly(Item(kEntry), true);
  ui::enableWindow(Item(kIdCancel), false);
  ui::showWindow(Item(kAskAgain), true);
  ui::enableWindow(Item(kAskAgain), true);
  ui::showWindow(Item(kRefundCancel), m_nKind != kCodeKindRefund);
  ui::enableWindow(Item(kRefundCancel), m_nKind != kCodeKindRefund);
  // Focus on 再照会 makes Enter re-ask by default in OnOK.
  ui::setFocus(Item(kAskAgain));
}

void CCodeDlg::RefundToCancel() {
  CodeRequest request;
  request.kind = kCodeKindRefund;
  request.merchantId = Setting(settings::kMerchantId);
  // The refund gets its own order ID, this dialog's with "-R", and targets this dialog's order ID;
  // no amount is set because the refund body carries none.
  request.orderId = m_strOrderId + "-R";
  request.entry = m_strOrderId;
  request.ids = m_ids;
  request.receipt = m_nReceipt;
  request.requestTime = m_strRequestTime;
  m_bRefundingUnknown = true;
  // Kept Unknown so that if Send cannot send, it restores Unknown rather than Entry.
  m_state = State::Unknown;
  Send(CodeRequestBody(request), kCodeKindRefund);
}

const char* CodeFailureText(platform::HttpsFailure failure) {
  switch (failure) {
    case platform::HttpsFailure::Connect: return "サーバーが見つからないか、接続を受け付けません";
    case platform::HttpsFailure::Secure: return "サーバーとの安全な接続を確立できません";
    case platform::HttpsFailure::TimedOut: return "サーバーからの応答が時間内にありません";
    case platform::HttpsFailure::Dropped: return "サーバーとの接続が応答の前に切れました";
    default: return "通信エラーです";
  }
}

void CCodeDlg::ShowReply(const platform::HttpsReply& reply, int32_t kind) {
  // Read and cleared first, so each reply is handled in refund mode at most once.
  const bool refundOfUnknown = m_bRefundingUnknown;
  m_bRefundingUnknown = false;
  // The clerk is told why in the program's words; the library's own text
  // is English.
  const std::string why = CodeFailureText(reply.failure);
  if (reply.outcome == platform::HttpsOutcome::Unknown) {
    SetUnknown(why);
    return;
  }
  // Nothing reached the server: a first payment attempt may simply be retried, but a dialog
  // already unknown stays unknown.
  if (reply.outcome == platform::HttpsOutcome::NotSent) {
    if (m_bUnknown) {
      SetUnknown(why);
      return;
    }
    ShowFailure("サーバーに接続できませんでした。\n（" + why + "）\n", kind);
    return;
  }
  std::string line;
  platform::utf8ToCp932(reply.firstLine, line);
  std::string code;
  std::string failure;
  // A first line under 25 bytes is taken as no answer and reported with the HTTP status.
  if (reply.firstLine.size() < 25) {
    failure = format("サーバーからの応答がありませんでした。（%d: %s）\n\n", reply.status, CodeHttpStatusText(reply.status));
  } else if (!CodeResultOf(line, &code)) {
    failure = "サーバーからの結果コードを受け取れませんでした。\n\n";
  }
  if (refundOfUnknown) {
    // Cancelling a payment of unknown state: refunded, or never paid, both end unpaid.
    if (failure.empty() && (code == kCodeSuccess || code == "01612800")) {
      m_bUnknown = false;
      End(kIdCancel);
      return;
    }
    const char* text = CodeResultText(code);
    // Otherwise the state stays unknown, showing the result code with its message, or the first
    // line of the failure text.
    SetUnknown(failure.empty() ? code + (text ? std::string(" ") + text : std::string()) : failure.substr(0, failure.find('\n')));
    return;
  }
  if (!failure.empty()) {
    if (m_bUnknown) {
      SetUnknown(failure.substr(0, failure.find('\n')));
      return;
    }
    // Drops one of the two trailing line breaks; failureLine supplies its own.
    ShowFailure(failure.substr(0, failure.size() - 1), kind);
    return;
  }
  // A result: the state is known again.
  m_bUnknown = false;
  ui::showWindow(Item(kAskAgain), false);
  ui::showWindow(Item(kRefundCancel), false);
  if (code == kCodeSuccess) {
    m_state = State::Success;
    SetText(std::string(kind == kCodeKindRefund ? "戻し（返品）処理が成功しました" : "バーコード決済が成功しました") +
            "\n\n結果コード: " + code);
    // OK comes only from this button or Enter after success; ending here directly would skip the
    // clerk's confirmation.
    ui::enableWindow(Item(kComplete), true);
    ui::setFocus(Item(kComplete));
    return;
  }
  const char* text = CodeResultText(code);
  // ShowFailure sets the message, then the result code is appended to the text it left.
  ShowFailure(std::string(text ? text : "未対応の結果コードです。"), kind);
  SetText(ui::windowText(Item(kText)) + "\n\n結果コード: " + code);
}

LRESULT CCodeDlg::Proc(HWND h, uint32_t m, WPARAM wp, LPARAM) {
  if (m == ui::kWmInitDialog) {
    // The handle must be stored before OnInitDialog, since Item looks controls up through it.
    m_hWnd = h;
    OnInitDialog();
    return 0;  // the focus is set
  }
  if (m == ui::kWmClose) return m_state == State::Entry ? 0 : 1;  // the close box cancels only while nothing is out
  if (m != ui::kWmCommand) return 0;
  const uint32_t id = ui::lowWord(wp);
  switch (id) {
    case kIdOk:
      OnOK();
      return 1;
    case kIdCancel:
      // Escape arrives here as Cancel, so it too is ignored once a request went out.
      if (m_state != State::Entry) return 1;  // a request out, paid, or unknown: never cancelled
      End(kIdCancel);
      return 1;
    case kComplete:
      if (m_state == State::Success) End(kIdOk);
      return 1;
    case kAskAgain:
      // Re-sends the stored payment body unchanged, with the same order ID.
      if (m_state == State::Unknown) Send(m_strPaidBody, m_nKind);
      return 1;
    case kRefundCancel:
      if (m_state == State::Unknown) RefundToCancel();
      return 1;
    default:
      return 0;
  }
}

}  // namespace varnex::reg
