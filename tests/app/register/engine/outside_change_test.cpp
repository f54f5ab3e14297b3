// A table changed outside the commits (a master import answered はい, which
// empties the table and fills it again) while the journal still holds a
// sale that touched it, and the register killed before its next checkpoint:
// the next start's replay leaves the change as it is. Before, it wrote the
// sale's new customer back by its record number over a customer the import
// had put there. And when the sales cannot be put on the disk first, the
// change is not made and the manager is told.
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "app/register/csv/register_csv.h"
#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/sale_lines.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "support/commit_code.h"
#include "support/refused_writes.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::demoJan;
using varnex_test::itemLine;
using varnex_test::keyLine;
using varnex_test::Line;
namespace fs = std::filesystem;

namespace {

class OutsideChangeTest : public varnex_test::DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    std::string csv = "コード,名称\n";
    for (int n = 1; n <= 12; ++n) csv += "K" + std::to_string(100 + n) + ",取込" + std::to_string(n) + "\n";
    testing_support::writeFileBytes((folder / "customers.csv").string(), csv);
  }

  // A sale of a customer the shop does not know yet: the commit appends
  // the customer's record.
  int32_t sellToNewCustomer() {
    Line heading = keyLine(kKeyCustomer, 0, 0, 0);
    putText(heading.data(), 0, 24, "新しいお客様");
    putText(heading.data(), line::kCode, line::kCodeLen, "C0900");
    BlockOwner block({heading, itemLine(1, 2, 128, demoJan(1)), varnex_test::totalLine(),
                      keyLine(kKeyTrans1, 1, 256)});
    return CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0));
  }
  int32_t importCustomers() {
    boxes->answer(platform::kIdYes);
    return engine->Csv().ImportCustomersCsv((folder / "customers.csv").string().c_str());
  }
  // The codes of the customer table, record by record.
  std::vector<std::string> customerCodes() {
    std::vector<std::string> codes;
    const int32_t count = FileDBRecGetSize(engine->Table(kCustomerTable));
    for (int32_t n = 0; n < count; ++n) codes.push_back(text(read(kCustomerTable, n), customer::kCode));
    return codes;
  }
  std::vector<std::string> imported() {
    std::vector<std::string> codes;
    for (int n = 1; n <= 12; ++n) codes.push_back("K" + std::to_string(100 + n));
    return codes;
  }
};

TEST_F(OutsideChangeTest, AnImportAfterASaleSurvivesAKillBeforeTheCheckpoint) {
  reopen();
  // The sale's customer lands among the records the import will fill.
  const int32_t customersBefore = FileDBRecGetSize(engine->Table(kCustomerTable));
  ASSERT_LT(customersBefore, 12);
  engine.reset();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    reopen();
    if (sellToNewCustomer() != 0) _exit(1);
    std::vector<uint8_t> added(kTables[kCustomerTable].recordLen);
    if (engine->GetCustomerRecord("C0900", added.data()) != 2 && engine->GetCustomerRecord("C0900", added.data()) != 1)
      _exit(2);
    if (importCustomers() != 0) _exit(3);
    // Killed: no close, no checkpoint after the import.
    _exit(customerCodes() == imported() ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  boxes->clear();
  reopen();
  // The manager emptied the table after the sale: the imported customers
  // stand, none written over, and the sale's customer is not back.
  EXPECT_EQ(customerCodes(), imported());
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  // The sale itself is kept, and the next one follows it.
  ASSERT_EQ(sellToNewCustomer(), 0) << boxes->lastText();
  std::vector<std::string> codes = imported();
  codes.push_back("C0900");
  EXPECT_EQ(customerCodes(), codes);
}

// The sales cannot be put on the disk before the import (the journal's
// header refused): the import is not made, the manager is told, and after a
// kill the sale and its customer are all there.
TEST_F(OutsideChangeTest, AnImportWhoseCheckpointFailsChangesNothing) {
  reopen();
  ASSERT_EQ(sellToNewCustomer(), 0) << boxes->lastText();
  const std::vector<std::string> before = customerCodes();
  boxes->clear();
  {
    varnex_test::RefusedWrites full(platform::kErrorDiskFull, "Commit.jnl");
    EXPECT_NE(importCustomers(), 0);
    EXPECT_GT(full.Refused(), 0);
  }
  EXPECT_EQ(customerCodes(), before);
  ASSERT_GE(boxes->count(), 1u);
  EXPECT_NE(boxes->lastText().find("CSVのインポートを中止しました"), std::string::npos) << boxes->lastText();
  // The disk takes writes again: the import goes ahead.
  ASSERT_EQ(importCustomers(), 0) << boxes->lastText();
  EXPECT_EQ(customerCodes(), imported());
}

}  // namespace
