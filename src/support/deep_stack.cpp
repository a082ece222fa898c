#include "src/support/deep_stack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>

// WebAssembly has no way to switch stacks: there the work runs on the stack it is given.
#if (defined(__unix__) || defined(__APPLE__)) && !defined(__EMSCRIPTEN__)
#define ZINDLE_HAVE_UCONTEXT 1
#ifdef __APPLE__
#define _XOPEN_SOURCE 700
#endif
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

#ifdef __EMSCRIPTEN__
#include <emscripten/stack.h>
#endif

#ifdef _WIN32
// From <windows.h> (kernel32, Windows 8 and later), declared here so that the unity files
// the build script makes get none of that header's macros with this source.
#ifdef _WIN64
using ZindleUlongPtr = unsigned long long;
#else
using ZindleUlongPtr = unsigned long;
#endif
extern "C" __declspec(dllimport) void __stdcall GetCurrentThreadStackLimits(
    ZindleUlongPtr* low_limit, ZindleUlongPtr* high_limit);
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZINDLE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZINDLE_ASAN 1
#endif

#ifdef ZINDLE_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace zindle {
namespace {

// The room kept below a bound for what a level calls between two checks.
constexpr std::size_t kStackReserve = std::size_t{256} << 10;

// What is taken to be left of a stack whose size the system does not tell: a coroutine's,
// or the thread's on a system this file knows no way to ask.
constexpr std::size_t kAssumedStackBytes = std::size_t{512} << 10;

// The lowest usable address of the stack holding `here`, when the system tells it.
std::optional<std::uintptr_t> lowest_stack_address(std::uintptr_t here) {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
#if defined(__linux__)
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::nullopt;
  void* base = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &base, &size) == 0;
  pthread_attr_destroy(&attributes);
  if (!known) return std::nullopt;
  low = reinterpret_cast<std::uintptr_t>(base);
  high = low + size;
#elif defined(__APPLE__)
  high = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(pthread_self()));
  low = high - pthread_get_stacksize_np(pthread_self());
#elif defined(__EMSCRIPTEN__)
  // The stack in linear memory; the build sizes it to run out before the JavaScript
  // engine's own stack does (wasm/CMakeLists.txt).
  low = emscripten_stack_get_end();
  high = emscripten_stack_get_base();
#elif defined(_WIN32)
  ZindleUlongPtr limit_low = 0;
  ZindleUlongPtr limit_high = 0;
  GetCurrentThreadStackLimits(&limit_low, &limit_high);
  low = static_cast<std::uintptr_t>(limit_low);
  high = static_cast<std::uintptr_t>(limit_high);
#endif
  // Outside the thread's own stack the caller runs on one that someone else made.
  if (here <= low || here > high) return std::nullopt;
  return low;
}

// How much address space is left under a limit such as `ulimit -v`, for the main thread on
// Linux, whose stack takes address space only as it grows; nothing when no limit applies.
std::optional<std::size_t> address_space_left_for_the_stack() {
#ifdef __linux__
  if (syscall(SYS_gettid) != getpid()) return std::nullopt;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return std::nullopt;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  if (!read) return std::nullopt;
  const auto in_use =
      static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  if (in_use >= limit.rlim_cur) return 0;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(limit.rlim_cur - in_use, std::numeric_limits<std::size_t>::max()));
#else
  return std::nullopt;
#endif
}

}  // namespace

StackBound StackBound::above(std::uintptr_t lowest) {
  return StackBound(lowest + kStackReserve);
}

StackBound StackBound::of_current_stack() {
  const std::uintptr_t here = stack_address();
  std::size_t room = kAssumedStackBytes;
  if (const std::optional<std::uintptr_t> lowest = lowest_stack_address(here)) {
    // An unlimited stack is told as reaching down to the next mapping.
    room = std::min<std::size_t>(here - *lowest, kDeepStackBytes);
  }
  // The rest of the address space is shared with the heap, which grows too.
  if (const std::optional<std::size_t> left = address_space_left_for_the_stack()) {
    room = std::min(room, *left / 2);
  }
  return above(here - std::min(room, here));
}

#ifdef ZINDLE_HAVE_UCONTEXT
namespace {

// One mapping with a guard page below the usable stack.
class StackMapping {
 public:
  explicit StackMapping(std::size_t bytes) : bytes_(bytes) {
    void* base = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    guard_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mprotect(base_, guard_, PROT_NONE);
  }
  ~StackMapping() {
    if (base_ != nullptr) munmap(base_, bytes_);
  }
  StackMapping(const StackMapping&) = delete;
  StackMapping& operator=(const StackMapping&) = delete;

  bool ok() const { return base_ != nullptr; }
  char* usable() const { return base_ + guard_; }
  std::size_t usable_bytes() const { return bytes_ - guard_; }

 private:
  std::size_t bytes_;
  std::size_t guard_ = 0;
  char* base_ = nullptr;
};

struct Trampoline {
  void (*call)(const void*, StackBound);
  const void* context;
  std::exception_ptr failure;
  ucontext_t caller;
  ucontext_t callee;
  const void* caller_stack_bottom = nullptr;
  std::size_t caller_stack_size = 0;
  char* stack = nullptr;
  std::size_t stack_size = 0;
};

void enter(unsigned high, unsigned low) {
  auto address = (static_cast<std::uintptr_t>(high) << 32) | static_cast<std::uintptr_t>(low);
  if (sizeof(std::uintptr_t) == 4) address = low;
  auto* trampoline = reinterpret_cast<Trampoline*>(address);
#ifdef ZINDLE_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &trampoline->caller_stack_bottom,
                                  &trampoline->caller_stack_size);
#endif
  try {
    trampoline->call(trampoline->context,
                     StackBound::above(reinterpret_cast<std::uintptr_t>(trampoline->stack)));
  } catch (...) {
    trampoline->failure = std::current_exception();
  }
#ifdef ZINDLE_ASAN
  __sanitizer_start_switch_fiber(nullptr, trampoline->caller_stack_bottom,
                                 trampoline->caller_stack_size);
#endif
  swapcontext(&trampoline->callee, &trampoline->caller);
}

}  // namespace

void run_on_deep_stack(void (*call)(const void*, StackBound), const void* context) {
  StackMapping mapping(kDeepStackBytes);
  Trampoline trampoline;
  trampoline.call = call;
  trampoline.context = context;
  // An address-space limit (`ulimit -v`) or strict overcommit refuses the mapping.
  if (!mapping.ok() || getcontext(&trampoline.callee) != 0) {
    call(context, StackBound::of_current_stack());
    return;
  }
  trampoline.stack = mapping.usable();
  trampoline.stack_size = mapping.usable_bytes();
  trampoline.callee.uc_stack.ss_sp = trampoline.stack;
  trampoline.callee.uc_stack.ss_size = trampoline.stack_size;
  trampoline.callee.uc_link = nullptr;
  auto address = reinterpret_cast<std::uintptr_t>(&trampoline);
  makecontext(&trampoline.callee, reinterpret_cast<void (*)()>(&enter), 2,
              static_cast<unsigned>(static_cast<std::uint64_t>(address) >> 32),
              static_cast<unsigned>(address & 0xffffffffu));
#ifdef ZINDLE_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, trampoline.stack, trampoline.stack_size);
#endif
  swapcontext(&trampoline.caller, &trampoline.callee);
#ifdef ZINDLE_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  if (trampoline.failure) std::rethrow_exception(trampoline.failure);
}

#else

void run_on_deep_stack(void (*call)(const void*, StackBound), const void* context) {
  call(context, StackBound::of_current_stack());
}

#endif

}  // namespace zindle
