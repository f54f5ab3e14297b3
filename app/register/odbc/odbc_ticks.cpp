// The link's work between the clerk's keys: a try of a link that waits, and
// the posting of the sales kept for it, run at the main window's idle ticks
// beside the clerk rather than in his way.
//
// A database across a slow network answers each statement late (0.2 s a
// statement makes a try and a sale's posting several seconds), and one gone
// silent not at all. Waited for on the clerk's thread, that time is taken
// from his keys, tick after tick. So the work runs as a fiber
// (platform/base/fiber.h) on the clerk's thread: each tick resumes it for a
// slice of its time (kTickSliceMs), its calls go to the connection's own
// thread, and one the database has not answered within the slice hands its
// wait back to the next tick. The register's own files are read and written
// only while the work runs, never under the clerk's feet.
//
// Meanwhile the work holds the link, and the clerk's own calls find it as
// while it waits for its database: a sale is committed here and kept (it
// goes out after the ones before it), an item or a customer comes from the
// register's own master. What one piece of work holds of the link (its
// quiet, its failures, its time allowed) and of the engine's scopes for the
// thread is taken aside while the clerk's code runs, and back when the work
// goes on. A caller that takes the link itself (the link's screen, the
// engine closing, a try made at once) ends the work first (EndTicksWork):
// its connection is given up, so that the rest of it runs through at once.
#include <utility>

#include "app/register/engine/outside_queue.h"
#include "app/register/engine/reg_com.h"
#include "app/register/odbc/outside_link.h"
#include "platform/base/fiber.h"
#include "platform/base/precise_clock.h"

namespace varnex::reg {

OutsideLink::OutsideLink(CRegCom& engine) : engine_(engine) {}

OutsideLink::~OutsideLink() { CloseConnection(); }

void OutsideLink::CloseConnection() {
  EndTicksWork();
  if (state_.database && state_.database->IsOpen()) state_.database->Close();
  state_.database.reset();
}

const OdbcLinkState& OutsideLink::OdbcState() const {
  static const OdbcLinkState kHeld;
  return heldByTicks() ? kHeld : state_;
}

bool OutsideLink::inTicksWork() const { return background_ && platform::Fiber::current() == background_.get(); }

bool OutsideLink::heldByTicks() const { return background_ && platform::Fiber::current() != background_.get(); }

void OutsideLink::swapWork() {
  std::swap(quiet_, parked_.quiet);
  std::swap(failed_, parked_.failed);
  std::swap(failure_, parked_.failure);
  std::swap(postingTable_, parked_.postingTable);
  std::swap(failureTable_, parked_.failureTable);
  std::swap(busy_, parked_.busy);
  std::swap(refused_, parked_.refused);
  std::swap(postedTableFailed_, parked_.postedTableFailed);
  std::swap(linkUnread_, parked_.linkUnread);
  std::swap(mapUnmatched_, parked_.mapUnmatched);
  std::swap(mapLost_, parked_.mapLost);
  std::swap(budgets_, parked_.budgets);
  std::swap(allowed_, parked_.allowed);
  std::swap(saleTime_, parked_.saleTime);
  std::swap(committed_, parked_.committed);
  std::swap(holdLines_, parked_.holdLines);
  std::swap(heldLines_, parked_.heldLines);
  parked_.scopes = EngineThreadScopes::Swap(parked_.scopes);
}

void OutsideLink::startTicksWork(TicksJob job) {
  ticksJob_ = job;
  abandoned_ = false;
  parked_ = Work();
  background_ = std::make_unique<platform::Fiber>([this] {
    if (ticksJob_ == TicksJob::LinkAgain) {
      // Every sale kept goes out in this one try: it holds no key.
      tryOutcome_ = tryLinkAgain(0);
    } else {
      postOutcome_ = postKept();
    }
  });
  goOnWithTicksWork();
}

void OutsideLink::goOnWithTicksWork() {
  // A tick that comes while the work itself shows a box waits for it.
  if (!background_ || inTicksWork()) return;
  handBackAtNs_ = platform::monotonicNanoseconds() + static_cast<uint64_t>(kTickSliceMs) * 1000000u;
  if (state_.database) {
    state_.database->Connection().setTimeAllowed(nullptr);
    state_.database->Connection().setHandBackAt(&handBackAtNs_);
  }
  swapWork();
  const bool done = background_->resume();
  swapWork();
  if (state_.database) state_.database->Connection().setHandBackAt(nullptr);
  if (done) finishTicksWork();
}

void OutsideLink::finishTicksWork() {
  background_.reset();
  if (abandoned_) {
    dropQuietly();
    return;
  }
  if (ticksJob_ == TicksJob::LinkAgain) settleTry(tryOutcome_, true, true);
  else settlePost(postOutcome_, true);
}

void OutsideLink::EndTicksWork() {
  if (!background_ || inTicksWork()) return;
  abandoned_ = true;
  // Its calls fail at once from now on, a wait under way included: the
  // rest of the work runs through here.
  if (state_.database) state_.database->Connection().abandon();
  while (background_) {
    handBackAtNs_ = UINT64_MAX;
    if (state_.database) {
      state_.database->Connection().abandon();
      state_.database->Connection().setTimeAllowed(nullptr);
      state_.database->Connection().setHandBackAt(&handBackAtNs_);
    }
    swapWork();
    const bool done = background_->resume();
    swapWork();
    if (state_.database) state_.database->Connection().setHandBackAt(nullptr);
    if (done) finishTicksWork();
  }
}

void OutsideLink::dropQuietly() {
  OdbcDropLink();
  answeredAgain_ = nullptr;
  waiting_ = true;
  retryWaitNs_ = kLinkRetryFirstMs * 1000000;
  triedAtNs_ = static_cast<int64_t>(engine_.MonotonicNs());
  retryAtNs_ = triedAtNs_ + retryWaitNs_;
}

// ---- a kept sale's lines, sent after its staging ----------------------------

int32_t OutsideLink::SendHeldLines() {
  std::vector<HeldLine> lines;
  lines.swap(heldLines_);
  for (const HeldLine& held : lines) {
    int32_t result = 0;
    switch (held.step) {
      case HeldLine::Step::Points:
        result = OdbcLinePoints(held.customer.c_str(), held.points, held.reverse);
        break;
      case HeldLine::Step::PluSale:
        result = OdbcLinePluSale(held.context, held.line, held.reverse);
        break;
      case HeldLine::Step::Sales:
        result = OdbcLineSales(held.context, held.line, held.reverse);
        break;
    }
    if (result < 0) return -1;
  }
  return 1;
}

bool OutsideLink::holdLine(HeldLine line) {
  if (!holdLines_) return false;
  heldLines_.push_back(std::move(line));
  return true;
}

}  // namespace varnex::reg
