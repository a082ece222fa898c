// The macro_rules! engine against the compiler. Every case defines macros whose
// transcribers call the probe `probe::trees!`, which prints the tokens that landed there as
// rustc's `proc_macro` sees them (invisible groups included); the native engine expands the
// same source and must give the same tokens. Error cases must give rustc's first error
// message at rustc's line and column.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/native/expander/invocations.h"
#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"
#include "hosts/native/macro_rules/expander.h"
#include "hosts/native/printer.h"
#include "src/support/deep_stack.h"
#include "tests/cpp/engine_support.h"
#include "tests/cpp/native_describe.h"
#include "tests/cpp/rustc_oracle.h"

namespace zindle::native::macro_rules {
namespace {

using testing::Rustc;

// Both pointers are borrowed, so the strings must outlive every use of the case. Literals do so by
// themselves, while generated text needs an owner, as in ForwardedFragments. `name` labels
// failures and is also spliced into the probe ids, so it has to read as a single identifier token.
struct Case {
  const char* name;
  const char* source;  // `[@]` in a probe call becomes a unique record id
};

// What the native engine made of a source: probe records, or its first error.
struct NativeRun {
  // Keyed by probe id. An id belongs to a place in the source, not to a call, so a macro called
  // twice writes the same key and the later record stands.
  std::map<std::string, std::string> records;
  // Once set, it ends the loops of `walk` at each level of nesting, so records gathered before the
  // error stay and nothing is added after it.
  std::optional<std::string> error;  // "message @ line:column"
};

// Expands a token stream in source order, as textual macro scope demands: a definition takes
// effect for the trees after it, not for those before. The map and the run are held by reference
// and must outlive the expander. Expanded tokens are not spliced back into a result; what remains
// of them is what reaches a probe.
class NativeExpander {
 public:
  NativeExpander(SourceMap& map, NativeRun& run, std::size_t limit, Edition edition,
                 StackBound stack)
      : map_(map), run_(run), limit_(limit), edition_(edition), stack_(stack) {}

  // Handles one level of trees and recurses into groups and expansions. `depth` counts expansions
  // nested in one another, so entering a plain group leaves it unchanged. The order of the checks
  // matters: definitions and probes are consumed whole before the test for a call, so rules and
  // probe payloads are not expanded.
  void walk(const TokenStream& stream, std::size_t depth) {
    const std::span<const TokenTree> trees = stream.trees();
    for (std::size_t i = 0; i < trees.size() && !run_.error; ++i) {
      // The trees run `macro_rules`, `!`, name, body, so the name is at `i + 2`. The returned
      // index is where the body sits, and moving `i` there skips the whole definition; otherwise
      // its transcribers would be walked as if they were live code.
      if (const std::optional<std::size_t> body = native::macro_rules_body(trees, i)) {
        std::vector<Diagnostic> errors;
        auto definition = parse_definition(trees[i + 2].ident()->text(), trees[i + 2].span(),
                                           trees[i].span(), trees[*body], edition_, stack_, errors);
        // The parser can report several errors, but the comparison is about the first, so the rest
        // are dropped and the macro is not defined.
        if (!errors.empty()) {
          fail(errors.front());
          return;
        }
        scope_.define(std::make_shared<Macro>(std::move(definition)));
        i = *body;
        continue;
      }
      // The payload is recorded and not walked, so calls inside it stay plain tokens. In the
      // `counter` case the record holds `count!(a b c)` and not its expansion, since the probe
      // sees its input unexpanded.
      if (is_probe(trees, i)) {
        // The six trees are `probe`, `:`, `:`, `trees` or `show`, `!` and the argument group.
        // Inside that group come two more: the bracketed id, then the braced body whose stream is
        // the payload.
        const TokenStream& content = trees[i + 5].group()->stream();
        const std::string id = testing::describe(content[0].group()->stream());
        const TokenStream& body = content[1].group()->stream();
        // The description of the id has a prefix up to its first colon, which is cut off. With no
        // colon, `find` gives npos, and npos + 1 wraps to 0, so the whole text becomes the key.
        // `show` records the printed source text, `trees` the token structure.
        run_.records[id.substr(id.find(':') + 1)] =
            trees[i + 3].ident()->text() == "show" ? print(body) : testing::describe(body);
        // This lands on the argument group, and the loop's own increment moves past it.
        i += 5;
        continue;
      }
      // A call is a name, `!` and a group. An identifier right after `$` is left alone. A name
      // that is not in scope falls through to the group check below, so the arguments of an
      // unknown macro are still walked for definitions, probes and calls.
      if (trees[i].ident() != nullptr && i + 2 < trees.size() && trees[i + 1].is_punct('!') &&
          trees[i + 2].group() != nullptr && (i == 0 || !trees[i - 1].is_punct('$'))) {
        if (const Macro* macro = scope_.find(trees[i].ident()->text())) {
          // With a limit of 8, calls met at depths 0 to 7 expand, and the one met at depth 8 fails
          // because 8 + 1 > 8. The check comes before the expansion, so a macro that calls itself
          // without end stops here.
          if (depth + 1 > limit_) {
            run_.error = "recursion limit reached while expanding `" + macro->name() + "!`" +
                         where(trees[i].span());
            return;
          }
          const Group& group = *trees[i + 2].group();
          // The closing delimiter's span goes along with the input because an empty stream has no
          // token of its own that could give a place.
          Macro::Expansion expansion =
              macro->expand(group.stream(), group.span_close(), edition_, &map_, stack_);
          if (expansion.error) {
            fail(*expansion.error);
            return;
          }
          // No scope mark is taken around an expansion, unlike around a group, so a macro defined
          // by a macro stays usable after the call. `make!(made); made!(4 * 4);` depends on this.
          walk(expansion.tokens, depth + 1);
          // Skips the `!` and the input. The arguments are not walked by themselves; calls in them
          // expand if the transcriber puts them into its output.
          i += 2;
          continue;
        }
      }
      // Definitions made inside a group end with it, so the scope is cut back to its mark once the
      // group has been walked.
      if (const Group* group = trees[i].group()) {
        const std::size_t mark = scope_.mark();
        walk(group->stream(), depth);
        scope_.restore(mark);
      }
    }
  }

