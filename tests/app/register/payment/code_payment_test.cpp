// Barcode payment: the request bodies byte for byte, the reply handling, and
// the dialog against a local HTTPS stand-in of the service with its own test
// certificate authorities: an unknown authority and another host name are
// refused, a dropped connection leaves the payment unknown until the service
// is asked again with the same order ID.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "support/build_paths.h"
#include "support/scoped_environment.h"
#include "app/register/payment/code_payment.h"
#include "app/register/print/receipt_printer.h"
#include "app/resources/varnex_resources.h"
#include "peers/code_payment_server.h"
#include "peers/scripted_serial_device.h"
#include "platform/base/cp932.h"
#include "platform/base/profile.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/desktop.h"
#include "platform/ui/window.h"

namespace {

using namespace varnex::reg;
namespace ui = platform::ui;
namespace fs = std::filesystem;

std::string outputFolder() {
  fs::path folder = fs::path(VARNEX_TEST_OUTPUT_DIR) / "payment";
  fs::create_directories(folder);
  return folder.string();
}

platform::Profile& profile() { return platform::Profile::of(platform::ProfileScope::User); }

// Fixed inputs, so the request bodies can be compared byte for byte. Store and POS IDs, the date
// 2026-03-04 and receipt 42 give the order ID "S01-P2-20260304-00042", with the receipt padded to
// five digits. A refund's entry is the order ID of the payment it returns.
CodeRequest sampleRequest(int32_t kind) {
  CodeRequest r;
  r.kind = kind;
  r.merchantId = "M-1";
  r.ids = {"S01", "P2"};
  r.orderId = CodeOrderId(r.ids, 2026, 3, 4, 42);
  r.entry = kind == kCodeKindRefund ? "S01-P2-20260301-00007" : "1234567890";
  r.amount = 1500;
  r.receipt = 42;
  platform::LocalTime t;
  t.year = 2026, t.month = 3, t.day = 4, t.hour = 5, t.minute = 6, t.second = 7;
  // An offset of 9 * 60 minutes is written as "+09:00" in created_at and requested_at.
  r.requestTime = CodeRequestTime(t, 9 * 60);
  r.productName = "お買い物";
  return r;
}

TEST(CodeRequest, BodiesOfPaymentAndRefundKeepTheirFormAndEscapeStrings) {
  EXPECT_EQ(CodeRequestBody(sampleRequest(kCodeKindPayment)),
            "{\"merchant_id\": \"M-1\",\"merchant_order_id\": \"S01-P2-20260304-00042\",\"code\": \"1234567890\","
            "\"amount\": 1500,\"store_id\": \"S01\",\"pos_id\": \"P2\",\"receipt_number\": \"00042\","
            "\"created_at\": \"2026-03-04T05:06:07+09:00\",\"products\": [{\"product_id\": \"1\","
            "\"product_name\": \"お買い物\",\"quantity\": 1,\"price\": 1500}]}");
  // The refund body has no code, amount or products. The order ID goes under merchant_refund_id
  // and the entry under refund_target_merchant_order_id.
  EXPECT_EQ(CodeRequestBody(sampleRequest(kCodeKindRefund)),
            "{\"merchant_id\": \"M-1\",\"merchant_refund_id\": \"S01-P2-20260304-00042\","
            "\"refund_target_merchant_order_id\": \"S01-P2-20260301-00007\",\"store_id\": \"S01\",\"pos_id\": \"P2\","
            "\"receipt_number\": \"00042\",\"requested_at\": \"2026-03-04T05:06:07+09:00\"}");
  // A quote or backslash is escaped; the 5C trail byte of ソ is not.
  EXPECT_EQ(JsonQuoted("a\"b\\cソ\n"), "\"a\\\"b\\\\cソ\\u000a\"");
  // A negative offset of -150 minutes is written with its sign first, as hours and minutes:
  // "-02:30".
  platform::LocalTime t;
  t.year = 2026, t.month = 12, t.day = 31, t.hour = 23, t.minute = 59, t.second = 58;
  EXPECT_EQ(CodeRequestTime(t, -150), "2026-12-31T23:59:58-02:30");
  // The offset is the local clock's against the instant it was read: here
  // 2027-01-01 02:29:58 UTC, across a year's end, and a leap day.
  EXPECT_EQ(CodeOffsetMinutes(t, 1798770598), -150);
  {
    // JST-9 is in force for this block, so localTimeOf gives Tokyo time, which is nine hours ahead
    // of the instant.
    const testing_support::ScopedZone tokyo("JST-9");
    EXPECT_EQ(CodeOffsetMinutes(platform::localTimeOf(1709164800), 1709164800), 9 * 60);  // 2024-02-29
  }
  // Local 2024-02-29 09:00:00 against the instant 00:00:01 UTC is 8:59:59 apart, yet the answer is
  // 540. The difference is rounded to whole minutes.
  platform::LocalTime leap;
  leap.year = 2024, leap.month = 2, leap.day = 29, leap.hour = 9;
  EXPECT_EQ(CodeOffsetMinutes(leap, 1709164801), 9 * 60);
  // The second barcode tender of a receipt has an order ID of its own.
  EXPECT_EQ(CodeOrderId({"S", "P"}, 2026, 1, 2, 3, 2), "S-P-20260102-00003-2");
}

// From the cases: the first blank-separated run is the store ID, and the runs after it except the
// last are joined into the POS ID. "A B C D" gives "BC". When nothing is left, the second argument
// is the POS ID. Double-byte characters add nothing to either ID.
TEST(CodeRequest, StoreAndPosIdsOfTheStoreMachineText) {
  const struct {
    const char* text;
    const char* store;
    const char* pos;
  } cases[] = {
      {"", "", "9"},
      {"   SHOP1 REG  ", "SHOP1", "9"},          // the last run is not used
      {"SHOP1 REG2 X", "SHOP1", "REG2"},
      {"A B C D", "A", "BC"},
      {"ONLYONE", "ONLYONE", "9"},
      // A trail byte that reads as a letter is no letter: "ト" is 83 67.
      {"ZEMTAマート 01", "ZEMTA", "9"},
      {"S1 トA B", "S1", "A"},
  };
  for (const auto& c : cases) {
    const CodeStoreIds ids = CodeStoreIdsOf(c.text, "9");
    EXPECT_EQ(ids.storeId, c.store) << c.text;
    EXPECT_EQ(ids.posId, c.pos) << c.text;
  }
}

TEST(CodeRequest, ResultCodeIsFoundWhereverItStands) {
  std::string code;
  EXPECT_TRUE(CodeResultOf("{\"status\": \"x\", \"result_code\": \"01600000\"}", &code));
  EXPECT_EQ(code, "01600000");
  // The same reply followed by one space is refused, so nothing may follow the closing brace.
  EXPECT_FALSE(CodeResultOf("{\"result_code\": \"01600000\"} ", &code));
  // A matching value under another key is not taken as the result code.
  EXPECT_FALSE(CodeResultOf("{\"status\": \"01600000\"}", &code));
  EXPECT_STREQ(CodeResultText("01612013"), "バーコードの有効期限が切れています。");
  // An unknown result code has no text, so a caller needs a text of its own for it.
  EXPECT_EQ(CodeResultText("09999999"), nullptr);
}

// The dialog against the stand-in service.
class CodeDialogTest : public ::testing::Test {
 protected:
  // Certificates are made once for the whole suite. The heap string is freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    certs_ = new std::string(testing_support::makeTestFolder());
    ASSERT_TRUE(testing_support::makePaymentCertificates(*certs_));
  }
  static void TearDownTestSuite() {
    testing_support::removeTestFolder(*certs_);
    delete certs_;
  }
  void SetUp() override {
    ui::ensureApplication();
    ASSERT_TRUE(varnex::LoadVarnexResources());
    folder_ = testing_support::makeTestFolder();
    // Each test gets its own copies. ca1 is the authority the register trusts (see SetUp's profile
    // line). server2 and other1 are the pairs the refusal test expects to be turned away.
    for (const char* f : {"ca1.pem", "ca2.pem", "server1.pem", "server1.key", "server2.pem", "server2.key",
                          "other1.pem", "other1.key"})
      fs::copy_file(*certs_ + "/" + f, folder_ + "/" + f);
    // settings_ stands for the register's settings block: spaces throughout, then short fields at
    // offsets 0, 512, 640, 768 and 896. The store-machine text "S01 P2 X" at offset 0 gives store
    // S01 and POS P2, with the last run X dropped, which is why order IDs start "S01-P2-" in the
    // next test.
    std::memset(settings_, ' ', sizeof settings_);
    std::memcpy(settings_, "S01 P2 X", 8);
    std::memcpy(settings_ + 512, "token", 5);
    std::memcpy(settings_ + 640, "key", 3);
    std::memcpy(settings_ + 768, "M-1", 3);
    std::memcpy(settings_ + 896, "お買い物", 8);
    profile().setString(kSettingsSection, "Code Payment Host", "localhost");
    profile().setString(kSettingsSection, "Code Payment CA File", folder_ + "/ca1.pem");
  }
  void TearDown() override {
    if (dialog_ && dialog_->Handle()) ui::destroyWindow(dialog_->Handle());
    server_.reset();
    profile().deleteSection(kSettingsSection);
    testing_support::removeTestFolder(folder_);
  }
  void serve(const std::string& name) {
    server_ = std::make_unique<testing_support::CodePaymentServer>(folder_, name);
    ASSERT_GT(server_->port(), 0);
    profile().setInt(kSettingsSection, "Code Payment Port", server_->port());
  }
  // Receipt 42 and amount 1500 go into the order ID and the body. The dialog reads settings_
  // directly.
  void open(int32_t kind = kCodeKindPayment) {
    dialog_ = std::make_unique<CCodeDlg>();
    dialog_->m_nKind = kind;
    dialog_->m_nReceipt = 42;
    dialog_->m_nAmount = 1500;
    dialog_->m_pSettings = settings_;
    ASSERT_NE(dialog_->Create(nullptr), nullptr);
    ui::showWindow(dialog_->Handle(), true);
  }
  HWND item(int32_t id) const { return ui::dialogItem(dialog_->Handle(), id); }
  std::string text() const { return ui::windowText(item(CCodeDlg::kText)); }
  // A key down and then a key up, as a keyboard sends them.
  void key(HWND target, uint32_t vk) {
    ui::sendKeyInput(target, vk, true, false, false, false);
    ui::sendKeyInput(target, vk, false, false, false, false);
  }
  // Scans a code: the digits and Enter, as a scanner types them.
  void scan(const std::string& code) {
    // Pending messages are processed after Enter, so the dialog's request and reply are handled
    // before the test asserts anything.
    HWND entry = item(CCodeDlg::kEntry);
    ui::setFocus(entry);
    for (char c : code) key(entry, static_cast<uint32_t>(c));
    key(entry, ui::kVkReturn);
    ui::processPendingMessages();
  }
  // Messages are processed first so the picture shows the latest painting.
  void grab(const std::string& name) {
    ui::processPendingMessages();
    EXPECT_TRUE(ui::grabWindowToPng(dialog_->Handle(), outputFolder() + "/" + name));
  }

