// Where the register is put together: the engine (CRegCom) declares what it
// needs of the parts that stand above it (engine/outside_posting.h), and
// they are made for it here: the ODBC link for the outside database's part
// in a commit, the CSV files for the receipt CSV. The screens, printouts,
// the shell and the tests reach the whole link and CSV files through the
// engine's Link() and Csv().
#include "app/register/csv/register_csv.h"
#include "app/register/engine/outside_posting.h"
#include "app/register/engine/reg_com.h"
#include "app/register/odbc/outside_link.h"

namespace varnex::reg {

std::unique_ptr<OutsidePosting> MakeOutsidePosting(CRegCom& engine) { return std::make_unique<OutsideLink>(engine); }

std::unique_ptr<ReceiptExport> MakeReceiptExport(CRegCom& engine) { return std::make_unique<RegisterCsv>(engine); }

OutsideLink& CRegCom::Link() { return static_cast<OutsideLink&>(Outside()); }
const OutsideLink& CRegCom::Link() const { return static_cast<const OutsideLink&>(*link_); }
RegisterCsv& CRegCom::Csv() { return static_cast<RegisterCsv&>(ReceiptCsv()); }

}  // namespace varnex::reg