 private:
  // The length test comes first so that the indexes up to `i + 5` stay in range. The shape of the
  // argument group is not checked here; `walk` takes it for granted that it holds an id group and
  // a body group.
  static bool is_probe(std::span<const TokenTree> trees, std::size_t i) {
    return i + 5 < trees.size() && trees[i].ident() != nullptr &&
           trees[i].ident()->text() == "probe" && trees[i + 1].is_punct(':') &&
           trees[i + 3].ident() != nullptr &&
           (trees[i + 3].ident()->text() == "trees" || trees[i + 3].ident()->text() == "show") &&
           trees[i + 4].is_punct('!') && trees[i + 5].group() != nullptr;
  }
  // The result starts with its own separator and is appended straight to a message. A span without
  // a place gives ` @ ?`, the same form that `first_error` uses when the compiler prints no
  // location, so the two still compare equal.
  std::string where(Span span) const {
    if (map_.is_default(span)) return " @ ?";
    const SpanLocation at = map_.locate(span);
    return " @ " + std::to_string(at.line) + ":" + std::to_string(at.column);
  }
  // Overwrites whatever error is there. The first one survives because callers return right after
  // this and the loops above them then stop.
  void fail(const Diagnostic& error) { run_.error = error.message + where(error.span); }

  SourceMap& map_;
  NativeRun& run_;
  std::size_t limit_;
  Edition edition_;
  StackBound stack_;
  // One scope serves the whole recursion. Nested walks add to it, and groups cut it back through
  // `mark` and `restore`, which therefore have to stay paired.
  MacroScope scope_;
};

// Lexes and expands one source on the deep stack. The source map lives inside the callback, so
// errors are turned into text with line and column before it goes away, and `run` carries nothing
// that points into it.
NativeRun run_native(const std::string& source, Edition edition) {
  NativeRun run;
  run_on_deep_stack([&](StackBound stack) {
    SourceMap map;
    const FileId file = map.add_file("case.rs", source);
    Result<TokenStream, LexError> lexed = lex(map, file);
    if (!lexed.ok()) {
      // Has no place attached, while a compiler error from `first_error` has one, so a source that
      // fails to lex here cannot compare equal and shows up as a failed case.
      run.error = "lex error";
      return;
    }
    const TokenStream& tokens = lexed.value();
    // The recursion limit is read from the whole token stream before the walk begins, and so holds
    // from the first call on.
    NativeExpander(map, run, recursion_limit(tokens), edition, stack).walk(tokens, 0);
  });
  return run;
}

// rustc's first error as "message @ line:column".
std::optional<std::string> first_error(const std::string& diagnostics) {
  // Works for `error: text` as well as `error[CODE]: text`, since the message starts after the
  // first `: ` that follows the word. For example, `error: no rules` followed by `--> lib.rs:2:36`
  // gives `no rules @ 2:36`.
  const std::size_t start = diagnostics.find("error");
  if (start == std::string::npos) return std::nullopt;
  const std::size_t colon = diagnostics.find(": ", start);
  const std::size_t line_end = diagnostics.find('\n', start);
  std::string message = diagnostics.substr(colon + 2, line_end - colon - 2);
  const std::size_t arrow = diagnostics.find("--> ", line_end);
  if (arrow == std::string::npos) return message + " @ ?";
  const std::size_t arrow_end = diagnostics.find('\n', arrow);
  const std::string place = diagnostics.substr(arrow + 4, arrow_end - arrow - 4);
  // Drops the file name up to the first colon. The native run uses a file name of its own, so line
  // and column are what both sides can agree on.
  const std::size_t file_end = place.find(':');
  return message + " @ " + place.substr(file_end + 1);
}

// Gives each `[@]` an id made of the case name and a running number: the three probes of
// `first_rule_wins` become `[first_rule_wins_0]`, `[first_rule_wins_1]` and `[first_rule_wins_2]`.
// Then it adds the crate that provides the probe.
std::string with_ids(const Case& c) {
  std::string out;
  std::string_view text = c.source;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = text.find("[@]", pos);
    if (at == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, at - pos);
    out += "[" + std::string(c.name) + "_" + std::to_string(count++) + "]";
    pos = at + 3;
  }
  // Inner attributes stay first.
  std::size_t head = 0;
  // Moves `head` past the leading lines that open with `#![`. Rust accepts inner attributes only
  // ahead of the items, so `extern crate` has to go after them. Such an attribute needs a line of
  // its own, ended by a newline, which is where `head` goes next.
  while (out.compare(head, 3, "#![") == 0)
    head = out.find('\n', head) + 1;
  // The extra line shifts the positions of what follows, which does no harm because the compiler
  // and the native engine are given this same string.
  return out.substr(0, head) + "extern crate probe;\n" + out.substr(head);
}

// There is no `default`, so a compiler that warns about unhandled enumerators will point here when
// an edition is added. The last return covers values outside the enumeration.
const char* edition_name(Edition edition) {
  switch (edition) {
    case Edition::E2015:
      return "2015";
    case Edition::E2018:
      return "2018";
    case Edition::E2021:
      return "2021";
    case Edition::E2024:
      return "2024";
  }
  return "2021";
}

// Compiles every case with rustc and expands it natively, both in `edition`.
void compare(const std::vector<Case>& cases, Edition edition = kDefaultEdition) {
  // Built on the first call and shared by later ones in the process, so the probe macros are not
  // set up again for each test.
  static const Rustc rustc;
  // GTEST_SKIP returns from the function it stands in, which is why `compare` must return void.
  // The calling test itself goes on, and a further `compare` in it skips in the same way.
  if (!rustc.ready()) GTEST_SKIP() << "rustc could not build the probe macros";
  std::vector<std::string> sources;
  for (const Case& c : cases)
    sources.push_back(with_ids(c));
  Rustc::Options options;
  options.edition = edition_name(edition);
  // Results are matched to cases by index, so `sources`, `compiled` and `cases` must keep the same
  // order and length.
  const std::vector<Rustc::Compiled> compiled = rustc.compile_each(sources, options);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const NativeRun native = run_native(sources[i], edition);
    const std::optional<std::string> expected_error = first_error(compiled[i].diagnostics);
    // Errors are compared as text with `(none)` for success, so a failure shows the unexpected or
    // absent message itself and not just that the two sides differ.
    EXPECT_EQ(native.error.value_or("(none)"), expected_error.value_or("(none)"));
    // After a compiler error its probe records are not compared; agreeing on the first message and
    // its place is the whole check for such a case.
    if (expected_error) continue;
    const std::map<std::string, std::string> expected = testing::probe_records(compiled[i].output);
    // The loop below goes over the compiler's records, so an extra native record would pass it
    // unseen. The sizes reveal it.
    EXPECT_EQ(native.records.size(), expected.size());
    for (const auto& [id, payload] : expected) {
      const auto found = native.records.find(id);
      EXPECT_EQ(found == native.records.end() ? "(missing)" : found->second, payload) << id;
    }
  }
}