  static std::string* certs_;
  std::string folder_;
  uint8_t settings_[1024];
  std::unique_ptr<testing_support::CodePaymentServer> server_;
  std::unique_ptr<CCodeDlg> dialog_;
};
std::string* CodeDialogTest::certs_ = nullptr;

TEST_F(CodeDialogTest, SuccessIsShownAndOnlyCompletionEndsIt) {
  serve("server1");
  open();
  EXPECT_EQ(dialog_->OrderId().substr(0, 7), "S01-P2-");
  grab("code_waiting.png");
  scan("111");
  EXPECT_EQ(dialog_->CurrentState(), CCodeDlg::State::Success);
  EXPECT_EQ(text(), "バーコード決済が成功しました\n\n結果コード: 01600000");
  EXPECT_TRUE(ui::isWindowEnabled(item(CCodeDlg::kComplete)));
  // Item 2 is the dialog's cancel control. It is disabled once the payment has succeeded.
  EXPECT_FALSE(ui::isWindowEnabled(item(2)));
  grab("code_success.png");
  // Escape does not cancel a paid sale.
  key(dialog_->Handle(), ui::kVkEscape);
  ui::processPendingMessages();
  // In these tests Result is 0 while the dialog is open, 1 after completion and 2 after
  // cancellation.
  EXPECT_EQ(dialog_->Result(), 0);
  // The body the service got is the dialog's, in UTF-8.
  std::string sent;
  platform::cp932ToUtf8(dialog_->LastBody(), sent);
  EXPECT_EQ(server_->log("requests.log"), sent + "\n");
  key(item(CCodeDlg::kComplete), ui::kVkReturn);
  ui::processPendingMessages();
  EXPECT_EQ(dialog_->Result(), 1);
}

