//! The macros used in real code: what the compiler makes of their output.

use zindle::{expr, item, zindle};

// A name made by `macro_rules!` and a caller's name that reads the same stay apart, because
// the tokens go back with the spans (and so the hygiene) they came with.
macro_rules! shadow_inside {
    ($e:expr) => {{
        zindle! {
            let x = 1;
            let _ = x;
            $e
        }
    }};
}

#[test]
fn caller_names_keep_their_hygiene() {
    let x = 2;
    assert_eq!(shadow_inside!(x), 2);
    assert_eq!(shadow_inside!(x * 10), 20);
}

// An expression fragment stays one operand: its invisible group is kept.
macro_rules! double {
    ($e:expr) => {
        zindle! { $e * 2 }
    };
}

// A negative literal is two tokens, so not a simple group: it stays one operand too.
macro_rules! abs_of {
    ($l:literal) => {
        zindle! { $l.abs() }
    };
}

#[test]
fn fragments_that_are_not_simple_keep_their_grouping() {
    assert_eq!(double!(1 + 1), 4);
    assert_eq!(double!(if true { 3 } else { 0 }), 6);
    assert_eq!(abs_of!(-5i32), 5);
}

macro_rules! accessors {
    ($($field:ident: $ty:ty = $value:expr),* $(,)?) => {
        zindle! {
            struct Settings { $($field: $ty),* }
            impl Settings {
                fn new() -> Self { Settings { $($field: $value),* } }
                $(fn [< get_ $field >](&self) -> &$ty { &self.$field })*
                $(fn [< set_ $field >](&mut self, value: $ty) { self.$field = value; })*
            }
        }
    };
}

accessors!(name: String = "zindle".to_string(), retries: u32 = 3);

#[test]
fn joined_identifiers_name_items() {
    let mut settings = Settings::new();
    assert_eq!(settings.get_name(), "zindle");
    settings.set_name("other".to_string());
    settings.set_retries(5);
    assert_eq!(settings.get_name(), "other");
    assert_eq!(*settings.get_retries(), 5);
}

macro_rules! pick_first {
    ($lt:lifetime) => {
        zindle! {
            fn first<$lt>(items: &$lt [&$lt str]) -> &$lt str { items[0] }
        }
    };
}

pick_first!('list);

#[test]
fn lifetimes_pass_through() {
    assert_eq!(first(&["a", "b"]), "a");
}

struct Meters;
impl Meters {
    const UNIT: &'static str = "m";
}

macro_rules! unit_of {
    ($t:ty) => {
        zindle! { <$t>::UNIT }
    };
}

#[test]
fn type_fragments_work_in_qualified_paths() {
    assert_eq!(unit_of!(Meters), "m");
}

item! {
    const FROM_ITEM: &str = "item";
}

#[test]
fn the_three_macros_are_one() {
    assert_eq!(FROM_ITEM, "item");
    assert_eq!(expr!(1 + 2), 3);
    assert_eq!(zindle!("same"), expr!("same"));
    zindle! { let [< joined_ local >] = 7; }
    assert_eq!(expr!([< joined_ local >]), 7);
}

#[test]
fn tokens_without_joins_pass_through_unchanged() {
    // Every kind of token, nested groups and odd spacing, printed the same way with and
    // without the macro around them.
    assert_eq!(
        zindle! { stringify!(a+b, -1.5e3, 'c', "s\n", r"raw", b'x', r#type, 'life, ::std::mem, #[attr] ( [ { } ] )) },
        stringify!(a+b, -1.5e3, 'c', "s\n", r"raw", b'x', r#type, 'life, ::std::mem, #[attr] ( [ { } ] ))
    );
    assert_eq!(zindle! { stringify!() }, "");
}
