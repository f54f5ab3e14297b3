// SaleCustomers: the customer (取引先) of a sale and the names of its lines.
//
// Its keys: 顧客 (the customer line, first in the sale, asked for or given),
// 名称変更 (the display and print names of a line) and 領収証 (the formal
// receipt of the sale on the screen). A customer can also be put into a sale
// already stored in the day's receipt file; the other register views showing
// that sale mirror the line (OnCastInput). See reg_customer.cpp.
//
// The customer's points to spend are the sale's (SaleState): the balance
// its customer line brought, less what it paid with. CRegSale calls its
// keys (and EditLineNames and InsertCustomerLine for keys of its own); the
// view passes WM_REG_CASTINPUT on (OnCastInput); a tender that needs a
// customer and a held sale being replayed call InsertCustomerLine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace varnex::reg {

class CRegSale;
struct SaleState;

class SaleCustomers {
 public:
  SaleCustomers(CRegSale& sale, SaleState& state) : sale_(sale), state_(state) {}
  SaleCustomers(const SaleCustomers&) = delete;
  SaleCustomers& operator=(const SaleCustomers&) = delete;

  // Puts a customer line at position (-1: first) of the open sale, or of
  // the finished sale shown (row: a line of it). preset: the line to insert
  // as it is; null asks the clerk. 1 done or cancelled, 0 failed.
  int32_t InsertCustomerLine(int32_t position, int32_t row, const uint8_t* preset);
  // Changes the names of line `index` (-1: a new line at the end). 1 done or
  // cancelled, 0 failed.
  int32_t EditLineNames(int32_t row, int32_t index);
  // WM_REG_CASTINPUT: a customer put into the finished sale of receipt
  // number `receipt` elsewhere; this view mirrors it when it shows that sale.
  int32_t OnCastInput(int32_t receipt, const uint8_t* customerLine);
  // For crash tests: runs when the copy of the day's receipt file has been
  // made, before the customer line goes into it (null: none).
  static void SetStoredSaleRewriteProbe(std::function<void(const std::string& copyPath)> probe);
  // The formal receipt dialog: 1 OK with kind and note, 0 cancelled.
  int32_t RunFormalReceiptDialog(int32_t* kind, std::string* note);
  // The formal receipt key: a key result of the dispatcher.
  int32_t FormalReceiptKey();

 private:
  int32_t InsertIntoStoredSale(int32_t receipt, const uint8_t* customerLine);
  // Customers are looked up in the outside database.
  bool CustomersLinked() const;

  CRegSale& sale_;
  SaleState& state_;
};

}  // namespace varnex::reg
