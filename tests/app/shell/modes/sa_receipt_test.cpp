// A sale's receipt on the "SA" device: with "Prn SA" on, the register started
// with the device on a pseudo-terminal (a scripted device that answers every
// frame and holds its answer to a poll until it has something to say) sends
// the closed sale's receipt head and then its text line by line, after the
// sale's own frames, as the device answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/register/devices/sa_device.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/key_codes.h"
#include "app/register/engine/records.h"
#include "app/register/view/reg_view.h"
#include "app/shell/modes/mode_shell.h"
#include "peers/sa_device_peer.h"
#include "support/wait_until.h"
#include "zemta/filedb.h"

namespace varnex_test {
namespace {

namespace reg = varnex::reg;

std::string frameOf(uint8_t command, const std::string& data = std::string()) {
  return std::string{0x02, static_cast<char>(command), 0, 0, 0} + data;
}

class SaReceiptTest : public ModeShellTest {
 protected:
  void SetUp() override {
    ModeShellTest::SetUp();
    deviceFolder_ = testing_support::makeTestFolder();
    peer_ = std::make_unique<testing_support::SaDevicePeer>(deviceFolder_);
    setSetting("Use SA", 1);
    setSetting("Prn SA", 1);
    setSetting("SA Port", peer_->path());
  }
  void TearDown() override {
    ModeShellTest::TearDown();
    peer_.reset();
    testing_support::removeTestFolder(deviceFolder_);
  }
  bool pumpUntil(const std::function<bool()>& done) {
    return testing_support::waitUntil([&] {
      ui::processPendingMessages();
      return done();
    });
  }
  // The frames sent after the first n.
  std::vector<std::string> framesAfter(size_t n) {
    const std::vector<std::string> all = peer_->frames();
    return n < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(n), all.end())
                          : std::vector<std::string>();
  }

  // Signs on and brings 登録１ forward once the start has polled the
  // device (which has nothing to say yet): its register view.
  reg::CRegView* signedOnInRegister1() {
    signOn();
    ui::processPendingMessages();
    EXPECT_TRUE(pumpUntil([&] { return peer_->pollCount() >= 1; }));
    press(0x76);  // 登録１
    reg::CRegView* view = modeFrame(7)->RegView();
    EXPECT_NE(view, nullptr);
    return view;
  }

  // Starts the register with the receipt form (0 plain, 3 formal receipt
  // with details), rings 1,000 on department 1 in 登録１ and pays it
  // exactly; the device then answers its poll. The frames sent from then
  // on, up to the register's next poll, with the print lines they carry.
  void ringAndAnswer(uint8_t receiptForm, std::vector<std::string>* sent, std::string* text) {
    ASSERT_TRUE(startShell()) << boxes->lastText();
    ASSERT_EQ(app->m_bOpenSA, 1);
    ASSERT_EQ(app->ReceiptPrinter().m_bPrnSA, 1);
    FileDBHandle settings = app->m_pRegCom->Table(reg::kSettingsTable);
    std::vector<uint8_t> record(static_cast<size_t>(FileDBRecGetFieldSize(settings)));
    ASSERT_EQ(FileDBRecRead(settings, 0, record.data()), 0);
    record[reg::settings::kReceiptForm.offset] =
        static_cast<uint8_t>((record[reg::settings::kReceiptForm.offset] & ~0x1F) | receiptForm);
    ASSERT_EQ(FileDBRecWrite(settings, 0, record.data()), 0);
    ASSERT_EQ(app->m_pRegCom->Preferences().ReloadSettings(), 0);
    reg::CRegView* view = signedOnInRegister1();
    ASSERT_NE(view, nullptr);
    type("1000", view->handle());
    const std::string department = "1";
    ui::sendMessage(view->handle(), reg::WM_REG_PANELKEY, reg::kKeyDepartment,
                    reinterpret_cast<LPARAM>(department.c_str()));
    press(ui::kVkReturn, false, false, false, view->handle());
    ASSERT_FALSE(view->Sale().SaleOpen()) << view->PaneMessage();
    const size_t before = peer_->frames().size();
    ASSERT_FALSE(app->ReceiptPrinter().m_strSaPrintText.empty());

    // The device answers its poll: every pending request goes out, one
    // frame for each answer, until the register polls again.
    // Polls the register sent before the device answered (a slow machine
    // reaches the poll's time first) are no part of the answer.
    auto answer = [&] {
      std::vector<std::string> frames = framesAfter(before);
      const auto first =
          std::find_if(frames.begin(), frames.end(), [&](const std::string& f) { return f != frameOf(0x80); });
      frames.erase(frames.begin(), first);
      return frames;
    };
    peer_->pressKeys("");
    ASSERT_TRUE(pumpUntil([&] {
      const auto frames = answer();
      return !frames.empty() && frames.back() == frameOf(0x80);
    })) << answer().size() << " frames";
    EXPECT_TRUE(app->ReceiptPrinter().m_strSaPrintText.empty())
        << app->ReceiptPrinter().m_strSaPrintText.size() << " bytes of print text left";
    EXPECT_EQ(frame().SaRequest(), 0u);
    *sent = answer();
    for (const std::string& f : *sent)
      if (f.size() >= 8 && f.compare(0, 8, frameOf(0xC1, "100")) == 0) *text += f.substr(8) + "\n";
  }