TEST_F(CodeDialogTest, RefusalsAndRepliesWithoutResultGiveTheirTexts) {
  serve("server1");
  open();
  scan("222");
  EXPECT_EQ(text(), "バーコードの有効期限が切れています。\nバーコード決済は失敗しました。\n\n結果コード: 01612013");
  EXPECT_TRUE(ui::isWindowEnabled(item(2)));
  grab("code_refused.png");
  // The next scan replaces the refused code.
  scan("333");
  // rfind(prefix, 0) == 0 checks that the text starts with the prefix.
  EXPECT_EQ(text().rfind("サーバーからの結果コードを受け取れませんでした。\n\n", 0), 0u) << text();
  EXPECT_EQ(dialog_->CurrentState(), CCodeDlg::State::Entry);
  // Neither the refusal nor the reply without a result code charged anything. The requests log
  // still shows that the second scan sent 333.
  EXPECT_EQ(server_->log("charges.log"), "");
  const std::string requests = server_->log("requests.log");
  EXPECT_NE(requests.find("\"code\": \"333\""), std::string::npos) << requests;
  // Back in the entry state, Escape cancels.
  key(dialog_->Handle(), ui::kVkEscape);
  ui::processPendingMessages();
  EXPECT_EQ(dialog_->Result(), 2);
}

