//! A fragment means inside `zindle!` what it means outside. Every case is one body written
//! once and expanded twice: by plain `macro_rules!`, and through `zindle!` with a join group
//! beside the fragment, so that zindle rebuilds the level the fragment stands in. Both must
//! compute the same value, and neither may warn (unneeded parentheses included).
#![deny(warnings)]
#![allow(clippy::all)]

/// `same_as_plain!($x:kind, $j = (value) => body)`: the body refers to the fragment as `$x`
/// and to the joined token as `$j`, which is `2` in the plain expansion and `[< 2 >]` in
/// zindle's. The names come from the call, so that the inner macros' metavariables and the
/// body's references share their hygiene.
macro_rules! same_as_plain {
    ($d:tt $x:ident : $kind:ident, $dj:tt $j:ident = ($($value:tt)*) => $($body:tt)*) => {{
        macro_rules! plain {
            ($d $x:$kind, $d $j:tt) => { $($body)* };
        }
        macro_rules! joined {
            ($d $x:$kind, $d $j:tt) => { zindle::zindle! { $($body)* } };
        }
        assert_eq!(
            plain!($($value)*, 2),
            joined!($($value)*, [< 2 >]),
            "`{}` with `{}`",
            stringify!($($body)*),
            stringify!($($value)*),
        );
    }};
}

#[test]
fn binary_operators_on_both_sides() {
    same_as_plain!($x:expr, $j = (1 + 2) => $x * $j);
    same_as_plain!($x:expr, $j = (1 + 2) => $j * $x);
    same_as_plain!($x:expr, $j = (3 - 1) => $j - $x);
    same_as_plain!($x:expr, $j = (3 - 1) => $x - $j);
    same_as_plain!($x:expr, $j = (7 % 4 * 3) => $j * $x);
    same_as_plain!($x:expr, $j = (1 | 2) => $x & $j);
    same_as_plain!($x:expr, $j = (3 | 1) => $x ^ $j);
    same_as_plain!($x:expr, $j = (1 + 1) => $j << $x);
    same_as_plain!($x:expr, $j = (8 >> 1) => $x + $j);
    same_as_plain!($x:expr, $j = (true || true) => $j == 3 && $x);
    same_as_plain!($x:expr, $j = (true && false) => !$x && $j == 2);
    same_as_plain!($x:expr, $j = (2.0 - 1.0) => 1.5 - $x * $j as f64);
}

#[test]
fn unary_operators_and_casts() {
    same_as_plain!($x:expr, $j = (1 + 2) => -$x * $j);
    same_as_plain!($x:expr, $j = (-1) => -$x + $j);
    same_as_plain!($x:expr, $j = (1 + 2) => $x as u8 * $j);
    same_as_plain!($x:expr, $j = (300 - 50) => $x as u8 as u32 + $j);
    same_as_plain!($x:expr, $j = (-1i32) => $x as i64 + $j);
    same_as_plain!($x:expr, $j = (3 as u8) => ($x < $j) as u8);
    same_as_plain!($x:expr, $j = (3 as u8) => { let v = $x; v < $j });
    same_as_plain!($x:expr, $j = (2 + 3) => *&$x * $j);
}

#[test]
fn method_calls_fields_indexing_and_calls() {
    same_as_plain!($x:expr, $j = (10 - 1) => $x.min($j));
    same_as_plain!($x:expr, $j = (-2i32) => $x.pow($j));
    same_as_plain!($x:expr, $j = (if true { (1, 5) } else { (3, 4) }) => $x.1 * $j);
    same_as_plain!($x:expr, $j = (if true { [1, 5] } else { [3, 4] }) => $x[1] * $j);
    same_as_plain!($x:expr, $j = (match 1 { 1 => Some(4), _ => None }) => {
        let double = || -> Option<i32> { Some($x? * $j) };
        double()
    });
    same_as_plain!($x:expr, $j = (|v: i32| v + 1) => $x($j));
    same_as_plain!($x:expr, $j = (move |v: i32| v * 10) => $x($j) + 1);

    struct Calls {
        f: fn(i32) -> i32,
    }
    impl Calls {
        fn f(&self, v: i32) -> i32 {
            v * 100
        }
    }
    let calls = Calls { f: |v| v + 1 };
    same_as_plain!($x:expr, $j = (calls.f) => $x($j));
    same_as_plain!($x:expr, $j = (calls.f(1)) => $x + $j);
    same_as_plain!($x:expr, $j = (Vec::<u8>::new()) => $x.len() + $j);
    same_as_plain!($x:expr, $j = (vec![1, 2, 3]) => $x.len() * $j);
}