  std::string deviceFolder_;
  std::unique_ptr<testing_support::SaDevicePeer> peer_;
};

// A plain receipt: the sale's end, its opening of the next, the display,
// then the receipt: its head, its lines, the form feed that ends it, and a
// poll.
TEST_F(SaReceiptTest, ClosedSaleSendsItsReceiptHeadAndLinesInOrder) {
  std::vector<std::string> sent;
  std::string text;
  ASSERT_NO_FATAL_FAILURE(ringAndAnswer(0, &sent, &text));
  ASSERT_GE(sent.size(), 10u) << text;
  EXPECT_EQ(sent[0], frameOf(0xC9, "0"));
  EXPECT_EQ(sent[1], frameOf(0xC3));
  EXPECT_EQ(sent[2].substr(0, 5), frameOf(0xC0));
  EXPECT_EQ(sent[3], frameOf(0xC1, "400"));
  for (size_t i = 4; i + 2 < sent.size(); ++i) {
    SCOPED_TRACE(i);
    // A printed line, or an empty one ended by CR LF.
    ASSERT_EQ(sent[i].substr(0, 5), frameOf(0xC1));
    if (sent[i].substr(5, 3) != "100") {
      EXPECT_EQ(sent[i].substr(5), "310");
    }
  }
  EXPECT_EQ(sent[sent.size() - 2], frameOf(0xC1, "3A0"));
  // The store and date line, the item and its total: the whole text went
  // out, not only its head.
  EXPECT_NE(text.find("年"), std::string::npos) << text;
  EXPECT_NE(text.find("1,000"), std::string::npos) << text;
}

// A formal receipt asks for no head frame: its title and lines go out.
TEST_F(SaReceiptTest, FormalReceiptSendsItsLinesWithoutTheHeadRequest) {
  std::vector<std::string> sent;
  std::string text;
  ASSERT_NO_FATAL_FAILURE(ringAndAnswer(3, &sent, &text));
  for (const std::string& f : sent) EXPECT_NE(f, frameOf(0xC1, "400"));
  EXPECT_EQ(sent[sent.size() - 2], frameOf(0xC1, "3A0"));
  // The title in double width: each character after the device's 0xFE.
  EXPECT_NE(text.find("\xFE" "ﾘ" "\xFE" "ｮ" "\xFE" "ｳ"), std::string::npos) << text;
  EXPECT_NE(text.find("1,000"), std::string::npos) << text;
}


// The SA device's keys ring a sale: the digits 1,000 as pad keys, the
// department key and the cash key, each as the panel key the device's key
// number stands for; the register rings and closes the sale and asks the
// device, through its host, for the frames of the sale's end, the next
// sale and the receipt's lines.
TEST_F(SaReceiptTest, DeviceKeysRingASaleAndTheRegisterAnswersWithItsFrames) {
  ASSERT_TRUE(startShell()) << boxes->lastText();
  ASSERT_EQ(app->m_bOpenSA, 1);
  reg::CRegView* view = signedOnInRegister1();
  ASSERT_NE(view, nullptr);
  // The device's key n is the panel key at column (n - 1) mod 6, row
  // 18 - (n - 1) div 6 (position column x 100 + row + 101).
  auto deviceKey = [](int32_t position) {
    const int32_t column = position / 100 - 1, row = position % 100 - 1;
    return static_cast<char>((18 - row) * 6 + column + 1);
  };
  auto keyOf = [&](uint16_t keyCode) {
    std::vector<uint8_t> layout(16);
    EXPECT_GE(app->m_pRegCom->FindKeyByCode(keyCode, layout.data()), 0) << keyCode;
    return deviceKey(layout[reg::keylayout::kPosition.offset] | layout[reg::keylayout::kPosition.offset + 1] << 8);
  };
  const char one = deviceKey(214), zero = deviceKey(114);
  const size_t before = peer_->frames().size();
  peer_->pressKeys(std::string{one, zero, zero, zero, keyOf(reg::makeKeyCode(reg::kKeyDepartment, 1)),
                               keyOf(reg::makeKeyCode(reg::kKeyTrans1, reg::kTenderCash))});
  ASSERT_TRUE(pumpUntil([&] {
    const auto frames = framesAfter(before);
    return std::find(frames.begin(), frames.end(), frameOf(0xC1, "3A0")) != frames.end();
  })) << framesAfter(before).size() << " frames; pane: " << view->PaneMessage();
  // 1,000 and its outer tax, paid in cash.
  EXPECT_FALSE(view->Sale().SaleOpen());
  EXPECT_EQ(view->PaneAmount(), 1080);
  const std::vector<std::string> sent = framesAfter(before);
  const auto at = [&](const std::string& frame) { return std::find(sent.begin(), sent.end(), frame) - sent.begin(); };
  const auto firstLine = std::find_if(sent.begin(), sent.end(), [&](const std::string& f) {
                           return f.compare(0, 5, frameOf(0xC1)) == 0;
                         }) - sent.begin();
  std::string text;
  for (const std::string& f : sent)
    if (f.size() >= 8 && f.compare(0, 8, frameOf(0xC1, "100")) == 0) text += f.substr(8) + "\n";
  // The sale's end and the next sale's start, then the receipt's lines.
  EXPECT_LT(at(frameOf(0xC9, "0")), at(frameOf(0xC3)));
  EXPECT_LT(at(frameOf(0xC3)), firstLine);
  // The item's line went out, not only the receipt's head.
  EXPECT_NE(text.find("1,000"), std::string::npos) << text;
}

}  // namespace
}  // namespace varnex_test