// server2 is signed by an authority the register does not trust, and other1 names another host.
// The empty request log shows that no body was sent before the connection was refused.
TEST_F(CodeDialogTest, UnknownAuthorityAndOtherHostAreRefusedAndNothingIsPaid) {
  for (const char* name : {"server2", "other1"}) {
    serve(name);
    open();
    scan("111");
    EXPECT_EQ(dialog_->CurrentState(), CCodeDlg::State::Entry) << name;
    EXPECT_EQ(text().rfind("サーバーに接続できませんでした。\n（サーバーとの安全な接続を確立できません）", 0), 0u)
        << text();
    EXPECT_NE(text().find("バーコード決済は失敗しました。"), std::string::npos);
    EXPECT_EQ(server_->log("charges.log"), "") << name;
    EXPECT_EQ(server_->log("requests.log"), "") << name;
    // Each window is destroyed before open() replaces dialog_.
    ui::destroyWindow(dialog_->Handle());
  }
  // Nothing listens on the port: told at once, in Japanese.
  {
    // Binding to port 0 on loopback lets the system choose a free port. Closing the socket leaves
    // nothing listening on that port.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    profile().setInt(kSettingsSection, "Code Payment Port", ntohs(address.sin_port));
  }
  open();
  scan("111");
  EXPECT_EQ(text().rfind("サーバーに接続できませんでした。\n（サーバーが見つからないか、接続を受け付けません）", 0), 0u)
      << text();
  ui::destroyWindow(dialog_->Handle());
  // No service set up: nothing is sent.
  profile().setString(kSettingsSection, "Code Payment Host", "");
  open();
  scan("111");
  EXPECT_EQ(text().rfind("バーコード決済サービスが設定されていません。", 0), 0u) << text();
}