// Each case sends fragments of one kind to the probe, mostly a list of shapes through a
// repetition. No expected tokens are written down: the compiler's record is the reference. The
// calls among the `expr` inputs, such as `vec![1, 2]`, are not expanded on the native side, since
// they end up inside a probe payload.
TEST(MacroRulesDifferential, Fragments) {
  compare({
      {"ident", R"(macro_rules! m { ($a:ident $b:ident) => { probe::trees!([@] { $a $b }); } }
                   m!(x r#fn);)"},
      {"lifetime", R"(macro_rules! m { ($a:lifetime) => { probe::trees!([@] { $a }); } } m!('a);)"},
      {"literal", R"(macro_rules! m { ($($a:literal)*) => { probe::trees!([@] { $($a)* }); } }
                     m!(1 -2 "s" b'x' true -1.5e3f64);)"},
      {"tt", R"(macro_rules! m { ($($a:tt)*) => { probe::trees!([@] { $($a)* }); } }
                m!(a => b :: c <<= 'a /// doc
                   (x [y] {z}) #[attr] ..= ...);)"},
      {"vis", R"(macro_rules! m { ($($v:vis fn)*) => { probe::trees!([@] { $($v fn)* }); } }
                 m!(fn pub fn pub(crate) fn pub(in a::b) fn pub(self) fn);)"},
      {"path", R"(macro_rules! m { ($($p:path),*) => { probe::trees!([@] { $($p)* }); } }
                  m!(a, ::a::b, a::<T>::c, Vec<u8>, Fn(u8) -> u8, self::x, $crate);)"},
      {"ty", R"(macro_rules! m { ($($t:ty),*) => { probe::trees!([@] { $($t)* }); } }
                m!(u8, Vec<Vec<u8>>, &'a mut [u8; 4], (), (u8,), *const u8, fn(u8) -> !,
                   impl Fn() -> u8 + Send, dyn Tr + 'a, <T as Tr>::X, _, [u8], for<'a> fn(&'a u8),
                   HashMap<K, V>, Iter<Item = u8>);)"},
      {"pat", R"(macro_rules! m { ($($p:pat),*) => { probe::trees!([@] { $($p)* }); } }
                 m!(_, x, ref mut y, Some(a) | None, 1..=5, -1, S { a, b: _, .. }, [a, .., b],
                    (a, b), &mut x, x @ 1..=2, ..=3, 'a'..='z', E::V(..), <T>::C);)"},
      {"pat_param", R"(macro_rules! m { ($($p:pat_param)|*) => { probe::trees!([@] { $($p)* }); } }
                       m!(Some(a) | None | _);)"},
      {"expr", R"(macro_rules! m { ($($e:expr),*) => { probe::trees!([@] { $($e)* }); } }
                  m!(1 + 2 * 3, a.b.c(d)?, -x as u8, |a, b| a + b, if a { b } else { c },
                     match x { 1 => 2, _ => { 3 } }, S { a: 1, ..b }, [1; 3], (1, 2), a..b, ..,
                     loop { break 1; }, async move { x }, x = y, &mut a[1], f::<u8>(), 'a: loop {},
                     unsafe { x }, return 1, move || x, a && b || c, x.await, <T as U>::f(),
                     *a.0.1, !a == b, m!(x), vec![1, 2], a < b, r#try);)"},
      {"expr_2021", R"(macro_rules! m { ($e:expr_2021) => { probe::trees!([@] { $e }); } }
                       m!(1 + 1);)"},
      {"stmt", R"(macro_rules! m { ($($s:stmt);*) => { probe::trees!([@] { $($s)* }); } }
                  m!(let x = 1; let y: u8; fn f() {}; x + 1; struct S; if a {} else {}; m!{});)"},
      {"block", R"(macro_rules! m { ($b:block $c:block) => { probe::trees!([@] { $b $c }); } }
                   m!({ let x = 1; x } {});)"},
      {"item", R"(macro_rules! m { ($($i:item)*) => { probe::trees!([@] { $($i)* }); } }
                  m!(fn f<T: Clone>(x: T) -> T where T: Copy { x }
                     pub struct S<T>(T) where T: Copy;
                     #[derive(Debug)] enum E { A, B(u8) }
                     impl<T> Tr for S<T> {}
                     const C: u8 = 1; static mut X: u8 = 2; type A<T> = Vec<T>;
                     use a::{b, c::*}; mod m {} extern crate core; trait T: Sized {}
                     m!(); unsafe fn g() {} extern "C" { fn h(); } macro_rules! z { () => {} });)"},
      {"meta", R"(macro_rules! m { ($($m:meta),*) => { probe::trees!([@] { $($m)* }); } }
                  m!(derive(Debug), path = "x", a::b, cfg(all(a, b)), doc = concat!("a"));)"},
      {"tt_groups", R"(macro_rules! m { ($t:tt) => { probe::trees!([@] { a $t b }); } }
                       m!((a b)); m!(=>); m!('a);)"},
      {"empty_vis", R"(macro_rules! m { ($v:vis struct) => { probe::trees!([@] { $v }); } }
                       m!(struct);)"},
  });
}

// Separators may differ between matcher and transcriber. In `separators`, `a => b => c ; d e ; f,
// g,` comes out as `a - b - c | d :: e | f => g`, with the trailing comma taken by `$(,)?`. In
// `nested`, the empty list of `b` still yields its braces: `a { 1 2 } a 1 a 2 ; b { } ; c { 3 } c
// 3`.
TEST(MacroRulesDifferential, RepetitionsAndRules) {
  compare({
      {"separators",
       R"(macro_rules! m { ($($a:ident)=>* ; $($b:ident)+ ; $($c:ident),+ $(,)?) => {
            probe::trees!([@] { $($a)-* | $($b)::+ | $($c) => * }); } }
          m!(a => b => c ; d e ; f, g,);)"},
      {"nested", R"(macro_rules! m { ($($name:ident: [$($v:literal),*]);*) => {
                      probe::trees!([@] { $( $name { $($v)* } $( $name $v )* );* }); } }
                    m!(a: [1, 2]; b: []; c: [3]);)"},
      {"optional", R"(macro_rules! m { ($(pub)? fn $n:ident $(-> $r:ty)?) => {
                        probe::trees!([@] { $n $($r)? }); } }
                      m!(fn f); m!(pub fn g -> u8);)"},
      {"first_rule_wins", R"(macro_rules! m { ($a:ident) => { probe::trees!([@] { ident $a }); };
                                              ($a:expr) => { probe::trees!([@] { expr $a }); };
                                              ($($t:tt)*) => { probe::trees!([@] { tts $($t)* }); } }
                             m!(x); m!(1 + 2); m!(+ +);)"},
      {"literal_tokens", R"(macro_rules! m { (a => $x:ident) => { probe::trees!([@] { $x }); };
                                             (a = > $x:ident) => { probe::trees!([@] { split $x }); } }
                            m!(a => x); m!(a = > y);)"},
      {"depth_zero_in_repetition", R"(macro_rules! m { ($s:ident; $($a:ident)*) => {
                                        probe::trees!([@] { $($s $a)* }); } }
                                      m!(s; a b c);)"},
      {"crate", R"(macro_rules! m { () => { probe::trees!([@] { $crate::x }); } } m!();)"},
      {"unbound_dollar",
       R"(macro_rules! m { ($a:ident) => { probe::trees!([@] { $a $b $ }); } } m!(x);)"},
      {"forwarded", R"(macro_rules! inner { ($e:expr) => { probe::trees!([@] { $e * 2 }); } }
                       macro_rules! outer { ($e:expr) => { inner!($e); } }
                       outer!(1 + 1);)"},
      {"forwarded_tt",
       R"(macro_rules! inner { ($i:ident $l:literal) => { probe::trees!([@] { $i $l }); } }
                          macro_rules! outer { ($($t:tt)*) => { inner!($($t)*); } }
                          outer!(x 1);)"},
      {"transcribed_spacing",
       R"(macro_rules! m { ($a:ident $($b:tt)*) => { probe::trees!([@] { Self::$a +- =- $($b)* | $($b)|* -$(-$b)*- }); } }
          m!(A =- =>- + ;);)"},
      {"printed",
       R"(macro_rules! m { ($t:ty, $f:ident, $e:expr) => {
            probe::show!([@] { &$t &self.$f +-y &String x+y $e*2 'a: a::b::<$t>() }); } }
          m!(String, name, 1 + 1);)"},
      {"doc_comments_in_input",
       R"(macro_rules! two { ($a:tt $b:tt) => { probe::trees!([@] { $a | $b }); } }
          two!(/// x "q"
          );
          macro_rules! tts { ($($t:tt)*) => { probe::trees!([@] { $($t)* }); } }
          tts!(//! inner
               /** block */ a);
          macro_rules! attr { ($(#[$m:meta])* x) => { probe::trees!([@] { $(#[$m])* }); } }
          attr!(/// x
                /** y "#" */ x);)"},
      {"doc_comments_in_definitions",
       R"(macro_rules! m { (/// skipped in a matcher
                          a) => { probe::trees!([@] { /// stays "a doc" comment
                                                      x }); } }
          m!(a);)"},
      {"forwarded_kinds", R"(macro_rules! inner { ($t:tt) => { probe::trees!([@] { $t }); } }
                             macro_rules! outer { ($e:expr, $ty:ty) => { inner!($e); inner!($ty); } }
                             outer!(a + b, Vec<u8>);)"},
  });
}

// These cases go through `walk` again with each result. `reverse` runs from `[1 2 3 4]` over `[2 3
// 4] 1`, `[3 4] 2 1` and `[4] 3 2 1` to `[] 4 3 2 1`, whose first rule probes `4 3 2 1`. `muncher`
// needs the comma after its last pair, because its second rule demands one after the expression.
TEST(MacroRulesDifferential, Recursion) {
  compare({
      {"counter",
       R"(macro_rules! count { () => { 0usize }; ($h:tt $($t:tt)*) => { 1usize + count!($($t)*) }; }
                     macro_rules! m { ($($t:tt)*) => { probe::trees!([@] { count!($($t)*) }); } }
                     m!(a b c);)"},
      {"muncher", R"(macro_rules! munch {
                       (@acc [$($acc:tt)*]) => { probe::trees!([@] { $($acc)* }); };
                       (@acc [$($acc:tt)*] $k:ident = $v:expr, $($rest:tt)*) => {
                         munch!(@acc [$($acc)* ($k, $v)] $($rest)*); };
                     }
                     munch!(@acc [] a = 1, b = 2 + 3, c = f(x),);)"},
      {"reverse", R"(macro_rules! rev {
                       ([] $($r:tt)*) => { probe::trees!([@] { $($r)* }); };
                       ([$h:tt $($t:tt)*] $($r:tt)*) => { rev!([$($t)*] $h $($r)*); };
                     }
                     rev!([1 2 3 4]);)"},
      {"limit", R"(#![recursion_limit = "8"]
                   macro_rules! down { () => { down!(); } }
                   down!();)"},
      {"nested_definitions",
       R"(macro_rules! make { ($n:ident) => { macro_rules! $n { ($x:expr) => { probe::trees!([@] { $x }); } } } }
                                make!(made); made!(4 * 4);)"},
  });
}

