// Rights of the manager in charge over the register modes.
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/demo_project.h"

using namespace varnex::reg;
using varnex_test::DemoProject;

namespace {

// Fixture on the demo project, opened before each test; if the open fails, SetUp stops the test
// there.
class RightsTest : public DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open());
  }
  // Builds a zeroed 48-byte clerk record with only the confirmation level, program level and
  // forbidden-mode bits filled, and installs it as the manager in charge, so each case starts from
  // a known record and nothing carries over from the previous one.
  void manager(uint8_t confirm, uint8_t programLevel, uint16_t forbidden) {
    uint8_t r[48] = {};
    r[clerk::kConfirmLevel.offset] = confirm;
    r[clerk::kProgramLevel.offset] = programLevel;
    putU16(r, clerk::kForbiddenModes, forbidden);
    engine->Preferences().SetManager(r);
  }
  // A refusal box's full text: the mode's name set into a fixed sentence, so each case only lists
  // the name.
  static std::string refusal(const std::string& name) {
    return "現在の責任者には、" + name + "に関する権限がありません\nシステム管理者にご相談下さい";
  }
};

TEST_F(RightsTest, TableOfCases) {
  // One row: the manager's fields, the code and level passed to CheckPermission, a scripted
  // answer, the expected result and the expected box with its style.
  struct Case {
    const char* what;
    uint8_t confirm, programLevel;
    uint16_t forbidden;
    uint32_t code, level;
    int answer;             // scripted answer of a question, 0 none
    int32_t expected;
    const char* box;        // text of the box, null: none
    uint32_t style;
  };
  const uint32_t question = platform::kMbYesNo | platform::kMbIconQuestion;
  const uint32_t refused = platform::kMbIconWarning;
  // Codes 191, 196, 201 and 205 return 0 with no box even with full rights. For code 198 the level
  // picks the save: 1 update, 2 append, 3 undefined. Program level 1 allows update but refuses
  // append, and 204 at level 1 needs program level 1 or more. A confirmation level of 1 asks with
  // Yes first, and 0 asks the refund with No first. A forbidden mode is refused without any
  // question, and forbidden bits with no mode, such as 0x8000, change nothing.
  const Case cases[] = {
      {"all rights: settlement", 2, 2, 0, 192, 0, 0, 1, nullptr, 0},
      {"all rights: X reading", 2, 2, 0, 193, 0, 0, 1, nullptr, 0},
      {"all rights: registration 2", 2, 2, 0, 194, 0, 0, 1, nullptr, 0},
      {"all rights: registration 1", 2, 2, 0, 195, 0, 0, 1, nullptr, 0},
      {"code without action 196", 2, 2, 0, 196, 0, 0, 0, nullptr, 0},
      {"all rights: refund", 2, 2, 0, 197, 0, 0, 1, nullptr, 0},
      {"all rights: append save", 2, 2, 0, 198, 2, 0, 1, nullptr, 0},
      {"code without action 201", 2, 2, 0, 201, 0, 0, 0, nullptr, 0},
      {"below the codes", 2, 2, 0, 191, 0, 0, 0, nullptr, 0},
      {"above the codes", 2, 2, 0, 205, 0, 0, 0, nullptr, 0},
      {"refund asked, Yes first", 1, 0, 0, 197, 0, platform::kIdYes, 1,
       "戻し処理モードが選択されています\n\n戻し処理を行いますか?", question},
      {"refund asked, No first, answered No", 0, 0, 0, 197, 0, platform::kIdNo, 0,
       "戻し処理モードが選択されています\n\n戻し処理を行いますか?", question | platform::kMbDefButton2},
      {"settlement asked", 1, 0, 0, 192, 0, platform::kIdNo, 0,
       "精算処理モードが選択されています\n\n精算処理を行いますか?", question},
      {"settlement forbidden", 2, 2, kForbidSettlement, 192, 0, 0, 0, "精算", refused},
      {"refund forbidden, no question", 0, 2, kForbidRefund, 197, 0, 0, 0, "戻し", refused},
      {"registration 1 forbidden", 2, 2, kForbidRegister1, 195, 0, 0, 0, "登録１", refused},
      {"registration 2 forbidden", 2, 2, kForbidRegister2, 194, 0, 0, 0, "登録２", refused},
      {"X reading forbidden", 2, 2, kForbidXReading, 193, 0, 0, 0, "点検", refused},
      {"programming forbidden", 2, 2, kForbidProgram, 198, 1, 0, 0, "設定", refused},
      {"append save above level 1", 2, 1, 0, 198, 2, 0, 0, "設定の追加保存", refused},
      {"update save at level 1", 2, 1, 0, 198, 1, 0, 1, nullptr, 0},
      {"unknown save level", 2, 1, 0, 198, 3, 0, 0, "設定の未定義な保存", refused},
      {"clerk codes at level", 2, 1, 0, 204, 1, 0, 1, nullptr, 0},
      {"clerk codes above level", 2, 0, 0, 204, 1, 0, 0, "担当者コードの生成", refused},
      {"clerk codes forbidden", 2, 3, kForbidProgram, 204, 0, 0, 0, "担当者コードの生成", refused},
      {"other bits do not matter", 2, 0, 0x8000 | kForbidRefund, 195, 0, 0, 1, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    manager(c.confirm, c.programLevel, c.forbidden);
    boxes->clear();
    // Queued before the call so the question it shows gets this answer; rows with 0 expect no
    // question at all.
    if (c.answer) boxes->answer(c.answer);
    EXPECT_EQ(engine->Preferences().CheckPermission(c.code, c.level), c.expected);
    if (!c.box) {
      EXPECT_EQ(boxes->count(), 0u);
      continue;
    }
    ASSERT_EQ(boxes->count(), 1u);
    // Refusal rows store only the mode name and are wrapped by refusal(); question rows store the
    // whole text.
    const std::string expected = c.style == refused ? refusal(c.box) : c.box;
    EXPECT_EQ(boxes->lastText(), expected);
    // The style tells a question from a refusal, and for the refund asked at confirmation level 0
    // it also shows No as the default button.
    EXPECT_EQ(boxes->shown().back().style, c.style);
  }
}

// Runs the same checks on the demo shop's own clerk records instead of built ones.
TEST_F(RightsTest, DemoClerks) {
  uint8_t r[48];
  ASSERT_GE(engine->GetClerkRecord(1, r), 0);
  engine->Preferences().SetManager(r);
  EXPECT_EQ(engine->Preferences().CheckPermission(kModeProgram, kSaveAppend), 1);
  EXPECT_EQ(engine->Preferences().CheckPermission(kModeSettlement, 0), 1);
  ASSERT_GE(engine->GetClerkRecord(2, r), 0);
  engine->Preferences().SetManager(r);
  EXPECT_EQ(engine->Preferences().CheckPermission(kModeProgram, kSaveUpdate), 0);
  EXPECT_EQ(engine->Preferences().CheckPermission(kModeSettlement, 0), 0);
  EXPECT_EQ(engine->Preferences().CheckPermission(kModeRegister1, 0), 1);
  // The boxes are not cleared between the two clerks, so this counts every box from all five
  // checks.
  EXPECT_EQ(boxes->count(), 2u);
}

}  // namespace
