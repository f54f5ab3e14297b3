// Posting of a transaction's lines to the counters kept in the master records
// and of its sale totals block to the 36 fixed totalizers.
//
// Every posting carries a sign s: +1 normally, -1 in reverse (a refund posts
// in reverse, an undo posts again with the reverse flag inverted), so that
// posting a line once each way leaves every counter as it was. Record 0 of
// departments, PLU items and groups is the grand total: each addition to an
// item is made again on record 0.
//
// Inside a commit every read and write of a record goes through the commit's
// staging (below): nothing reaches a table until the sale is committed, so a
// line that fails leaves nothing to take back.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/register/engine/commit_run.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/engine_start.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/engine/sale_posting.h"
#include "platform/base/last_error.h"
#include "zemta/date.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"
#include "zemta/tax.h"

namespace varnex::reg {
namespace {

// A day's counter or a customer's points never wrap: an addition that would
// carry one past the 32 bits of its record fails the posting, and with it
// the whole sale.
inline bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
inline bool addAt(uint8_t* record, uint16_t offset, int64_t add) {
  const int64_t sum = int64_t{getI32(record, offset)} + add;
  if (!fits32(sum)) return false;
  putI32(record, offset, static_cast<int32_t>(sum));
  return true;
}
inline bool addField(uint8_t* record, const FieldPlace& f, int64_t add) { return addAt(record, f.offset, add); }

constexpr int32_t kAppend = 0x7FFFFFFF;
constexpr uint16_t kMonthlySlot = 4;  // the fixed totalizer of the month

// Quantity, amount, cost and the amount of lines with a unit net.
const FieldPlace* const kDepartmentCounters[4] = {&department::kCount, &department::kAmount, &department::kCost,
                                                  &department::kMarginBase};
const FieldPlace* const kPluCounters[4] = {&plu::kCount, &plu::kAmount, &plu::kCost, &plu::kMarginBase};
const FieldPlace* const kGroupCounters[4] = {&group::kCount, &group::kAmount, &group::kCost, &group::kMarginBase};

const FieldPlace* const* countersOf(TableIndex t) {
  switch (t) {
    case kDepartmentTable: return kDepartmentCounters;
    case kPluTable: return kPluCounters;
    default: return kGroupCounters;
  }
}

}  // namespace

int32_t SalePosting::outOfRange() {
  outOfRange_ = true;
  return -1;
}

// Adds to four counters of an item record and of record 0.
int32_t SalePosting::postItem(TableIndex table, int32_t record, const FieldPlace* const* fields, int32_t q, int32_t p,
                               int32_t u, int32_t s) {
  const int64_t adds[4] = {static_cast<int64_t>(q) * s, static_cast<int64_t>(p) * s,
                           static_cast<int64_t>(u) * q * s, static_cast<int64_t>(p) * s};
  const int count = q != 0 && u != 0 ? 4 : 2;
  for (int i = 0; i < count; ++i)
    if (!fits32(adds[i])) return outOfRange();
  if (postCounters(table, record, fields, adds, count) != 0) return -1;
  if (record == 0) return 0;
  return postCounters(table, 0, fields, adds, count);
}

// Adds to the first count counters of one record, read then written.
int32_t SalePosting::postCounters(TableIndex table, int32_t record, const FieldPlace* const* fields,
                                   const int64_t* adds, int count) {
  std::vector<uint8_t> image(kTables[table].recordLen, 0);
  if (record < 0 || readForPosting(table, record, image.data()) != 0) return -1;
  for (int i = 0; i < count; ++i)
    if (!addField(image.data(), *fields[i], adds[i])) return outOfRange();
  return writeForPosting(table, record, image.data());
}

int32_t SalePosting::postSettings(uint16_t offset, int32_t add) {
  if (!addAt(engine_.Preferences().Record(), offset, add)) return outOfRange();
  return writeForPosting(kSettingsTable, 0, engine_.Preferences().Record());
}

// The count and amount of a key of "取引１" (type 2), "取引２" (type 3) or
// "取引３" (type 4).
int32_t SalePosting::postTransKey(uint16_t keyCode, int64_t countAdd, int64_t amountAdd) {
  TableIndex table;
  int32_t n;
  if (!transKeyPlace(keyCode, &table, &n)) return -1;
  // A key without its record is not posted anywhere: the line fails.
  if (n < 0 || n >= FileDBRecGetSize(engine_.Table(table))) return -1;
  const FieldPlace* fields[2] = {&transkey::kCount, &transkey::kAmount};
  const int64_t adds[2] = {countAdd, amountAdd};
  return postCounters(table, n, fields, adds, 2);
}

int32_t SalePosting::changeCustomer(const char* code, bool create, const std::function<bool(uint8_t*)>& change) {
  return changeCustomer(code, create, [&](uint8_t* c, bool) { return change(c); });
}

int32_t SalePosting::changeCustomer(const char* code, bool create,
                                    const std::function<bool(uint8_t*, bool made)>& change) {
  if (!code || !*code) return 0;
  std::vector<uint8_t> image(kTables[kCustomerTable].recordLen, 0);
  int32_t n = engine_.GetCustomerRecord(code, image.data());
  // A customer who may be there is not made a second time.
  if (n == CRegCom::kLookupFailed) return -1;
  if (n >= 0) {
    if (readForPosting(kCustomerTable, n, image.data()) != 0) return -1;
  } else {
    // A customer this commit has already added is found among its staged records.
    n = findStagedAppend(kCustomerTable, customer::kCode, code, image.data());
  }
  if (n < 0) {
    if (!create) return 0;
    std::memset(image.data(), 0, image.size());
    putText(image.data(), customer::kCode.offset, customer::kCode.size, code);
    n = kAppend;
  }
  if (!change(image.data(), n == kAppend)) return outOfRange();
  return writeForPosting(kCustomerTable, n, image.data());
}

// The links of the line's masters that point at nothing, for the error log:
// the sale is committed without the totals of what they name. Inside a
// commit they wait with the staging, so that only a sale that commits is
// noted, and once, however often it was posted on the way.
void SalePosting::noteMissingLinks(const uint8_t* l, const std::vector<std::string>& missing) {
  std::string name = getText(l, line::kDisplayName, line::kDisplayNameLen);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (const std::string& link : missing) {
    std::string note = "PrfUpdate: 「" + name + "」の" + link + "。売上はリンク先に集計せずに記録しました";
    if (staging_)
      stagedNotes_.push_back(std::move(note));
    else
      engine_.Journals().NoteInErrorLog(note);
  }
}

// The links of a master record that point at nothing, noted; false when a
// link's target could not be read, which fails the line.
bool SalePosting::noteLinksOf(const uint8_t* l, TableIndex table, const uint8_t* record) {
  bool unreadable = false;
  const std::vector<std::string> missing = engine_.MissingLinks(table, record, &unreadable);
  if (unreadable) return false;
  noteMissingLinks(l, missing);
  return true;
}

// One line as the posting reads it.
struct SalePosting::LinePost {
  const uint8_t* l;
  int32_t* t;
  int32_t reverse;
  int32_t s;  // +1, or -1 in reverse
  uint16_t key, code, f;
  int r;                     // tax rate slot
  int32_t q, p, u, n;        // quantity, price, unit net, net amount
  std::string customerCode;  // the sale's customer
  bool settlement;
  OdbcPostContext& ctx;
};

// A failed update of the outside database fails the line; while an undo
// reposts, the link's transaction is rolled back anyway, and the register's
// own counters must come back whatever the link answers.
bool SalePosting::linkFailed(int32_t result) const { return result < 0; }

int32_t SalePosting::CommitLine(const void* record, int32_t* t, int32_t reverse, OdbcPostContext* context,
                                 uint8_t* customerBuffer) {
  if (!engine_.Project() || !record || !t) {
    engine_.ReportError("CRegCom", ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  OdbcPostContext scratch;
  const uint8_t* l = static_cast<const uint8_t*>(record);
  const uint16_t key = getU16(l, line::kKeyCode), f = getU16(l, line::kFlags);
  const LinePost post{l,
                      t,
                      reverse,
                      reverse ? -1 : 1,
                      key,
                      keyNumber(key),
                      f,
                      (f >> line::kRateShift) & 3,
                      getI32(l, line::kUnit),
                      getI32(l, line::kPrice),
                      getI32(l, line::kUnitNet),
                      getI32(l, line::kNetPrice),
                      customerBuffer ? getText(customerBuffer, 0, line::kCodeLen) : std::string(),
                      t[saletotal::kSettlement] != 0,
                      context ? *context : scratch};
  switch (keyType(key)) {
    case kKeyCustomer: return postCustomerLine(post);
    case kKeyDepartment: return postItemLine(post);
    case kKeyTrans1: return postTenderLine(post);
    case kKeyTrans2: return postTrans2Line(post);
    case kKeyFunction:
      if (post.code == kFunctionPersons) t[saletotal::kGuests] += post.p;
      return 0;
    case kKeySystemLine: return postSystemLine(post);
    case kKeyReportItem: return post.settlement ? postReportItem(post) : 0;
    case kKeyReportTotal: return post.settlement ? postReportTotal(post) : 0;
    case kKeyReportHeading:
      // A heading opens its section: the report lines after it count its kind.
      t[saletotal::kSection] = post.code;
      post.ctx.sectionPrice = post.p;
      if (post.code == kReportFixedTotals) post.ctx.settlementInsert = 1;
      return 0;
    default: return 0;
  }
}

// The customer line of a sale names the customer whose points the sale's
// points lines move: the record of the line's own code, never that of
// another line. The master is the customer's own: the line neither renames
// him nor sets his balance from what it read when he was chosen (another
// screen's sale may have moved his points since), so that a sale moves his
// balance by exactly the points it used, earned and gave back. Only a
// customer the file lacks is made, with the line's name and, in a sale, the
// balance the line brought (from the outside database the register
// mirrors); a return makes him with none, and its points lines give him what
// the sale used.
int32_t SalePosting::postCustomerLine(const LinePost& post) {
  const std::string code = getText(post.l, line::kCode, line::kCodeLen);
  return changeCustomer(code.c_str(), true, [&](uint8_t* c, bool made) {
    if (!made) return true;
    putText(c, customer::kName.offset, customer::kName.size, getText(post.l, 0, customer::kName.size));
    if (!post.reverse) putI32(c, customer::kPointBalance.offset, post.p);
    return true;
  });
}

bool SalePosting::addToTotals(const LinePost& post) {
  int32_t lines[saletotal::kWords];
  std::memcpy(lines, taxedLines_, sizeof lines);
  if (!engine_.AddLineToTotals(post.l, lines) || !engine_.AddLineToTotals(post.l, post.t)) return false;
  std::memcpy(taxedLines_, lines, sizeof lines);
  return true;
}

// A department or PLU item line: the department, the PLU item (a new one for
// a sale kept in its temporary file), the department's group, then the link.
int32_t SalePosting::postItemLine(const LinePost& post) {
  const uint8_t* l = post.l;
  const uint16_t code = post.code;
  const int32_t q = post.q, p = post.p, u = post.u, s = post.s;
  if (!addToTotals(post)) return outOfRange();
  int32_t amount = engine_.ApplyLineTax(post.f, p);
  uint16_t groupNumber = 0;
  bool stockUpdate = false;
  std::vector<uint8_t> dept(kTables[kDepartmentTable].recordLen);
  const int32_t d = code != 0 ? engine_.GetDepartmentRecord(code, dept.data()) : -1;
  // A line whose department is gone (a sale brought from elsewhere, a
  // department deleted since) is sold all the same, without its totals;
  // one whose department could not be read fails.
  if (d == CRegCom::kLookupFailed) return -1;
  if (code != 0 && d < 0)
    noteMissingLinks(l, {CRegCom::MissingLinkText(kDepartmentTable, department::kNumber, code)});
  if (d >= 0) {
    const int32_t unitPrice = getI32(dept.data(), department::kUnitPrice.offset);
    if (unitPrice != 0)
      amount = engine_.ApplyItemTax(getU16(dept.data(), department::kAttributes.offset),
                                    static_cast<int32_t>(static_cast<int64_t>(q) * unitPrice));
    groupNumber = getU16(dept.data(), department::kGroupLink.offset);
    if (!noteLinksOf(l, kDepartmentTable, dept.data())) return -1;
    if (postItem(kDepartmentTable, d, kDepartmentCounters, q, p, u, s) != 0) return -1;
  }
  const std::string itemCode = getText(l, line::kCode, line::kCodeLen);
  if (!itemCode.empty() && engine_.MatchPriceCodeMasks(itemCode.c_str()) == 1) {
    std::vector<uint8_t> item(kTables[kPluTable].recordLen);
    int32_t k = engine_.GetPluRecord(itemCode.c_str(), item.data());
    if (k == CRegCom::kLookupFailed) return -1;
    if (k < 0) k = findStagedAppend(kPluTable, plu::kCode, itemCode, item.data());
    if (k < 0) {
      if (!engine_.Preferences().KeepInTemporary()) return -1;
      // A sale kept in its temporary file brings its own items.
      std::memset(item.data(), 0, item.size());
      std::memcpy(item.data(), l, plu::kCode.offset);
      putText(item.data(), plu::kCode.offset, plu::kCode.size, itemCode);
      putU16(item.data(), plu::kDepartment.offset, code);
      putU16(item.data(), plu::kAttributes.offset, CRegCom::LineFlagsToItemFlags(post.f));
      if (FileDBRecGetSize(engine_.Table(kPluTable)) < 1 || writeForPosting(kPluTable, kAppend, item.data()) != 0)
        return -1;
      k = findStagedAppend(kPluTable, plu::kCode, itemCode, item.data());
      if (k < 0) k = engine_.GetPluRecord(itemCode.c_str(), item.data());
      if (k < 0) return -1;
    }
    if (!noteLinksOf(l, kPluTable, item.data())) return -1;
    const int32_t unitPrice = getI32(item.data(), plu::kUnitPrice.offset);
    if (unitPrice != 0)
      amount = engine_.ApplyItemTax(getU16(item.data(), plu::kAttributes.offset),
                                    static_cast<int32_t>(static_cast<int64_t>(q) * unitPrice));
    if (postItem(kPluTable, k, kPluCounters, q, p, u, s) != 0) return -1;
    stockUpdate = true;
  }
  post.t[saletotal::kItems] += amount;
  // A group that is gone was noted with its department above.
  if (groupNumber != 0) {
    std::vector<uint8_t> grp(kTables[kGroupTable].recordLen);
    const int32_t g = engine_.GetGroupRecord(groupNumber, grp.data());
    if (g == CRegCom::kLookupFailed) return -1;
    if (g >= 0 && postItem(kGroupTable, g, kGroupCounters, q, p, u, s) != 0) return -1;
  }
  // The link's updates come after every posting of the register's own,
  // so that a line failing there is taken back whole by its reposting.
  if (stockUpdate && linkFailed(engine_.Outside().OdbcLinePluSale(&post.ctx, l, post.reverse))) return -1;
  return linkFailed(engine_.Outside().OdbcLineSales(&post.ctx, l, post.reverse)) ? -1 : 0;
}

// The customer's point balance moved by add (signed as the line's kind
// wants it, before the posting's sign).
int32_t SalePosting::postCustomerPoints(const LinePost& post, int64_t add) {
  if (!fits32(add)) return outOfRange();
  if (linkFailed(engine_.Outside().OdbcLinePoints(post.customerCode.c_str(), static_cast<int32_t>(add), post.reverse)))
    return -1;
  return changeCustomer(post.customerCode.c_str(), true,
                        [&](uint8_t* c) { return addAt(c, customer::kPointBalance.offset, add * post.s); });
}

// A tender of "取引１": its key's count and amount; cash goes into the drawer,
// points come off the customer's balance.
int32_t SalePosting::postTenderLine(const LinePost& post) {
  const int32_t p = post.p, s = post.s;
  if (postTransKey(post.key, s, int64_t{p} * s) != 0) return -1;
  switch (post.code) {
    case kTenderCash:
      post.t[saletotal::kCash] += p;
      return postSettings(settings::kCash.offset, p * s);
    case kTenderPoints: return postCustomerPoints(post, -int64_t{p});
    default: return 0;
  }
}

// A key of "取引２": paid in and out, points earned, discounts and surcharges;
// other keys only count.
int32_t SalePosting::postTrans2Line(const LinePost& post) {
  using namespace saletotal;
  const int32_t p = post.p, s = post.s;
  int32_t countAdd = s, amountAdd = 0;
  int32_t settingsOffset = -1, settingsAdd = 0;
  switch (post.code) {
    case kTrans2PaidIn:
      post.t[kCash] += p;
      amountAdd = p * s;
      settingsOffset = settings::kPaidIn.offset;
      settingsAdd = p * s;
      break;
    case kTrans2PaidOut:
      amountAdd = -p * s;
      post.t[kCash] += p;
      settingsOffset = settings::kPaidOut.offset;
      settingsAdd = p * s;
      break;
    case kTrans2CardPaidIn: amountAdd = p * s; break;
    case kTrans2PointsEarned:
      countAdd = post.q * s;  // Q in all
      amountAdd = p * s;
      break;
    case kTrans2AmountDiscount:
    case kTrans2PercentDiscount:
      if (!addToTotals(post)) return outOfRange();
      amountAdd = -engine_.ApplyLineTax(post.f, p) * s;
      break;
    case kTrans2AmountSurcharge:
    case kTrans2PercentSurcharge:
      if (!addToTotals(post)) return outOfRange();
      amountAdd = engine_.ApplyLineTax(post.f, p) * s;
      break;
    default: break;
  }
  if (postTransKey(post.key, countAdd, amountAdd) != 0) return -1;
  if (settingsOffset >= 0 && postSettings(static_cast<uint16_t>(settingsOffset), settingsAdd) != 0) return -1;
  return post.code == kTrans2PointsEarned ? postCustomerPoints(post, p) : 0;
}

// A system line: service, change, the special local tax and service charge,
// the cash count of a settlement, points earned at the end of a sale.
int32_t SalePosting::postSystemLine(const LinePost& post) {
  using namespace saletotal;
  int32_t* t = post.t;
  const int32_t p = post.p, s = post.s;
  switch (post.code) {
    case kLineService:
      // The sale rounded down to its unit: the line holds what was given
      // off (below 0), and the customer paid that much less, tax and all.
      t[kService] += p;
      t[kSale] += p;
      return 0;
    case kLineChange:
      if (postTransKey(makeKeyCode(kKeyTrans1, kTenderCash), 0, -p * s) != 0) return -1;
      t[kCash] -= p;
      return postSettings(settings::kCash.offset, -p * s);
    case kLineSpecialTax:
      t[kSpecialPresent] = 1;
      t[kSpecialTax] += p;
      return 0;
    case kLineServiceCharge:
      if (!addToTotals(post)) return outOfRange();
      t[kItems] += engine_.ApplyLineTax(post.f, p);
      t[kServiceCharge] += p;
      return 0;
    case kLineCash:
    case kLinePaidIn:
    case kLinePaidOut: {
      if (!post.settlement) return 0;
      const uint16_t offset = post.code == kLineCash     ? settings::kCash.offset
                              : post.code == kLinePaidIn ? settings::kPaidIn.offset
                                                         : settings::kPaidOut.offset;
      return postSettings(offset, -p * s);
    }
    case kLinePointsEarned: return postPointsEarned(post);
    default: return 0;
  }
}

// Points earned by the sale: counted on the points key, taken out of the
// sale's taxable sums, and given to the customer.
int32_t SalePosting::postPointsEarned(const LinePost& post) {
  using namespace saletotal;
  int32_t* t = post.t;
  const int32_t p = post.p, s = post.s, r = post.r;
  const uint16_t f = post.f;
  if (postTransKey(makeKeyCode(kKeyTrans2, kTrans2PointsEarned), s, int64_t{p} * s) != 0) return -1;
  if (engine_.Preferences().PointUpdateAtOnce() &&
      linkFailed(engine_.Outside().OdbcLinePoints(post.customerCode.c_str(), p, post.reverse)))
    return -1;
  t[kSale] -= p;
  const uint16_t word = getU16(engine_.Preferences().Record(), settings::kTaxWord);
  if ((f & line::kNonTaxable) && (f & line::kNoSpecialTax)) {
    if (f & line::kInnerTax)
      t[kInner + r] -= p;
    else
      t[kOuterTaxable + r] -= CalTaxInc(p, 2 - (word & 3), r);
  } else if (f & line::kNonTaxable) {
    t[kExemptInner + r] -= p;
  } else {
    t[kExempt] -= p;
  }
  if (t[kSpecialTax] != 0) {
    t[kSpecialBase] -= p;
    double special =
        static_cast<double>(getU16(engine_.Preferences().Record(), settings::kSpecialRate.offset)) / 10000.0 * p;
    t[kSpecialTax] -=
        CalRound(&special, 0, 2 - (getU16(engine_.Preferences().Record(), settings::kSpecialRounding.offset) & 3));
  }
  // With "at once" the earned points go straight to the balance; otherwise
  // they wait for the settlement's fold. Points still waiting from sales
  // before "at once" was set wait on for that fold, which also gives them to
  // the outside database: a sale moves only its own points, and its return
  // takes back exactly those.
  const bool atOnce = engine_.Preferences().PointUpdateAtOnce();
  return changeCustomer(post.customerCode.c_str(), true, [&](uint8_t* c) {
    const int64_t earned = int64_t{p} * s;
    return addAt(c, atOnce ? customer::kPointBalance.offset : customer::kPointsGranted.offset, earned);
  });
}

// A settlement's item line takes what the report showed off the item.
int32_t SalePosting::postReportItem(const LinePost& post) {
  TableIndex table;
  int32_t k;
  std::vector<uint8_t> image(kTables[kPluTable].recordLen, 0);
  switch (post.t[saletotal::kSection]) {
    case kReportDepartments:
      table = kDepartmentTable;
      k = engine_.GetDepartmentRecord(post.code, image.data());
      break;
    case kReportPlu:
      table = kPluTable;
      k = engine_.GetPluRecord(getText(post.l, line::kCode, line::kCodeLen).c_str(), image.data());
      break;
    case kReportGroups:
      table = kGroupTable;
      k = engine_.GetGroupRecord(post.code, image.data());
      break;
    default: return 0;
  }
  if (k < 0) return -1;
  const FieldPlace* const* fields = countersOf(table);
  const int32_t s = post.s;
  const int64_t adds[4] = {-int64_t{post.q} * s, -int64_t{post.p} * s, -int64_t{post.u} * s, -int64_t{post.n} * s};
  if (postCounters(table, k, fields, adds, 4) != 0) return -1;
  return k == 0 ? 0 : postCounters(table, 0, fields, adds, 4);
}

// A settlement's total line takes what the report showed off a clerk, a
// transaction key or a fixed totalizer.
int32_t SalePosting::postReportTotal(const LinePost& post) {
  switch (post.t[saletotal::kSection]) {
    case kReportClerks: return postClerkTotal(post);
    case kReportTransKeys: return postTransKeyTotal(post);
    case kReportFixedTotals: return postFixedTotal(post);
    default: return 0;
  }
}

int32_t SalePosting::postClerkTotal(const LinePost& post) {
  std::vector<uint8_t> image(kTables[kClerkTable].recordLen);
  const int32_t k = engine_.GetClerkRecord(getU16(post.l, line::kUnitPrice), image.data());
  if (k < 0) return -1;
  const FieldPlace* fields[2] = {&clerk::kNetCount, &clerk::kNetAmount};
  if (post.f & line::kCcts) {
    fields[0] = &clerk::kGrossCount;
    fields[1] = &clerk::kGrossAmount;
  }
  const int64_t adds[2] = {-int64_t{post.q} * post.s, -int64_t{post.p} * post.s};
  return postCounters(kClerkTable, k, fields, adds, 2);
}

int32_t SalePosting::postTransKeyTotal(const LinePost& post) {
  using C = OdbcPostContext;
  const uint16_t code = post.code;
  const int32_t s = post.s;
  int sum = -1;
  if (code >= kTenderCash && code <= kTenderPoints) sum = C::kTrans1Code1 + (code - kTenderCash);
  if (code == kTenderCodePayment) sum = C::kTrans1Code6;
  if (code == kTrans2PaidIn) sum = C::kTrans2Code20;
  if (code == kTrans2PaidOut) sum = C::kTrans2Code21;
  if (code == kTrans2CardPaidIn) sum = C::kTrans2Code22;
  if (code == kTrans2PointsEarned) sum = C::kTrans2Code29;
  if (sum >= 0) post.ctx.sums[sum] += post.p * s;
  // Codes below the first of "取引２" are tenders of "取引１".
  const uint16_t type = code < kTrans2First ? kKeyTrans1 : kKeyTrans2;
  if (postTransKey(makeKeyCode(type, code), -int64_t{post.q} * s, -int64_t{post.p} * s) != 0) return -1;
  if (code != kTrans2PointsEarned) return 0;
  // Every customer's waiting points join the balance.
  FileDBHandle customers = engine_.Table(kCustomerTable);
  const int32_t count = FileDBRecGetSize(customers);
  std::vector<uint8_t> image(kTables[kCustomerTable].recordLen);
  for (int32_t k = 0; k < count; ++k) {
    if (readForPosting(kCustomerTable, k, image.data()) != 0) return -1;
    const int32_t waiting = getI32(image.data(), customer::kPointsGranted.offset);
    if (waiting == 0) continue;
    const std::string who = getText(image.data(), customer::kCode.offset, customer::kCode.size);
    if (engine_.Outside().OdbcLinePoints(who.c_str(), waiting, 0) < 0) return -1;
    if (!addField(image.data(), customer::kPointBalance, waiting)) return outOfRange();
    putI32(image.data(), customer::kPointsGranted.offset, 0);
    if (writeForPosting(kCustomerTable, k, image.data()) != 0) return -1;
  }
  return 0;
}

int32_t SalePosting::postFixedTotal(const LinePost& post) {
  const uint16_t slot = post.code;
  // The report's average sale (客平均) is worked out from slots 0 and 1,
  // not kept in a slot of its own: it takes nothing off.
  if (slot == kFunctionPersons) return 0;
  if (slot >= fixedtotal::kSlots) return -1;
  using C = OdbcPostContext;
  const int32_t q = post.q, p = post.p, s = post.s;
  if (slot == 0) {
    post.ctx.sums[C::kSlot0Count] += q * s;
    post.ctx.sums[C::kSlot0Amount] += p * s;
  } else if (slot == 1) {
    post.ctx.sums[C::kSlot1Count] += q * s;
    post.ctx.sums[C::kSlot1Amount] += p * s;
  }
  const FieldPlace* fields[2] = {&fixedtotal::kCount, &fixedtotal::kAmount};
  // The monthly slot counts the day's settlements instead: its amount runs
  // on through the month, until the first sale of the next one starts it
  // again.
  const int64_t adds[2] = {slot == kMonthlySlot ? s : -int64_t{q} * s, slot == kMonthlySlot ? 0 : -int64_t{p} * s};
  return postCounters(kFixedTotalTable, slot, fields, adds, 2);
}

int32_t SalePosting::UpdateTotalizers(int32_t slot, int32_t* t, int32_t reverse) {
  if (!engine_.Project() || !t || slot < 0 || slot >= fixedtotal::kSlots) {
    engine_.ReportError("CRegCom", ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  using namespace saletotal;
  if (t[kReading]) return 0;
  const int64_t s = reverse ? -1 : 1;
  std::vector<uint8_t> image(kTables[kFixedTotalTable].recordLen);
  if (readForPosting(kFixedTotalTable, slot, image.data()) != 0) return -1;
  const uint16_t word = getU16(engine_.Preferences().Record(), settings::kTaxWord);
  const int32_t outer = word & 3, inner = (word >> 2) & 3;
  int64_t countAdd = 0, amountAdd = 0;
  bool posted = true;

  auto postManager = [&](const FieldPlace& countField, int64_t countBy, const FieldPlace& amountField,
                         int64_t amountBy) {
    // Number 0 is no clerk: nobody is in charge yet, and no clerk is posted.
    const uint16_t number = getU16(engine_.Preferences().Manager(), clerk::kNumber.offset);
    if (number == 0) return 0;
    std::vector<uint8_t> clerkImage(kTables[kClerkTable].recordLen);
    const int32_t k = engine_.GetClerkRecord(number, clerkImage.data());
    if (k < 0) {
      // The clerk in charge is gone from the clerks' table (its records
      // lost while the register ran): the table is damaged, and the sale
      // says so rather than leave a code of an earlier call. A table
      // another process held a moment is that, and no damage.
      const uint32_t held = platform::lastError();
      engine_.ReportError("PrfUpdate", HeldElsewhere(held) ? held : ZEMTA_ERR_FILE_FORMAT);
      return -1;
    }
    if (readForPosting(kClerkTable, k, clerkImage.data()) != 0) return -1;
    if (!addField(clerkImage.data(), countField, countBy) || !addField(clerkImage.data(), amountField, amountBy))
      return outOfRange();
    return writeForPosting(kClerkTable, k, clerkImage.data());
  };

  if (slot == 0) {
    if (t[kQuantity] != 0) countAdd = s;
    amountAdd = t[kSale] * s;
    if (postManager(clerk::kNetCount, countAdd, clerk::kNetAmount, amountAdd) != 0) return -1;
  } else if (slot == 1) {
    countAdd = t[kQuantity] * s;
    amountAdd = t[kItems] * s;
    if (postManager(clerk::kGrossCount, countAdd, clerk::kGrossAmount, amountAdd) != 0) return -1;
  } else if (slot == 2) {
    posted = t[kRefund] != 0;
    countAdd = -s;
    amountAdd = -t[kSale] * s;
  } else if (slot == 3) {
    amountAdd = t[kCash] * s;
  } else if (slot == kMonthlySlot) {
    // The monthly slot starts again with the first posting of a new month:
    // a month of another year is a new month too.
    uint16_t today = 0;
    GetDate(&today, nullptr);
    const uint16_t stored = getU16(image.data(), fixedtotal::kDate.offset);
    if (stored != 0 && (stored >> 5) != (today >> 5)) {
      std::vector<uint8_t> slot0(image.size());
      if (readForPosting(kFixedTotalTable, 0, slot0.data()) != 0) return -1;
      putI32(image.data(), fixedtotal::kCount.offset, 0);
      putI32(image.data(), fixedtotal::kAmount.offset, getI32(slot0.data(), fixedtotal::kAmount.offset));
    } else {
      amountAdd = t[kSale] * s;
    }
    putU16(image.data(), fixedtotal::kDate.offset, today);
  } else if (slot <= 28) {
    const int r = (slot - 5) / 6;
    switch ((slot - 5) % 6) {
      case 0: amountAdd = t[kOuterTaxable + r] * s; break;
      case 1: amountAdd = CalTax(t[kOuterTaxable + r], outer, r) * s; break;
      case 3: amountAdd = int64_t(t[kInner + r] - t[kExemptInner + r]) * s; break;
      case 4: {
        const int32_t x = t[kInner + r] - t[kExemptInner + r];
        amountAdd = int64_t(x - CalTaxInc(x, inner, r)) * s;
        break;
      }
      default: posted = false; break;
    }
  } else if (slot == 29) {
    amountAdd = t[kService] * s;
  } else if (slot == 30 || slot == 31) {
    posted = t[kSpecialPresent] != 0 && t[kSpecialTax] != 0;
    countAdd = slot == 30 ? s : t[kGuests] * s;
    amountAdd = slot == 30 ? t[kSpecialBase] * s : t[kSpecialTax] * s;
  } else if (slot == 32 || slot == 33) {
    posted = t[kSpecialPresent] != 0 && t[kSpecialTax] == 0;
    countAdd = slot == 32 ? s : t[kGuests] * s;
    amountAdd = slot == 32 ? t[kSpecialBase] * s : 0;
  } else if (slot == 35) {
    posted = t[kServiceCharge] != 0;
    countAdd = s;
    amountAdd = t[kServiceCharge] * s;
  } else {
    posted = false;
  }
  if (!posted) return 0;
  if (!addField(image.data(), fixedtotal::kCount, countAdd) || !addField(image.data(), fixedtotal::kAmount, amountAdd))
    return outOfRange();
  return writeForPosting(kFixedTotalTable, slot, image.data());
}

// ---- the staging of a commit ----

int32_t SalePosting::readForPosting(TableIndex table, int32_t n, uint8_t* image) {
  if (staging_) {
    const auto found = stagedAt_.find({table, n});
    if (found != stagedAt_.end()) {
      std::memcpy(image, staged_[found->second].after.data(), kTables[table].recordLen);
      return 0;
    }
  }
  if (FileDBRecRead(engine_.Table(table), n, image) != 0) {
    ErrorsGathered::ReadFailed("PrfUpdate", platform::lastError());
    return -1;
  }
  // Kept in its temporary file, a sale leaves some of its tables unheld:
  // those are read again for the before-image.
  if (staging_ && !engine_.Preferences().KeepInTemporary())
    readInStaging_[{table, n}].assign(image, image + kTables[table].recordLen);
  return 0;
}

int32_t SalePosting::writeForPosting(TableIndex table, int32_t n, const uint8_t* image) {
  if (!staging_) return FileDBRecWrite(engine_.Table(table), n, image) == 0 ? 0 : -1;
  const size_t length = kTables[table].recordLen;
  const auto found = stagedAt_.find({table, n});
  if (found != stagedAt_.end()) {
    staged_[found->second].after.assign(image, image + length);
    return 0;
  }
  StagedRecord record{table, n, false, std::vector<uint8_t>(length, 0), std::vector<uint8_t>(image, image + length)};
  const int32_t count = FileDBRecGetSize(engine_.Table(table));
  if (count < 0) return -1;
  if (n == kAppend || n >= count) {
    // Numbered after the table's records and this commit's earlier additions.
    int32_t added = 0;
    for (const StagedRecord& s : staged_)
      if (s.table == table && s.appended) ++added;
    record.number = count + added;
    record.appended = true;
  } else if (const auto read = readInStaging_.find({table, n}); read != readInStaging_.end()) {
    // The tables are held for the commit: the record is as the staging read it.
    record.before = read->second;
  } else if (FileDBRecRead(engine_.Table(table), n, record.before.data()) != 0) {
    ErrorsGathered::ReadFailed("PrfUpdate", platform::lastError());
    return -1;
  }
  stagedAt_[{table, record.number}] = staged_.size();
  staged_.push_back(std::move(record));
  return 0;
}

int32_t SalePosting::findStagedAppend(TableIndex table, const FieldPlace& field, const std::string& code,
                                       uint8_t* image) {
  if (!staging_) return -1;
  for (const StagedRecord& s : staged_)
    if (s.table == table && s.appended && getText(s.after.data(), field.offset, field.size) == code) {
      std::memcpy(image, s.after.data(), s.after.size());
      return s.number;
    }
  return -1;
}

int32_t SalePosting::StageChange(TableIndex table, int32_t n, const uint8_t* image) {
  staging_ = true;
  const int32_t result = writeForPosting(table, n, image);
  staging_ = false;
  return result;
}

void SalePosting::DropStaged() {
  staging_ = false;
  staged_.clear();
  stagedNotes_.clear();
  stagedAt_.clear();
  readInStaging_.clear();
}

int32_t SalePosting::ApplyStaged() {
  int32_t result = 0;
  for (const StagedRecord& s : staged_)
    if (FileDBRecWrite(engine_.Table(s.table), s.appended ? kAppend : s.number, s.after.data()) != 0) result = -1;
  return result;
}

// Works out the posting of every line, then of the totals to the fixed
// totalizers, into the staging: 0, or -1 with nothing written anywhere.
int32_t SalePosting::post(CommitRun& run) {
  using namespace saletotal;
  std::memset(taxedLines_, 0, sizeof taxedLines_);
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(run.lineCount, kRecordsAPiece)) * line::kSize);
  for (int32_t first = 0; first < run.lineCount; first += kRecordsAPiece) {
    const int32_t count = std::min(kRecordsAPiece, run.lineCount - first);
    if (!run.readLines(first, count, piece.data())) {
      engine_.ReportError("PrfUpdate", ZEMTA_ERR_MEMORY_RANGE);
      return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* l = piece.data() + static_cast<size_t>(i) * line::kSize;
      if (keyType(getU16(l, line::kKeyCode)) == kKeyCustomer) {
        std::memset(run.context.customerCode, 0, sizeof run.context.customerCode);
        std::memcpy(run.context.customerCode, l + line::kCode, line::kCodeLen);
      }
      if (CommitLine(l, run.totals, run.reverse(), &run.context, run.customerBuffer) != 0) return -1;
    }
  }
  // The lines added the sale line by line, each with its own tax rounded;
  // the customer paid the tax taken once over each rate's sum. The sale
  // counts what was paid (net sales, returns, the month, the clerk).
  int32_t paid = 0;
  if (!engine_.SaleInTaxBase(taxedLines_, &paid)) return outOfRange();
  const int64_t sale = int64_t{run.totals[kSale]} - taxedLines_[kSale] + paid;
  if (!fits32(sale)) return outOfRange();
  run.totals[kSale] = static_cast<int32_t>(sale);
  if (run.totals[kGuests] == 0) run.totals[kGuests] = 1;
  for (int32_t slot = 0; slot < fixedtotal::kSlots; ++slot)
    if (UpdateTotalizers(slot, run.totals, run.reverse()) != 0) return -1;
  return 0;
}

void SalePosting::NoteStaged() {
  for (const std::string& note : stagedNotes_) engine_.Journals().NoteInErrorLog(note);
  stagedNotes_.clear();
}

int32_t SalePosting::StagedPost(CommitRun& run) {
  staged_.clear();
  stagedNotes_.clear();
  stagedAt_.clear();
  readInStaging_.clear();
  staging_ = true;
  const int32_t result = post(run);
  staging_ = false;
  return result;
}

}  // namespace varnex::reg
