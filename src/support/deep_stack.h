// Runs a function on a large stack of its own, on the calling thread. The compiler calls a
// macro on a thread whose stack it chose; deeply nested input must not overflow it, and the
// compiler's token interface only answers on that same thread, so the work stays there.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _MSC_VER
#include <intrin.h>
#endif

namespace zindle {

// The size reserved for the stack. Pages are only committed as they are touched.
inline constexpr std::size_t kDeepStackBytes =
    sizeof(void*) >= 8 ? std::size_t{4} << 30 : std::size_t{256} << 20;

// How deep the recursive algorithms may nest groups on any stack; deeper input is refused
// with an error. On the deep stack this is the limit that applies, the same for every host;
// a smaller stack stops them sooner, at its `StackBound`.
inline constexpr std::size_t kMaxNesting = sizeof(void*) >= 8 ? 1'000'000 : 50'000;
inline constexpr const char* kTooDeepMessage = "input nested too deeply";

// An address in the caller's frame, where the stack in use currently ends.
inline std::uintptr_t stack_address() {
#ifdef _MSC_VER
  return reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress());
#else
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
}

// How far down its stack recursive code may go. Each level asks `reached()` before it goes
// one deeper and ends with `kTooDeepMessage` when it is, so nesting stops at what the stack
// actually holds, whoever made the stack and however large the frames of the build are.
// Below the bound stays room for what a level calls between two checks (host operations,
// which in the compiler run its own code on this stack; errors; unwinding). Stacks grow
// down on every target zindle is built for.
class StackBound {
 public:
  // For a stack whose lowest usable byte is at `lowest`.
  static StackBound above(std::uintptr_t lowest);
  // For the stack the caller runs on, as far as the system tells how much of it is left;
  // where it tells nothing, a small stack is assumed.
  static StackBound of_current_stack();

  bool reached() const { return stack_address() < floor_; }

 private:
  explicit StackBound(std::uintptr_t floor) : floor_(floor) {}

  std::uintptr_t floor_;
};

// Calls `call(context, stack)` on the large stack and returns when it returns; `stack` is
// the bound of the stack it runs on. An exception thrown by it is rethrown on the caller's
// stack. Where no separate stack can be had, it runs on the current one, with that stack's
// bound.
void run_on_deep_stack(void (*call)(const void*, StackBound), const void* context);

// The same for a function object, `work(stack)`.
template <typename Work>
void run_on_deep_stack(const Work& work) {
  run_on_deep_stack(
      [](const void* context, StackBound stack) { (*static_cast<const Work*>(context))(stack); },
      &work);
}

}  // namespace zindle