#[test]
fn ranges_comparisons_and_assignments() {
    same_as_plain!($x:expr, $j = (0..3) => $x.contains(&$j));
    same_as_plain!($x:expr, $j = (1..=2) => $x.contains(&$j));
    same_as_plain!($x:expr, $j = (..3) => $x.contains(&$j));
    same_as_plain!($x:expr, $j = (1 + 1) => (0..$x).len() * $j);
    same_as_plain!($x:expr, $j = (1 < 2) => $x & ($j == 2));
    same_as_plain!($x:expr, $j = (1 + 2) => { let a; a = $x * $j; a });
    same_as_plain!($x:expr, $j = (1 + 2) => { let mut a = 1; a += $x * $j; a });
    same_as_plain!($x:expr, $j = (1 + 2) => { let mut v = 0; { let r = &mut v; *r = $x * $j; } v });
}

#[test]
fn initialisers_and_array_lengths() {
    same_as_plain!($x:expr, $j = (1 + 2) => { let v = $x * $j; v });
    same_as_plain!($x:expr, $j = (1 + 2) => { const C: u32 = $x * $j; C });
    same_as_plain!($x:expr, $j = (1 + 2) => { static S: u32 = $x * $j; S });
    same_as_plain!($x:expr, $j = (1 + 2) => [0u8; $x * $j].len());
    same_as_plain!($x:expr, $j = (1 + 2) => { let v = [$x; $j]; v });
    same_as_plain!($x:expr, $j = (1 + 2) => { let v: [u8; $x * $j] = [0; 6]; v.len() });
    same_as_plain!($x:expr, $j = (1 + 2) => ($x, $j));
    same_as_plain!($x:expr, $j = (1 + 2) => { let v = if $x > $j { 1 } else { 0 }; v });
    same_as_plain!($x:expr, $j = (1 + 2) => { let mut n = 0; for i in 0..$x { n += i * $j; } n });
}

#[test]
fn types() {
    same_as_plain!($x:ty, $j = (Vec<u8>) => std::mem::size_of::<$x>() * $j);
    same_as_plain!($x:ty, $j = (&'static str) => { let v: Vec<$x> = vec!["a"]; v.len() + $j });
    same_as_plain!($x:ty, $j = (dyn Fn() -> u8 + Send) => {
        let f: &$x = &|| 1u8;
        f() * $j
    });
    same_as_plain!($x:ty, $j = (Option<i32>) => <$x as Default>::default().unwrap_or($j));
    same_as_plain!($x:ty, $j = ([u8; 3]) => std::mem::size_of::<$x>() + $j);
    same_as_plain!($x:ty, $j = (fn(u8) -> u8) => { let f: $x = |v| v + 1; f($j) });
}

#[test]
fn patterns() {
    same_as_plain!($x:pat, $j = (1 | 3) => match 3 { $x => $j, _ => 0 });
    same_as_plain!($x:pat, $j = (1..=5) => match 3 { 0 | $x => $j, _ => 0 });
    same_as_plain!($x:pat, $j = (Some(1..=5) | None) => match Some(3) { $x => $j, _ => 0 });
    same_as_plain!($x:pat, $j = ((_, 2) | (2, _)) => match (1, 2) { $x => $j, _ => 0 });
    same_as_plain!($x:pat, $j = (&[_, ..]) => { let $x = &[1, 2][..] else { return }; $j });
    same_as_plain!($x:pat_param, $j = (ref _v) => { let f = |$x: i32| $j; f(4) });
}

#[test]
fn paths_and_literals() {
    same_as_plain!($x:path, $j = (i32::MAX) => $x / $j);
    same_as_plain!($x:path, $j = (Vec::<u8>::new) => $x().len() + $j);
    same_as_plain!($x:path, $j = (i32::abs) => $x(-3) * $j);
    same_as_plain!($x:literal, $j = (-2i32) => $x.pow($j));
    same_as_plain!($x:literal, $j = (-3) => -$x * $j);
    same_as_plain!($x:literal, $j = (-1) => $x + $j);
    same_as_plain!($x:literal, $j = (-1) => $j - $x);
}

#[test]
fn statements_items_blocks_and_attributes() {
    same_as_plain!($x:stmt, $j = (1 + 2) => ($j, { $x }));
    same_as_plain!($x:item, $j = (fn three() -> i32 { 1 + 2 }) => { $x three() * $j });
    same_as_plain!($x:block, $j = ({ 1 + 2 }) => $x * $j);
    same_as_plain!($x:expr, $j = (concat!("a", "b")) => {
        #[doc = $x]
        fn documented() -> usize { $j }
        documented()
    });
    same_as_plain!($x:tt, $j = ((1 + 2)) => $x * $j);
}

/// The README's getter pattern: the join stands after the fragment's `.`.
#[test]
fn a_method_joined_after_an_expression() {
    trait Scaled {
        fn get_x(&self) -> i32;
    }
    impl Scaled for i32 {
        fn get_x(&self) -> i32 {
            *self * 10
        }
    }
    macro_rules! get {
        ($value:expr, $field:ident) => {
            zindle::expr!($value.[< get_ $field >]())
        };
    }
    assert_eq!(get!(1 + 2, x), 30);
    assert_eq!(get!(-2, x), -20);
}
