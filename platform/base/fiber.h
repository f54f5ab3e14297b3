// A piece of work that stops part way and goes on later, on the thread that
// resumes it: a stack of its own, switched to and from (a stackful
// coroutine). The thread's own code runs between its pieces, and the work
// runs only while it is resumed, so it needs no lock against that code; what
// it leaves half done while it waits must be its own.
//
//   platform::Fiber work([&] { ...; platform::Fiber::yield(); ...; });
//   while (!work.resume()) doSomethingElse();
//
// A fiber is resumed until it has finished before it is destroyed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

class Fiber {
 public:
  // The stack (its pages taken only as they are touched): enough for the
  // engine's work and a message box shown from inside it.
  static constexpr size_t kStackBytes = size_t{1} << 20;

  explicit Fiber(std::function<void()> body, size_t stackBytes = kStackBytes);
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Runs the body, from where it last yielded, until it yields again or
  // ends: true once it has ended. Never from inside itself.
  bool resume();
  bool finished() const;

  // From inside a fiber's body: back to the resume that ran it, and on from
  // here at the next one. False (nothing done) outside any fiber.
  static bool yield();
  // The fiber whose body runs now on this thread; null outside any.
  static Fiber* current();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace platform
