// Every number field of every programming form of the demo shop, read from
// the project's forms as the screens open them: a value one past either end
// of the field's range and digits followed by letters are refused with a
// message that names the field and the range, and the record keeps its bytes;
// the largest value is taken whole (a link's, naming no record, is refused).
// Every link of every master, read from the project definition: a number
// that names no record is refused naming the field, one that does (or 0) is
// taken, and a record that holds a link to nothing is not saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/register/engine/reg_com.h"
#include "app/register/master_links.h"
#include "app/shell/frames/child_frame.h"
#include "app/shell/modes/mode_shell.h"
#include "lib/views/view/view_object.h"
#include "zemta/filebuf.h"
#include "zemta/fileproj_resource.h"
#include "zemta/view.h"

namespace varnex_test {
namespace {

namespace views = zemta::views;
namespace reg = varnex::reg;

using ProgramFieldsTest = SignedOnShellTest;

struct Range {
  int64_t lowest, highest;
};

// The range of an integer field from its type, size and bit width.
Range rangeOf(const views::ViewFieldLayout& f) {
  const int bits = (f.detail >> 8) ? (f.detail >> 8) : 8 * f.size;
  const uint16_t t = f.type & 63;
  const bool isSigned = t == 7 || t == 28 || t == 29 || t == 46 || t == 47;
  if (isSigned) return {-(int64_t{1} << (bits - 1)), (int64_t{1} << (bits - 1)) - 1};
  return {0, (int64_t{1} << bits) - 1};
}

bool isNumberField(const views::ViewFieldLayout& f) {
  const uint16_t t = f.type & 63;
  return !(f.offset & views::kNotStored) && f.size <= 4 && ((t >= 2 && t <= 7) || t == 28 || t == 29 || t == 46 || t == 47);
}

// The caption of a field: the form's text on its row before it, without
// the colon and the blanks.
std::string captionOf(const FileProjForm& form, const views::ViewFieldLayout& f) {
  if (f.row >= form.height) return {};
  std::string s(reinterpret_cast<const char*>(form.chars) + size_t(f.row) * form.width,
                std::min<size_t>(f.column, form.width));
  while (!s.empty() && (s.back() == ' ' || s.back() == ':' || s.back() == '\0')) s.pop_back();
  const size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

// The refusal of a number typed into a link that names no record.
std::string linkRefusal(const std::string& caption, const DefinedLink& link, uint32_t value) {
  return caption + "：" + link.key + " " + std::to_string(value) + " の" + reg::kTables[link.target].name +
         "がありません。\n登録されている" + link.key + "か、0 を入力して下さい";
}

// The link of the project definition a form's field is, or null.
const DefinedLink* linkOfField(const std::vector<DefinedLink>& links, int32_t fdb, const views::ViewFieldLayout& f,
                               const reg::CRegCom& engine) {
  for (const DefinedLink& l : links)
    if (engine.TableTypeId(l.table) == fdb && l.offset == f.offset && l.size == f.size) return &l;
  return nullptr;
}

TEST_F(ProgramFieldsTest, EveryNumberFieldOfEveryFormHeldToItsRange) {
  const std::vector<DefinedLink> links = definedLinks();
  const FileProjHandle project = app->m_pRegCom->Project();
  int tested = 0, forms = 0;
  for (int32_t position = -1; FileProjResourceNext(project, 0, &position) >= 0;) {
    char path[260] = {};
    if (FileProjResourcePath(project, position, path) != 0) continue;
    const std::string file(path);
    const size_t at = file.rfind("PRG");
    if (at == std::string::npos || file.size() < 4 || file.compare(file.size() - 4, 4, ".daf") != 0) continue;
    const int32_t mode = std::stoi(file.substr(at + 3));
    SCOPED_TRACE(file);
    FileProjForm form{};
    ASSERT_GE(FileProjResourceLoad(path, &form, nullptr), 0);
    screens->OpenProgramView(mode);
    shell::CChildFrame* f = modeFrame(mode);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->m_hLibraryView, 0u);
    const ViewHandle view = static_cast<ViewHandle>(f->m_hLibraryView);
    const int32_t table = ViewFileGetFdbID(view);
    ++forms;
    for (uint16_t k = 0; k < form.itemCount; ++k) {
      views::ViewFieldLayout field;
      std::memcpy(&field, form.items + size_t(k) * sizeof field, sizeof field);
      if (!isNumberField(field)) continue;
      const std::string caption = captionOf(form, field);
      SCOPED_TRACE(caption);
      auto bytes = [&]() {
        auto* image = static_cast<uint8_t*>(FileProjGetBufFdb(project, view, table, 0));
        return image ? std::vector<uint8_t>(image + field.offset, image + field.offset + field.size)
                     : std::vector<uint8_t>();
      };
      const std::vector<uint8_t> before = bytes();
      ASSERT_FALSE(before.empty());
      const uint32_t cell = k;  // the form is the view's first item
      const Range r = rangeOf(field);
      const std::string refusal = caption + "：" + std::to_string(r.lowest) + " から " + std::to_string(r.highest) +
                                  " までの整数を入力してください。";
      // Letters after a digit, cut to what the cell holds.
      const std::string letters = field.width >= 2 ? "1a" : "a";
      for (const std::string& typed : {std::to_string(r.highest + 1), std::to_string(r.lowest - 1), letters}) {
        SCOPED_TRACE(typed);
        boxes->clear();
        EXPECT_EQ(ViewItemUpdateData(view, cell, typed.c_str(), static_cast<int32_t>(typed.size()), 0, 0), 0);
        ui::processPendingMessages();
        ASSERT_EQ(boxes->count(), 1u);
        EXPECT_EQ(boxes->lastText(), refusal);
        EXPECT_EQ(bytes(), before);
      }
      // The largest value is stored whole; then the field is put back.
      const std::string largest = std::to_string(r.highest);
      boxes->clear();
      EXPECT_GE(ViewItemUpdateData(view, cell, largest.c_str(), static_cast<int32_t>(largest.size()), 0, 0), 0);
      ui::processPendingMessages();
      if (const DefinedLink* link = linkOfField(links, table, field, *app->m_pRegCom)) {
        ASSERT_EQ(boxes->count(), 1u);
        EXPECT_EQ(boxes->lastText(), linkRefusal(caption, *link, static_cast<uint32_t>(r.highest)));
        EXPECT_EQ(bytes(), before);
        ++tested;
        continue;
      }
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
      const std::vector<uint8_t> stored = bytes();
      uint32_t word = 0;
      std::memcpy(&word, stored.data(), stored.size());
      const int shift = field.detail >> 8 ? field.detail & 0xFF : 0;
      const int bits = field.detail >> 8 ? field.detail >> 8 : 8 * field.size;
      const uint64_t mask = (uint64_t{1} << bits) - 1;
      EXPECT_EQ((word >> shift) & mask, static_cast<uint64_t>(r.highest) & mask);
      auto* image = static_cast<uint8_t*>(FileProjGetBufFdb(project, view, table, 0));
      std::memcpy(image + field.offset, before.data(), before.size());
      ++tested;
    }
    FileProjResourceFree(&form);
  }
  EXPECT_GE(forms, 10);
  EXPECT_GT(tested, 20);
}

// Each link of each master as its form shows it, on the form's first record.
TEST_F(ProgramFieldsTest, EveryLinkOfEveryFormRefusesANumberThatNamesNoRecord) {
  reg::CRegCom& engine = *app->m_pRegCom;
  const FileProjHandle project = engine.Project();
  const std::vector<DefinedLink> links = definedLinks();
  ASSERT_FALSE(links.empty());
  for (const DefinedLink& link : links) {
    SCOPED_TRACE(std::string(reg::kTables[link.table].name) + " " + link.field);
    // The form of the link's table, and the link's cell on it.
    int32_t position = -1, mode = 0;
    FileProjForm form{};
    shell::CChildFrame* f = nullptr;
    while (!f && FileProjResourceNext(project, 0, &position) >= 0) {
      char path[260] = {};
      if (FileProjResourcePath(project, position, path) != 0) continue;
      const std::string file(path);
      const size_t at = file.rfind("PRG");
      if (at == std::string::npos || file.compare(file.size() - 4, 4, ".daf") != 0) continue;
      mode = std::stoi(file.substr(at + 3));
      screens->OpenProgramView(mode);
      shell::CChildFrame* opened = modeFrame(mode);
      if (opened && opened->m_hLibraryView &&
          ViewFileGetFdbID(static_cast<ViewHandle>(opened->m_hLibraryView)) == engine.TableTypeId(link.table)) {
        ASSERT_GE(FileProjResourceLoad(path, &form, nullptr), 0);
        f = opened;
      }
    }
    ASSERT_NE(f, nullptr) << "no form shows the table";
    const ViewHandle view = static_cast<ViewHandle>(f->m_hLibraryView);
    const int32_t table = ViewFileGetFdbID(view);
    int32_t cell = -1;
    std::string caption;
    for (uint16_t k = 0; k < form.itemCount && cell < 0; ++k) {
      views::ViewFieldLayout field;
      std::memcpy(&field, form.items + size_t(k) * sizeof field, sizeof field);
      if (field.offset != link.offset || field.size != link.size) continue;
      cell = k;
      caption = captionOf(form, field);
    }
    FileProjResourceFree(&form);
    ASSERT_GE(cell, 0) << "the form has no cell for the link";
    // The form's first record, and where its table keeps it.
    ASSERT_EQ(ViewRecMove(view, 1), 0);
    ui::processPendingMessages();
    auto row = [&]() { return static_cast<uint8_t*>(FileProjGetBufFdb(project, view, table, 0)); };
    ASSERT_NE(row(), nullptr);
    std::vector<uint8_t> stored(reg::kTables[link.table].recordLen);
    int32_t record = 1;
    while (FileDBRecRead(engine.Table(link.table), record, stored.data()) == 0 &&
           std::memcmp(stored.data(), row(), stored.size()) != 0)
      ++record;
    ASSERT_EQ(std::memcmp(stored.data(), row(), stored.size()), 0) << "the form's record is not in its table";
    auto image = [&]() { return row() + link.offset; };
    auto shown = [&]() { return reg::getU16(image(), 0); };
    const uint16_t before = shown();
    // A number of the target that exists: its record 1's.
    FileProjTypeInfo key{};
    ASSERT_NE(FileProjGetType(project, engine.TableTypeId(link.target), nullptr, 0, link.key.c_str(), &key, nullptr, 1), 0);
    std::vector<uint8_t> target(reg::kTables[link.target].recordLen);
    ASSERT_EQ(FileDBRecRead(engine.Table(link.target), 1, target.data()), 0);
    const uint16_t existing = reg::getU16(target.data(), key.offset);
    auto type = [&](const std::string& text) {
      boxes->clear();
      EXPECT_GE(ViewItemUpdateData(view, static_cast<uint32_t>(cell), text.c_str(), static_cast<int32_t>(text.size()), 0, 0), 0);
      ui::processPendingMessages();
    };
    for (const uint32_t missing : {4321u, 65535u}) {
      type(std::to_string(missing));
      ASSERT_EQ(boxes->count(), 1u);
      EXPECT_EQ(boxes->lastText(), linkRefusal(caption, link, missing));
      EXPECT_EQ(boxes->shown()[0].style & platform::kMbIconMask, platform::kMbIconWarning);
      EXPECT_EQ(shown(), before);
    }
    type("0");
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    EXPECT_EQ(shown(), 0);
    type(std::to_string(existing));
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    EXPECT_EQ(shown(), existing);
    // A record that holds a link to nothing is not saved: its table keeps it
    // as it was.
    reg::putU16(image(), 0, 4321);
    boxes->clear();
    EXPECT_FALSE(f->SaveRecord(false));
    ASSERT_GE(boxes->count(), 1u);
    EXPECT_EQ(boxes->lastText(), linkRefusal(caption, link, 4321));
    std::vector<uint8_t> after(stored.size());
    ASSERT_EQ(FileDBRecRead(engine.Table(link.table), record, after.data()), 0);
    EXPECT_EQ(after, stored);
    // The record as it was, saved again.
    type(std::to_string(before));
    EXPECT_TRUE(f->SaveRecord(false)) << boxes->lastText();
    ASSERT_EQ(FileDBRecRead(engine.Table(link.table), record, after.data()), 0);
    EXPECT_EQ(after, stored);
  }
}

}  // namespace
}  // namespace varnex_test