TEST_F(CodeDialogTest, DroppedConnectionLeavesTheStateUnknownUntilAskedAgain) {
  serve("server1");
  open();
  scan("444");
  EXPECT_EQ(dialog_->CurrentState(), CCodeDlg::State::Unknown);
  EXPECT_EQ(text().rfind("決済の結果を確認できませんでした。\n（サーバーとの接続が応答の前に切れました）", 0), 0u)
      << text();
  // The order ID is shown, so the payment can be looked up with the service.
  EXPECT_NE(text().find(dialog_->OrderId()), std::string::npos);
  // Cancel stays disabled while the result is unknown, because the customer may have paid.
  EXPECT_FALSE(ui::isWindowEnabled(item(2)));
  EXPECT_TRUE(ui::isWindowVisible(item(CCodeDlg::kAskAgain)));
  grab("code_unknown.png");
  // Neither Escape nor the close box closes it as unpaid.
  key(dialog_->Handle(), ui::kVkEscape);
  ui::sendMessage(dialog_->Handle(), ui::kWmClose, 0, 0);
  ui::processPendingMessages();
  EXPECT_EQ(dialog_->Result(), 0);
  // Asked again with the same order ID (Enter on 再照会, which has the
  // focus): paid, and charged once.
  EXPECT_EQ(ui::focusWindow(), item(CCodeDlg::kAskAgain));
  key(item(CCodeDlg::kAskAgain), ui::kVkReturn);
  ui::processPendingMessages();
  EXPECT_EQ(dialog_->CurrentState(), CCodeDlg::State::Success) << text();
  // Exactly one payment is logged for the order ID, so asking again did not charge a second time.
  EXPECT_EQ(server_->log("charges.log"), "pay " + dialog_->OrderId() + "\n");
  EXPECT_FALSE(ui::isWindowVisible(item(CCodeDlg::kAskAgain)));
}

TEST_F(CodeDialogTest, UnknownPaymentCancelledByRefund) {
  serve("server1");
  open();
  scan("444");
  ASSERT_EQ(dialog_->CurrentState(), CCodeDlg::State::Unknown);
  // Enter on 返金して取消 refunds.
  ui::setFocus(item(CCodeDlg::kRefundCancel));
  key(item(CCodeDlg::kRefundCancel), ui::kVkReturn);
  ui::processPendingMessages();
  EXPECT_EQ(dialog_->Result(), 2);
  EXPECT_EQ(server_->log("charges.log"), "pay " + dialog_->OrderId() + "\nrefund " + dialog_->OrderId() + "\n");
}

TEST_F(CodeDialogTest, RefundOpensWithTheOrderIdLessTheReceipt) {
  serve("server1");
  open(kCodeKindRefund);
  const std::string id = dialog_->OrderId();
  // The entry opens holding the order ID without its last five characters, the receipt number, so
  // "S01-P2-20260304-00042" becomes "S01-P2-20260304-".
  EXPECT_EQ(ui::windowText(item(CCodeDlg::kEntry)), id.substr(0, id.size() - 5));
  EXPECT_EQ(ui::windowText(item(CCodeDlg::kComplete)), "戻し完了");
  EXPECT_EQ(ui::windowText(item(CCodeDlg::kLabel)), "オーダーＩＤ(&C):");
  grab("code_refund_waiting.png");
}

}  // namespace
