// The token model: the values the engine reads and builds, mirroring the compiler's
// `proc_macro` types. Every token is a small value; streams share their storage and copy
// on write, so copying a stream is cheap and `same_as` tells whether two streams are the
// very same one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zindle {

// An opaque place in the source, given by the host. Handle 0 is the host's default span
// (the macro's call site); the engine only copies and assigns spans.
struct Span {
  std::uint32_t handle = 0;
  friend bool operator==(Span, Span) = default;
};

enum class Delimiter : std::uint8_t { Parenthesis, Brace, Bracket, None };
enum class Spacing : std::uint8_t { Alone, Joint };

// What a host keeps on a token for itself; the engine never reads or writes it directly.
struct HostData {
  static constexpr std::uint32_t kNoOrigin = UINT32_MAX;
  // The host's handle to the token it made or received, so an unchanged token can go back
  // as the very same one (spans and hygiene intact).
  std::uint32_t origin = kNoOrigin;
  // Set when the engine gave a token with an origin a new span.
  bool respanned = false;
  // Layout hints of the native lexer (printer only).
  std::uint8_t layout = 0;
  // The native `macro_rules!` engine's mark on an invisible group it made around a
  // fragment: the fragment's kind, plus one (0: none).
  std::uint8_t fragment = 0;

  bool has_origin() const { return origin != kNoOrigin; }
};

class TokenTree;
class TokenStream;

namespace detail {
struct StreamData;

// A counted reference to a stream's storage, whose count lives in the storage itself. The
// count is not atomic: a stream stays on the thread of the macro call that made it.
class StreamHandle {
 public:
  StreamHandle() = default;
  // Storage holding `trees`, counting this handle. With `destroy`, the only code that makes
  // and frees storage.
  explicit StreamHandle(std::vector<TokenTree> trees);
  StreamHandle(const StreamHandle& other) noexcept;
  StreamHandle(StreamHandle&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  StreamHandle& operator=(StreamHandle other) noexcept {
    std::swap(data_, other.data_);
    return *this;
  }
  ~StreamHandle() { release(); }

  explicit operator bool() const { return data_ != nullptr; }
  StreamData* operator->() const { return data_; }
  bool is_shared() const;
  friend bool operator==(const StreamHandle&, const StreamHandle&) = default;

 private:
  void release() noexcept;
  static void destroy(StreamData* data) noexcept;

  StreamData* data_ = nullptr;
};
}  // namespace detail

class TokenStream {
 public:
  TokenStream() = default;
  explicit TokenStream(std::vector<TokenTree> trees);

  bool is_empty() const;
  std::size_t size() const;
  std::span<const TokenTree> trees() const;
  const TokenTree* begin() const;
  const TokenTree* end() const;
  const TokenTree& operator[](std::size_t index) const;

  // Appending never merges or flattens anything.
  void push(TokenTree tree);
  void append(const TokenStream& other);

  // True when both handles refer to the same storage (an empty stream is only the same as
  // itself when both are default-constructed).
  bool same_as(const TokenStream& other) const { return data_ == other.data_; }

 private:
  friend class detail::StreamHandle;
  std::vector<TokenTree>& mutable_trees();
  detail::StreamHandle data_;
};

class Group {
 public:
  Group(Delimiter delimiter, TokenStream stream)
      : delimiter_(delimiter), stream_(std::move(stream)) {}

  Delimiter delimiter() const { return delimiter_; }
  const TokenStream& stream() const { return stream_; }
  // The span of the whole group, from its opening to its closing delimiter.
  Span span() const { return span_; }
  Span span_open() const { return span_open_; }
  Span span_close() const { return span_close_; }
  // Opening, closing and whole span all become `span`.
  void set_span(Span span);
  // For lexers that know each delimiter's place.
  void set_spans(Span whole, Span open, Span close);

  HostData host;

 private:
  friend class detail::StreamHandle;
  // The spans first: GCC 12 otherwise warns, wrongly, that moving a tree that holds an
  // identifier reads them uninitialized.
  Span span_, span_open_, span_close_;
  Delimiter delimiter_;
  TokenStream stream_;
};

// Gives the texts of identifiers that a host hands over without them. Fetching the text of
// every identifier from the compiler costs more than fetching the few the engine reads.
class IdentTexts {
 public:
  virtual ~IdentTexts() = default;

  // The display text ("r#" kept for a raw identifier) of the identifier whose host handle is
  // `origin`. Throws when there is none.
  virtual std::string ident_display(std::uint32_t origin) const = 0;
};

// An identifier. `text` never holds the "r#" of a raw identifier; `display()` adds it.
class Ident {
 public:
  Ident(std::string text, bool is_raw, Span span)
      : text_(std::move(text)), span_(span), is_raw_(is_raw) {}
  // An identifier with origin `origin` whose text `texts` gives when it is first read;
  // `texts` must outlive it.
  Ident(const IdentTexts& texts, std::uint32_t origin, Span span) : texts_(&texts), span_(span) {
    host.origin = origin;
  }

  const std::string& text() const {
    load();
    return text_;
  }
  bool is_raw() const {
    load();
    return is_raw_;
  }
  std::string display() const { return is_raw() ? "r#" + text_ : text_; }
  Span span() const { return span_; }
  void set_span(Span span);

  HostData host;

 private:
  void load() const {
    if (texts_ != nullptr) fetch();
  }
  void fetch() const;

