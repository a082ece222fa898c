// The C functions the Rust side calls, and the output they hand it, which the C++ side
// owns until Rust releases it.
#include "hosts/rustc/rustc_host.h"

#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "src/lib/expand.h"

namespace zindle::rustc {
namespace {

const std::uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// The output that `encoded` holds, which it then owns.
void write_output(zindle_output& out, Encoded encoded) {
  // The pointers in `out` are taken only after the move to the heap, because a short string may
  // keep its characters inside the object and they would move with it. The allocation is the only
  // step that can throw, so a failure leaves `out` as it was.
  auto owned = std::make_unique<Encoded>(std::move(encoded));
  out = {owned->instrs.data(), owned->instrs.size(), bytes(owned->text), owned->text.size(),
         owned.get()};
  owned.release();
}

// The name and the quoted literal share one buffer with no separator; offset 13 is the literal's
// opening quote.
constexpr std::string_view kOutOfMemoryText =
    "compile_error\"zindle: internal error: out of memory\"";
constexpr std::uint32_t kNameLen = 13;  // "compile_error"
// Static data, so running out of memory can be reported without allocating. The group takes the
// last 1 tree made, the literal, leaving the name, `!` and the group at the top level.
constexpr zindle_instr kOutOfMemory[] = {
    {ZINDLE_OP_IDENT, 0, 0, 0, 0, kNameLen, kZindleNoHandle},
    {ZINDLE_OP_PUNCT, ZINDLE_SPACING_ALONE, 0, 0, '!', 0, kZindleNoHandle},
    {ZINDLE_OP_LITERAL, 0, 0, 0, kNameLen, kOutOfMemoryText.size() - kNameLen, kZindleNoHandle},
    {ZINDLE_OP_GROUP, ZINDLE_DELIM_BRACE, 0, 0, 1, 0, kZindleNoHandle},
};

}  // namespace

// The null owner lets `zindle_rustc_release` take this output too, with nothing to delete.
zindle_output out_of_memory() noexcept {
  return {kOutOfMemory, std::size(kOutOfMemory), bytes(kOutOfMemoryText), kOutOfMemoryText.size(),
          nullptr};
}

void write_internal_error(zindle_output& out, std::string_view detail) noexcept {
  try {
    write_output(out, internal_error(detail));
  } catch (...) {
    out = out_of_memory();
  }
}

std::int32_t run_expansion(const zindle_flat_stream& input, const zindle_host& host,
                           zindle_output& out, MacroBody body) noexcept {
  try {
    RustcHost rustc_host(host);
    const TokenStream stream = read_flat(input, rustc_host);
    const TokenStream result = body(rustc_host, stream);
    // Returns before anything is written, which keeps `out` untouched for an unchanged result.
    if (result.same_as(stream)) return ZINDLE_UNCHANGED;
    write_output(out, encode(result));
  } catch (const std::bad_alloc&) {
    // Must stay ahead of the `std::exception` handler, which would also match `std::bad_alloc` and
    // build a message on the heap.
    out = out_of_memory();
  } catch (const std::exception& exception) {
    write_internal_error(out, exception.what());
  } catch (...) {
    write_internal_error(out, "unknown exception");
  }
  return ZINDLE_CHANGED;
}

}  // namespace zindle::rustc

extern "C" std::int32_t zindle_rustc_expand(const zindle_flat_stream* input,
                                            const zindle_host* host, zindle_output* out) noexcept {
  if (out == nullptr) return ZINDLE_FAILED;
  if (input == nullptr || host == nullptr) {
    zindle::rustc::write_internal_error(*out, "no input or no host");
    return ZINDLE_CHANGED;
  }
  return zindle::rustc::run_expansion(*input, *host, *out, &zindle::macro_body);
}

extern "C" void zindle_rustc_internal_error(const std::uint8_t* message, std::size_t len,
                                            zindle_output* out) noexcept {
  if (out == nullptr) return;
  // Frees an earlier output before it is overwritten, so `out` must arrive initialised, either
  // empty or holding a live output.
  zindle_rustc_release(out);
  const std::string_view detail =
      message == nullptr ? "" : std::string_view(reinterpret_cast<const char*>(message), len);
  zindle::rustc::write_internal_error(*out, detail);
}

extern "C" void zindle_rustc_release(zindle_output* out) noexcept {
  if (out == nullptr) return;
  // What `write_output` released to the Rust side.
  const std::unique_ptr<zindle::rustc::Encoded> owned(
      static_cast<zindle::rustc::Encoded*>(out->owner));
  *out = {};
}
