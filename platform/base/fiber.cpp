#include "platform/base/fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define PLATFORM_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define PLATFORM_FIBER_TSAN 1
#endif

namespace platform {

namespace {

// The fiber that runs now on this thread.
thread_local Fiber* tCurrent = nullptr;

}  // namespace

struct Fiber::Context {
  std::function<void()> body;
  // The stack, a guard page below it that no write passes unnoticed.
  void* mapping = nullptr;
  size_t mappingBytes = 0;
  char* stackBottom = nullptr;
  size_t stackBytes = 0;
  ucontext_t own{};
  ucontext_t caller{};
  bool started = false;
  bool finished = false;
  Fiber* outer = nullptr;  // the fiber that resumed this one, if any
#if PLATFORM_FIBER_ASAN
  // The sanitizer's view of the stacks switched between.
  const void* callerBottom = nullptr;
  size_t callerBytes = 0;
  void* fakeStack = nullptr;
#endif
#if PLATFORM_FIBER_TSAN
  void* tsanOwn = nullptr;
  void* tsanCaller = nullptr;
#endif

  // Into the fiber's stack, and back when it yields or ends.
  void switchIn() {
#if PLATFORM_FIBER_ASAN
    void* callerFake = nullptr;
    __sanitizer_start_switch_fiber(&callerFake, stackBottom, stackBytes);
#endif
#if PLATFORM_FIBER_TSAN
    tsanCaller = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(tsanOwn, 0);
#endif
    swapcontext(&caller, &own);
#if PLATFORM_FIBER_ASAN
    __sanitizer_finish_switch_fiber(callerFake, nullptr, nullptr);
#endif
  }
  // Out of the fiber's stack, to the resume; on again when resumed (not
  // after the last switch).
  void switchOut(bool last) {
#if PLATFORM_FIBER_ASAN
    __sanitizer_start_switch_fiber(last ? nullptr : &fakeStack, callerBottom, callerBytes);
#endif
#if PLATFORM_FIBER_TSAN
    __tsan_switch_to_fiber(tsanCaller, 0);
#endif
    swapcontext(&own, &caller);
#if PLATFORM_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, &callerBottom, &callerBytes);
#endif
  }

  static void enter(unsigned high, unsigned low) {
    auto* self = reinterpret_cast<Context*>((static_cast<uintptr_t>(high) << 32) | low);
#if PLATFORM_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->callerBottom, &self->callerBytes);
#endif
    self->body();
    self->finished = true;
    self->switchOut(true);
    // Never resumed after its end.
    std::abort();
  }
};

Fiber::Fiber(std::function<void()> body, size_t stackBytes) : context_(std::make_unique<Context>()) {
  Context& c = *context_;
  c.body = std::move(body);
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  c.stackBytes = (stackBytes + page - 1) / page * page;
  c.mappingBytes = c.stackBytes + page;
  c.mapping = ::mmap(nullptr, c.mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
  if (c.mapping == MAP_FAILED) std::abort();
  ::mprotect(c.mapping, page, PROT_NONE);
  c.stackBottom = static_cast<char*>(c.mapping) + page;
  if (::getcontext(&c.own) != 0) std::abort();
  c.own.uc_stack.ss_sp = c.stackBottom;
  c.own.uc_stack.ss_size = c.stackBytes;
  c.own.uc_link = nullptr;
  const auto address = reinterpret_cast<uintptr_t>(&c);
  makecontext(&c.own, reinterpret_cast<void (*)()>(&Context::enter), 2, static_cast<unsigned>(address >> 32),
              static_cast<unsigned>(address & 0xFFFFFFFFu));
#if PLATFORM_FIBER_TSAN
  c.tsanOwn = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() {
  // A fiber left part way would leave what its stack holds undone.
  assert(!context_->started || context_->finished);
#if PLATFORM_FIBER_TSAN
  __tsan_destroy_fiber(context_->tsanOwn);
#endif
  ::munmap(context_->mapping, context_->mappingBytes);
}

bool Fiber::resume() {
  Context& c = *context_;
  if (c.finished) return true;
  assert(tCurrent != this);
  c.started = true;
  c.outer = tCurrent;
  tCurrent = this;
  c.switchIn();
  tCurrent = c.outer;
  return c.finished;
}

bool Fiber::finished() const { return context_->finished; }

bool Fiber::yield() {
  Fiber* self = tCurrent;
  if (!self) return false;
  self->context_->switchOut(false);
  return true;
}

Fiber* Fiber::current() { return tCurrent; }

}  // namespace platform
