// A stored link whose outside database is not there (a server down, a
// network cut): the register goes on without it. Each sale committed
// meanwhile is noted in "Outside.jnl" (commit_outside.cpp) to be posted
// later; the clerk is told once. The main window's idle tick tries the link
// again, waiting longer after each failed try, and once it connects the kept
// sales are posted in their order, without a restart.
#include <algorithm>

#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/outside_link.h"
#include "platform/base/message_box.h"
#include "zemta/filedb.h"

namespace varnex::reg {

namespace {

const char kLinkDown[] =
    "外部データベースに接続できません\n売上はこのレジに保存し、接続が戻ったときに送ります";

}  // namespace

bool OutsideLink::Answers() {
  if (!OdbcIsOpen()) return false;
  OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
  return statement && statement->execute("SELECT 1");
}

void OutsideLink::Lost(const std::string& why) {
  OdbcDropLink();
  waiting_ = true;
  retryWaitNs_ = kLinkRetryFirstMs * 1000000;
  retryAtNs_ = static_cast<int64_t>(engine_.MonotonicNs()) + retryWaitNs_;
  if (told_) return;
  told_ = true;
  engine_.ShowMessage(why.empty() ? std::string(kLinkDown) : std::string(kLinkDown) + "\n\n" + why,
                      platform::kMbIconWarning);
}

void OutsideLink::Start(const char* header) {
  waiting_ = false;
  told_ = false;
  if (!header || header[0] == 0) return;
  bool linked = false;
  std::string why;
  {
    Quiet quiet(*this);
    linked = OdbcConnect() == 1 && PrepareOdbcQueries() == 0;
    why = failure_;
  }
  if (!linked) Lost(why);
}

int32_t OutsideLink::OdbcReconnect() {
  if (!waiting_ || !engine_.IsOpen()) return OdbcIsOpen() ? 1 : 0;
  char header[kOdbcHeaderLen];
  if (FileDBRead(engine_.Table(kOdbcLinkTable), 0, header, sizeof header) != static_cast<int32_t>(sizeof header))
    return 0;
  if (header[0] == 0) {  // the link was switched off meanwhile
    waiting_ = false;
    return 0;
  }
  bool linked = false;
  {
    Quiet quiet(*this);
    linked = OdbcConnect() == 1 && PrepareOdbcQueries() == 0;
    // Kept sales go out first, in order; one the link refuses keeps the
    // register waiting.
    if (linked) linked = engine_.Journals().RepostOutside() >= 0 && !failed_;
  }
  if (!linked) {
    OdbcDropLink();
    waiting_ = true;
    retryWaitNs_ =
        std::min<int64_t>(std::max<int64_t>(retryWaitNs_, kLinkRetryFirstMs * 1000000) * 2, kLinkRetryMostMs * 1000000);
    retryAtNs_ = static_cast<int64_t>(engine_.MonotonicNs()) + retryWaitNs_;
    return 0;
  }
  waiting_ = false;
  told_ = false;
  retryWaitNs_ = 0;
  return 1;
}

void OutsideLink::OdbcReconnectWhenDue() {
  if (waiting_ && static_cast<int64_t>(engine_.MonotonicNs()) >= retryAtNs_) OdbcReconnect();
}

}  // namespace varnex::reg
