// What the walk does with the invisible groups that `macro_rules!` wraps fragments in, as
// the compiler then sees the tokens (`probe::tokens!` writes invisible groups as «..»).
use zindle::zindle;

macro_rules! cases {
    ($e:expr, $p:path, $s:literal, $n:literal, $i:ident, $lt:lifetime, $two:ty, $t:ty) => {
        [
            // One path, literal or lifetime: replaced by its content wherever it stands.
            (zindle! { probe::tokens! { $p } }, "a :: b :: c"),
            (zindle! { probe::tokens! { $s } }, "\"s\""),
            (zindle! { probe::tokens! { $lt } }, "'a"),
            (zindle! { probe::tokens! { { ( $p ) } } }, "{(a :: b :: c)}"),
            // Identifiers reach the macro without a group.
            (zindle! { probe::tokens! { $i } }, "x"),
            // Anything else stays a group...
            (zindle! { probe::tokens! { $e } }, "«1 + 1»"),
            (zindle! { probe::tokens! { $n } }, "«- 1»"),
            (zindle! { probe::tokens! { $t } }, "«Vec < u8 >»"),
            (zindle! { probe::tokens! { $two : y } }, "«dyn Send» : y"),
            (zindle! { probe::tokens! { $two : : y } }, "«dyn Send» : : y"),
            // ...unless `::` follows it or stands before it.
            (zindle! { probe::tokens! { $two :: } }, "dyn Send ::"),
            (zindle! { probe::tokens! { $t::new } }, "Vec < u8 > :: new"),
            (zindle! { probe::tokens! { $t ::: x } }, "Vec < u8 > :: : x"),
            (zindle! { probe::tokens! { x::$two } }, "x :: dyn Send"),
            (zindle! { probe::tokens! { x: :$two } }, "x : : «dyn Send»"),
            // In an attribute simple groups stay too, at any depth; the `::` rules still
            // apply there.
            (zindle! { probe::tokens! { #[x = $p] } }, "# [x = «a :: b :: c»]"),
            (zindle! { probe::tokens! { #[x(y = $p)] } }, "# [x (y = «a :: b :: c»)]"),
            (zindle! { probe::tokens! { #[x = $t::new] } }, "# [x = Vec < u8 > :: new]"),
            // A bracket that does not follow `#` or `#!` directly is no attribute.
            (zindle! { probe::tokens! { # a [$p] } }, "# a [a :: b :: c]"),
            (zindle! { probe::tokens! { ! [$p] } }, "! [a :: b :: c]"),
            (zindle! { probe::tokens! { #(x) [$p] } }, "# (x) [a :: b :: c]"),
        ]
    };
}

// `#` and `!` come in from the call, since `macro_rules!` does not keep the spacing of the
// ones it writes itself.
macro_rules! attribute_after {
    ([$($marks:tt)*] $s:literal) => {
        zindle! { probe::tokens! { $($marks)* [x = $s] } }
    };
}

fn main() {
    let mut cases = cases!(1 + 1, a::b::c, "s", -1, x, 'a, dyn Send, Vec<u8>).to_vec();
    // An attribute after `#` or `#!`, whatever their spacing.
    cases.extend([
        (attribute_after!([#] "s"), "# [x = «\"s\"»]"),
        (attribute_after!([#!] "s"), "#! [x = «\"s\"»]"),
        (attribute_after!([# !] "s"), "# ! [x = «\"s\"»]"),
        (attribute_after!([# #] "s"), "# # [x = «\"s\"»]"),
        (attribute_after!([# x] "s"), "# x [x = \"s\"]"),
        (attribute_after!([!] "s"), "! [x = \"s\"]"),
        (attribute_after!([#! !] "s"), "#! ! [x = \"s\"]"),
    ]);
    let mut failed = 0;
    for (index, (actual, expected)) in cases.iter().enumerate() {
        if actual != expected {
            failed += 1;
            eprintln!("case {index}: got {actual:?}, expected {expected:?}");
        }
    }
    assert_eq!(failed, 0, "{failed} of {} cases failed", cases.len());
}