  // Filled in by the first read when `texts_` is set.
  mutable std::string text_;
  mutable const IdentTexts* texts_ = nullptr;
  Span span_;
  mutable bool is_raw_ = false;
};

class Punct {
 public:
  Punct(char ch, Spacing spacing, Span span = {}) : ch_(ch), spacing_(spacing), span_(span) {}

  char ch() const { return ch_; }
  Spacing spacing() const { return spacing_; }
  bool is(char ch) const { return ch_ == ch; }
  Span span() const { return span_; }
  void set_span(Span span);

  HostData host;

 private:
  char ch_;
  Spacing spacing_;
  Span span_;
};

// One literal, kept as written: quotes, prefix letters, suffix and escapes unprocessed.
class Literal {
 public:
  Literal(std::string text, Span span) : text_(std::move(text)), span_(span) {}

  const std::string& text() const { return text_; }
  Span span() const { return span_; }
  void set_span(Span span);

  HostData host;

 private:
  std::string text_;
  Span span_;
};

// One token: a tag and a union rather than `std::variant`, whose machinery every translation
// unit that copies a tree would instantiate again; copying, moving and destroying are
// written once, in tokens.cpp.
class TokenTree {
 public:
  TokenTree(Group group) : kind_(Kind::Group) { new (&group_) Group(std::move(group)); }
  TokenTree(Ident ident) : kind_(Kind::Ident) { new (&ident_) Ident(std::move(ident)); }
  TokenTree(Punct punct) : kind_(Kind::Punct) { new (&punct_) Punct(punct); }
  TokenTree(Literal literal) : kind_(Kind::Literal) { new (&literal_) Literal(std::move(literal)); }
  // Builds the token in place: `TokenTree(std::in_place_type<Ident>, text, false, span)`.
  template <typename Token, typename... Args>
  explicit TokenTree(std::in_place_type_t<Token>, Args&&... args) : kind_(kind_of<Token>()) {
    new (static_cast<void*>(&group_)) Token(std::forward<Args>(args)...);
  }
  TokenTree(const TokenTree& other);
  TokenTree(TokenTree&& other) noexcept;
  TokenTree& operator=(const TokenTree& other);
  TokenTree& operator=(TokenTree&& other) noexcept;
  ~TokenTree() { destroy(); }

  const Group* group() const { return kind_ == Kind::Group ? &group_ : nullptr; }
  const Ident* ident() const { return kind_ == Kind::Ident ? &ident_ : nullptr; }
  const Punct* punct() const { return kind_ == Kind::Punct ? &punct_ : nullptr; }
  const Literal* literal() const { return kind_ == Kind::Literal ? &literal_ : nullptr; }
  Group* group() { return kind_ == Kind::Group ? &group_ : nullptr; }
  Ident* ident() { return kind_ == Kind::Ident ? &ident_ : nullptr; }
  Punct* punct() { return kind_ == Kind::Punct ? &punct_ : nullptr; }
  Literal* literal() { return kind_ == Kind::Literal ? &literal_ : nullptr; }

  // True for a punct with this character.
  bool is_punct(char ch) const { return kind_ == Kind::Punct && punct_.is(ch); }

  Span span() const;
  void set_span(Span span);
  const HostData& host() const;
  HostData& host();

 private:
  enum class Kind : std::uint8_t { Group, Ident, Punct, Literal };
  template <typename Token>
  static constexpr Kind kind_of() {
    if constexpr (std::is_same_v<Token, Group>) {
      return Kind::Group;
    } else if constexpr (std::is_same_v<Token, Ident>) {
      return Kind::Ident;
    } else if constexpr (std::is_same_v<Token, Punct>) {
      return Kind::Punct;
    } else {
      static_assert(std::is_same_v<Token, Literal>, "a token tree holds one of four tokens");
      return Kind::Literal;
    }
  }
  void destroy() noexcept {
    if (kind_ != Kind::Punct) destroy_owning();
  }
  void destroy_owning() noexcept;
  template <typename Source>
  void construct_from(Source&& other);
  template <typename Self, typename Visitor>
  static decltype(auto) apply(Self& self, Visitor&& visitor);

  Kind kind_;
  union {
    Group group_;
    Ident ident_;
    Punct punct_;
    Literal literal_;
  };
};

namespace detail {
struct StreamData {
  std::vector<TokenTree> trees;
  std::size_t handles = 1;
  // Links storage waiting to be freed: freeing a deeply nested stream must not recurse once
  // per level.
  StreamData* next_to_free = nullptr;
};

inline StreamHandle::StreamHandle(const StreamHandle& other) noexcept : data_(other.data_) {
  if (data_ != nullptr) ++data_->handles;
}
inline bool StreamHandle::is_shared() const {
  return data_ != nullptr && data_->handles > 1;
}
inline void StreamHandle::release() noexcept {
  if (data_ != nullptr && --data_->handles == 0) destroy(data_);
}
}  // namespace detail

// The readers are inline: the engine calls them once or more for every token it visits.
inline bool TokenStream::is_empty() const {
  return !data_ || data_->trees.empty();
}
inline std::size_t TokenStream::size() const {
  return data_ ? data_->trees.size() : 0;
}
inline std::span<const TokenTree> TokenStream::trees() const {
  if (!data_) return {};
  return data_->trees;
}
inline const TokenTree* TokenStream::begin() const {
  return data_ ? data_->trees.data() : nullptr;
}
inline const TokenTree* TokenStream::end() const {
  return data_ ? data_->trees.data() + data_->trees.size() : nullptr;
}
inline const TokenTree& TokenStream::operator[](std::size_t index) const {
  return data_->trees[index];
}

}  // namespace zindle
