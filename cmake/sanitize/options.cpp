// Default settings of AddressSanitizer, LeakSanitizer and
// UndefinedBehaviorSanitizer for the checking build (-DVARNEX_SANITIZE=ON),
// and of ThreadSanitizer for the race check (-DVARNEX_THREAD_SANITIZE=ON).
// The sanitizer run-time asks the program for these before main; settings in
// ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS or TSAN_OPTIONS still override
// them.

extern "C" {

// Every error stops the program, so a test that trips one fails.
// asan.supp holds the one-definition-rule reports of the platform layer
// linked into several shared objects; lsan.supp the leaks of system libraries.
//
// intercept_tls_get_addr=0: the run-time's watch on the thread-local blocks
// of libraries loaded with dlopen (libjpeg under Qt's image plugin, for one)
// takes a block that starts 16 bytes into a page for one of an old C
// library's, and reads the 16 bytes before it as that block's bounds. This
// C library has no such header: blocks come from malloc, and a small one
// lands there by chance of the heap's layout. The leak check at exit then
// scans from garbage bounds and dies ("Tracer caught signal 11") after a
// test passed, in whichever program the layout happens to put a block there.
// Without the watch nothing goes unchecked: LeakSanitizer takes every block
// the dynamic linker allocated, these among them, as reachable and scans
// what it points to.
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1"
         ":detect_stack_use_after_return=1:check_initialization_order=1"
         ":intercept_tls_get_addr=0"
         ":suppressions=" VARNEX_SANITIZE_DIR "/asan.supp";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  // Quiet about the suppressions it used: tools write their answers to the
  // same streams, and tests read them.
  return "print_suppressions=0:suppressions=" VARNEX_SANITIZE_DIR "/lsan.supp";
}

// A race is reported and the program goes on, so that one run tells them
// all; the program still ends with a failure, so the test fails. tsan.supp
// holds the races inside system libraries, each with its reason.
__attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "halt_on_error=0:second_deadlock_stack=1:print_suppressions=0"
         ":suppressions=" VARNEX_SANITIZE_DIR "/tsan.supp";
}

}
