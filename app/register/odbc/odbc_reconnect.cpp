// A stored link whose outside database is not there (a server down, a
// network cut): the register goes on without it. Each sale committed
// meanwhile is noted in "Outside.jnl" (commit_outside.cpp) to be posted
// later; the clerk is told once. The main window's idle tick tries the link
// again, waiting longer after each failed try, and once it connects the kept
// sales are posted in their order, without a restart.
#include <algorithm>

#include "app/register/engine/reg_com.h"
#include "platform/base/message_box.h"
#include "zemta/filedb.h"

namespace varnex::reg {

namespace {

const char kLinkDown[] =
    "外部データベースに接続できません\n売上はこのレジに保存し、接続が戻ったときに送ります";

}  // namespace

bool CRegCom::linkAnswers() {
  if (!OdbcIsOpen()) return false;
  OdbcStmt statement = platform::odbc::Statement::allocate(odbc_.database->Connection());
  return statement && statement->execute("SELECT 1");
}

void CRegCom::linkLost(const std::string& why) {
  OdbcDropLink();
  linkWaiting_ = true;
  linkRetryWaitNs_ = kLinkRetryFirstMs * 1000000;
  linkRetryAtNs_ = static_cast<int64_t>(nowNs()) + linkRetryWaitNs_;
  if (linkTold_) return;
  linkTold_ = true;
  showBox(why.empty() ? std::string(kLinkDown) : std::string(kLinkDown) + "\n\n" + why, platform::kMbIconWarning);
}

int32_t CRegCom::OdbcReconnect() {
  if (!linkWaiting_ || !project_) return OdbcIsOpen() ? 1 : 0;
  char header[kOdbcHeaderLen];
  if (FileDBRead(tables_[kOdbcLinkTable], 0, header, sizeof header) != static_cast<int32_t>(sizeof header))
    return 0;
  if (header[0] == 0) {  // the link was switched off meanwhile
    linkWaiting_ = false;
    return 0;
  }
  bool linked = false;
  {
    QuietLink quiet(*this);
    linked = OdbcConnect() == 1 && PrepareOdbcQueries() == 0;
    // Kept sales go out first, in order; one the link refuses keeps the
    // register waiting.
    if (linked) linked = RepostOutside() >= 0 && !linkFailed_;
  }
  if (!linked) {
    OdbcDropLink();
    linkWaiting_ = true;
    linkRetryWaitNs_ = std::min<int64_t>(std::max<int64_t>(linkRetryWaitNs_, kLinkRetryFirstMs * 1000000) * 2,
                                         kLinkRetryMostMs * 1000000);
    linkRetryAtNs_ = static_cast<int64_t>(nowNs()) + linkRetryWaitNs_;
    return 0;
  }
  linkWaiting_ = false;
  linkTold_ = false;
  linkRetryWaitNs_ = 0;
  return 1;
}

void CRegCom::OdbcReconnectWhenDue() {
  if (linkWaiting_ && static_cast<int64_t>(nowNs()) >= linkRetryAtNs_) OdbcReconnect();
}

}  // namespace varnex::reg
