#include "src/support/deep_stack.h"

#include <cstdint>
#include <exception>

#if defined(__unix__) || defined(__APPLE__)
#define ZINDLE_HAVE_UCONTEXT 1
#ifdef __APPLE__
#define _XOPEN_SOURCE 700
#endif
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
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
  void (*call)(const void*);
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
    trampoline->call(trampoline->context);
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

void run_on_deep_stack(void (*call)(const void*), const void* context) {
  StackMapping mapping(kDeepStackBytes);
  Trampoline trampoline;
  trampoline.call = call;
  trampoline.context = context;
  if (!mapping.ok() || getcontext(&trampoline.callee) != 0) {
    call(context);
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

void run_on_deep_stack(void (*call)(const void*), const void* context) {
  call(context);
}

#endif

}  // namespace zindle