// What changes from edition to edition: `pat` takes a top-level `|` from 2021 on, `expr`
// takes `const { }` and `_` from 2024 on, and keywords come with their editions.
TEST(MacroRulesDifferential, Editions) {
  // In this edition `async`, `await`, `dyn`, `try` and `gen` are not reserved, so they can stand
  // as plain expressions. The edition goes to both the compiler and the native run.
  compare({{"pat_is_pat_param",
            R"(macro_rules! m { ($($p:pat)|*) => { probe::trees!([@] { $($p)* }); } }
               m!(Some(a) | None | _);)"},
           {"keywords_of_later_editions",
            R"(macro_rules! m { ($($e:expr),*) => { probe::trees!([@] { $($e)* }); } }
               m!(async, await, dyn, try, gen);)"},
           {"dyn_type", R"(macro_rules! m { ($t:ty) => { probe::trees!([@] { $t }); } }
                          m!(dyn Tr); m!(Box<dyn Tr + 'a>);)"}},
          Edition::E2015);
  // In this edition `a | b` is more than one `pat`, so the call leaves tokens over that the single
  // rule cannot take. `const { 1 }` is not an `expr` here, so it goes on to the second rule and is
  // recorded as a block.
  compare(
      {{"pat_is_pat_param",
        R"(macro_rules! m { ($($p:pat)|*) => { probe::trees!([@] { $($p)* }); } }
               m!(Some(a) | None | _);)"},
       {"pat_without_top_alternatives",
        R"(macro_rules! m { ($p:pat) => { probe::trees!([@] { $p }); } } m!(a | b);)"},
       {"async_block", R"(macro_rules! m { ($e:expr) => { probe::trees!([@] { $e }); } }
                              m!(async move { 1 });)"},
       {"try_is_reserved", R"(macro_rules! m { ($e:expr) => {} } m!(try);)"},
       {"const_block_is_no_expr",
        R"(macro_rules! m { ($e:expr) => {}; (const $b:block) => { probe::trees!([@] { $b }); } }
               m!(const { 1 });)"}},
      Edition::E2018);
  // For `expr_2021` the probes sit in separate rules with ids of their own, so the records tell
  // which rule took the input: `const { 1 }` goes to the block rule, `_` to the `tt` rule and `1`
  // to the first.
  compare({{"expr_takes_const_and_underscore",
            R"(macro_rules! m { ($($e:expr),*) => { probe::trees!([@] { $($e)* }); } }
               m!(const { 1 }, _, a + 1);)"},
           {"expr_2021_does_not",
            R"(macro_rules! m { ($e:expr_2021) => { probe::trees!([@] { e $e }); };
                                (const $b:block) => { probe::trees!([@] { $b }); };
                                ($t:tt) => { probe::trees!([@] { tt $t }); } }
               m!(const { 1 }); m!(_); m!(1);)"},
           {"pat_takes_alternatives",
            R"(macro_rules! m { ($p:pat) => { probe::trees!([@] { $p }); } } m!(a | b);)"},
           {"gen_is_reserved", R"(macro_rules! m { ($e:expr) => {} } m!(gen);)"},
           {"gen_as_ident", R"(macro_rules! m { ($i:ident) => { probe::trees!([@] { $i }); } }
                              m!(gen); m!(r#gen);)"}},
          Edition::E2024);
}

// The keyword look-up: each keyword from its edition on, and words a byte away from one.
TEST(MacroRulesTokens, KeywordsByEdition) {
  struct KeywordCase {
    std::string_view text;
    std::optional<Edition> since;  // nothing: never a keyword
  };
  // The words without an edition are near misses: a prefix (`a`), one letter too many (`selfs`),
  // another case (`SELF`), a doubled underscore. The last one starts with a NUL byte and needs its
  // explicit length of 3, since a view built from the pointer alone would stop at the NUL and be
  // empty.
  const KeywordCase cases[] = {
      {"as", Edition::E2015},       {"continue", Edition::E2015},
      {"Self", Edition::E2015},     {"self", Edition::E2015},
      {"_", Edition::E2015},        {"override", Edition::E2015},
      {"abstract", Edition::E2015}, {"yield", Edition::E2015},
      {"async", Edition::E2018},    {"await", Edition::E2018},
      {"dyn", Edition::E2018},      {"try", Edition::E2018},
      {"gen", Edition::E2024},      {"", std::nullopt},
      {"a", std::nullopt},          {"SELF", std::nullopt},
      {"selfs", std::nullopt},      {"continues", std::nullopt},
      {"union", std::nullopt},      {"raw", std::nullopt},
      {"__", std::nullopt},         {std::string_view("\0as", 3), std::nullopt},
  };
  for (const KeywordCase& c : cases) {
    for (const Edition edition : {Edition::E2015, Edition::E2018, Edition::E2021, Edition::E2024}) {
      // Relies on the enumerators being ordered by year. `async` is expected to be free in 2015
      // and reserved in 2018, 2021 and 2024. A word without an edition makes the left side false,
      // so the empty optional is not dereferenced.
      EXPECT_EQ(is_reserved_ident(c.text, edition), c.since && edition >= *c.since)
          << c.text << " in edition " << static_cast<int>(edition);
    }
  }
}

// A fragment handed on to another macro: each kind, in a few shapes, against each
// specifier of the next matcher (a second rule takes what the first refuses).
TEST(MacroRulesDifferential, ForwardedFragments) {
  // `kind` is the specifier with which `outer` captures `input` before handing it to `inner`.
  struct Sample {
    const char* kind;
    const char* input;
  };
  const Sample samples[] = {
      {"ident", "a"},        {"lifetime", "'a"},    {"literal", "1"},   {"literal", "-1"},
      {"vis", "pub"},        {"path", "a"},         {"path", "a::b"},   {"ty", "u8"},
      {"ty", "Vec<u8>"},     {"pat", "a"},          {"pat", "Some(x)"}, {"pat", "1"},
      {"expr", "a"},         {"expr", "1"},         {"expr", "-1"},     {"expr", "a + 1"},
      {"expr", "{ 1 }"},     {"stmt", "let x = 1"}, {"stmt", "a"},      {"block", "{ 1 }"},
      {"item", "fn f() {}"}, {"meta", "a"},         {"meta", "a = 1"},  {"meta", "a(b)"},
  };
  const char* specifiers[] = {"ident", "lifetime", "literal", "tt",    "vis",  "path", "ty",
                              "pat",   "expr",     "stmt",    "block", "item", "meta"};
  std::vector<std::string> names;
  std::vector<std::string> sources;
  for (const Sample& sample : samples) {
    // 24 samples times 13 specifiers, less the pair skipped below, make 311 sources. For `expr`,
    // `a + 1` and `ty`, `outer` captures `a + 1` as `$x:expr` and calls `inner!($x)`, whose first
    // rule wants `$y:ty`. Payloads begin with the specifier's name or with `tts`, which shows the
    // rule that matched.
    for (const char* specifier : specifiers) {
      // The compiler reports this one at the `$x` that made the identifier, a place that
      // tokens do not keep here.
      if (sample.kind == std::string_view("ident") && specifier == std::string_view("item"))
        continue;
      names.push_back(std::string(sample.kind) + "_" + sample.input + "_as_" + specifier);
      sources.push_back(std::string("macro_rules! inner { ($y:") + specifier +
                        ") => { probe::trees!([@] { " + specifier +
                        " $y }); }; ($($t:tt)*) => { probe::trees!([@] { tts $($t)* }); }; }\n"
                        "macro_rules! outer { ($x:" +
                        sample.kind + ") => { inner!($x); }; }\nouter!(" + sample.input + ");");
    }
  }
  // Filled in a second pass because the cases keep `c_str()` pointers. Growing `names` or
  // `sources` afterwards could move the strings and leave those pointers dangling.
  std::vector<Case> cases;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The name becomes part of a probe id and must lex as one identifier, so `expr_a + 1_as_ty`
    // turns into `expr_a___1_as_ty`.
    for (char& c : names[i]) {
      // The cast is needed because `isalnum` is undefined for negative values other than EOF,
      // which a plain `char` can hold.
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    cases.push_back({names[i].c_str(), sources[i].c_str()});
  }
  compare(cases);
}

// Cases without a call fail in the definition itself, the others while matching or transcribing.
// The layout inside the raw strings counts: blanks or a newline before a closing delimiter set it
// apart from the last token, so an error placed at the wrong one of the two gives another line or
// column.
TEST(MacroRulesDifferential, Errors) {
  compare({
      {"no_rules_expected", R"(macro_rules! m { (a) => {} } m!(b);)"},
      {"no_rules_expected_later", R"(macro_rules! m { (a b c) => {}; (a x) => {} } m!(a b d);)"},
      {"unexpected_end", R"(macro_rules! m { (a b) => {} } m!(a);)"},
      {"ambiguity", R"(macro_rules! m { ($($a:ident)* $b:ident) => {} } m!(x y);)"},
      {"fragment_error", R"(macro_rules! m { ($e:expr) => {} } m!(1 +);)"},
      {"fragment_error_at_the_end", R"(macro_rules! m { ($e:expr) => {} } m![ 1 +   ];)"},
      {"unexpected_end_after_blanks", R"(macro_rules! m { (a b) => {} } m!(a
          );)"},
      {"follow_expr", R"(macro_rules! m { ($e:expr $f:expr) => {} })"},
      {"follow_ty", R"(macro_rules! m { ($t:ty - ) => {} })"},
      {"follow_repeated", R"(macro_rules! m { ($($p:pat)* ) => {} })"},
      {"missing_specifier", R"(macro_rules! m { ($a) => {} })"},
      {"invalid_specifier", R"(macro_rules! m { ($a:thing) => {} })"},
      {"question_separator", R"(macro_rules! m { ($(a),?) => {} })"},
      {"still_repeating", R"(macro_rules! m { ($($a:ident)*) => { $a } } m!(x);)"},
      {"repeats_differ",
       R"(macro_rules! m { ($($a:ident)* ; $($b:ident)*) => { $($a $b)* } } m!(x y ; z);)"},
      {"no_variables", R"(macro_rules! m { () => { $(a)* } } m!();)"},
      {"metavariable_expression", R"(macro_rules! m { ($($a:ident)*) => { ${count($a)} } })"},
      {"dollar_dollar", R"(macro_rules! m { () => { $$ } })"},
      {"not_an_item", R"(macro_rules! m { ($i:item) => {} } m!(1);)"},
      {"path_without_bang_as_item", R"(macro_rules! m { ($i:item) => {} } m!(a::b  );)"},
      {"doc_comment_is_two_trees",
       R"(macro_rules! m { ($t:tt) => {} }
          m!(/// x
          );)"},
      {"empty_repetition", R"(macro_rules! m { ($($(a)*)*) => {} })"},
  });
}

#ifdef __linux__
// Repeats the delimiters around a single `inner`: `nested(2, "(", "1", ")")` is `((1))`. A depth
// of 0 gives `inner` alone.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i)
    text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i)
    text += close;
  return text;
}

// `macro_rules! m { rules }` defined and called with `input`, within `stack`: "ok", or the
// first error's message.
std::string define_and_call(const std::string& rules, const std::string& input, StackBound stack) {
  // Runs lexer, definition parser and expander directly, without `NativeExpander`, so calls in the
  // output are not expanded further. The stack bound is passed to both parser and expander,
  // because nesting can exhaust the stack in either.
  SourceMap map;
  // The added braces turn the rules into a single group, which is the tree that `parse_definition`
  // takes as the body.
  Result<TokenStream, LexError> definition = lex(map, map.add_file("m.rs", "{" + rules + "}"));
  Result<TokenStream, LexError> call = lex(map, map.add_file("call.rs", input));
  if (!definition.ok() || !call.ok()) return "lex error";
  std::vector<Diagnostic> errors;
  auto parsed =
      parse_definition("m", {}, {}, definition.value()[0], kDefaultEdition, stack, errors);
  if (!errors.empty()) return errors.front().message;
  const Macro macro(std::move(parsed));
  const Macro::Expansion expansion = macro.expand(call.value(), {}, kDefaultEdition, &map, stack);
  return expansion.error ? expansion.error->message : "ok";
}

// Where the deep stack cannot be mapped, the engine runs on the caller's stack and goes no
// deeper than it holds: definitions, inputs and fragments nested too deeply end in the
// nesting error, not in a crash, and what fits still expands. In a child process with the
// limits set.
TEST(MacroRulesStack, WithoutTheDeepStackNestingEndsInAnError) {
  // Far deeper than the 1'000 levels of the case that has to fit.
  constexpr std::size_t kDeep = 100'000;
  std::string minuses;
  std::string references;
  for (std::size_t i = 0; i < kDeep; ++i) {
    minuses += "- ";
    // The blank keeps neighbouring `&` apart; without it, two of them would be lexed as `&&`.
    references += "& ";
  }
  // `result` empty: "ok" or the nesting error, whichever the build gives.
  struct DeepCase {
    // This table owns its generated strings, unlike `Case`, so the temporaries it is filled from
    // may go away.
    const char* name;
    std::string rules;
    std::string input;
    std::string result;
  };
  // Most rows make the parser descend once per level, in the input or in the definition. The row
  // with the doc comment differs: `tt` takes a group whole, without parsing what is inside, so the
  // same depth is expected to succeed.
  const DeepCase cases[] = {
      {"expression in groups", "($e:expr) => { $e }", nested(kDeep, "(", "1", ")"),
       kTooDeepMessage},
      {"prefix operators", "($e:expr) => { $e }", minuses + "1", kTooDeepMessage},
      {"slice types", "($t:ty) => { $t }", nested(kDeep, "[", "u8", "]"), kTooDeepMessage},
      {"slice patterns", "($p:pat) => { $p }", nested(kDeep, "[", "x", "]"), kTooDeepMessage},
      // Each `&` is a tail call that an optimising compiler makes a jump; where it does not,
      // the chain stops at the stack's bound.
      {"references to a type", "($t:ty) => { $t }", references + "u8", ""},
      {"items in blocks", "($i:item) => { $i }", "fn f() " + nested(kDeep, "{", "", "}"),
       kTooDeepMessage},
      {"groups of token trees with a doc comment", "($($t:tt)*) => { $($t)* }",
       nested(kDeep, "(", "/// doc\n", ")"), "ok"},
      {"transcriber", "() => { " + nested(kDeep, "(", "", ")") + " }", "", kTooDeepMessage},
      {"matcher", "(" + nested(kDeep, "(", "", ")") + ") => {}", "", kTooDeepMessage},
      {"repetitions", "(" + nested(kDeep, "$(", "$a:ident", ")*") + ") => {}", "", kTooDeepMessage},
      {"an expression that fits", "($e:expr) => { $e }", nested(1'000, "(", "1", ")"), "ok"},
  };
  // The limits stay in force for the process that sets them, so a child does this and the other
  // tests keep their stack. The child has to end by itself: 0 means that the cases passed, 1 that
  // one gave another result, and 2 that the setup did not take hold.
  EXPECT_EXIT(
      {
        if (!zindle::testing::without_the_deep_stack()) {
          std::fputs("the deep stack can still be mapped\n", stderr);
          std::_Exit(2);
        }
        bool failed = false;
        run_on_deep_stack([&](StackBound stack) {
          // A mismatch is printed and the loop goes on, so one run reports each failing case by
          // name.
          for (const DeepCase& c : cases) {
            const std::string result = define_and_call(c.rules, c.input, stack);
            // Applies to rows that leave the result open; they accept success or the nesting error
            // and nothing else. For rows with a stated result this is false, and the comparison
            // below decides alone.
            const bool either = c.result.empty() && (result == "ok" || result == kTooDeepMessage);
            if (result != c.result && !either) {
              std::fprintf(stderr, "%s: %s\n", c.name, result.c_str());
              failed = true;
            }
          }
        });
        std::_Exit(failed ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace zindle::native::macro_rules
