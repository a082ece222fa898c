//! Join groups in real code: every position, pieces from `macro_rules!` fragments, literals,
//! lifetimes, raw identifiers, modifiers and environment look-ups.

#![allow(non_snake_case, non_upper_case_globals, clippy::disallowed_names)]

use zindle::{expr, item, zindle};

// Item position: functions, consts, structs and impls named by join groups.
zindle! {
    fn [< get_ answer >]() -> u32 { 42 }
    const [< MAX _ LEN >]: usize = 8;
    struct [< Point 3 d >] { x: i32 }
    impl [< Point 3 d >] {
        fn [< with_ x >](x: i32) -> Self { Self { x } }
    }
}

macro_rules! accessors {
    ($name:ident { $($field:ident : $ty:ty),* }) => {
        struct $name { $($field: $ty),* }
        item! {
            impl $name {
                $(
                    fn [< get_ $field >](&self) -> &$ty { &self.$field }
                    fn [< set_ $field >](&mut self, value: $ty) { self.$field = value; }
                )*
            }
        }
    };
}

accessors!(Config {
    name: String,
    retries: u32
});

#[test]
fn items_named_by_join_groups() {
    assert_eq!(get_answer(), 42);
    assert_eq!(MAX_LEN, 8);
    assert_eq!(Point3d::with_x(5).x, 5);
    let mut config = Config {
        name: "a".into(),
        retries: 1,
    };
    config.set_retries(3);
    config.set_name("b".into());
    assert_eq!(*config.get_retries(), 3);
    assert_eq!(config.get_name(), "b");
}

#[test]
fn expression_type_and_pattern_positions() {
    let value_1 = 7;
    assert_eq!(expr!([< value_ 1 >]), 7);
    let typed: zindle!([< u 32 >]) = 3;
    assert_eq!(typed, 3u32);
    zindle! {
        let matched = match Some(2) {
            Some([< the_ value >]) => the_value * 10,
            None => 0,
        };
    }
    assert_eq!(matched, 20);
}

macro_rules! from_fragments {
    ($i:ident, $l:lifetime, $v:literal, $e:expr) => {
        zindle! {
            fn [< $i _ $v >]<$l>(text: &$l str) -> &$l str { text }
            const [< $i:upper _ VALUE >]: i32 = $e;
            #[allow(clippy::needless_lifetimes)] // written out to be joined
            fn [< $i _lifetime >]<[< $l x >]>(text: &[< $l x >] str) -> &[< $l x >] str { text }
        }
    };
}

from_fragments!(echo, 'a, 2, 40 + 2);

#[test]
fn pieces_from_macro_rules_fragments() {
    assert_eq!(echo_2("hi"), "hi");
    assert_eq!(ECHO_VALUE, 42);
    assert_eq!(echo_lifetime("x"), "x");
}

#[test]
fn literal_pieces() {
    zindle! {
        let [< '\u{41}' bc >] = 1;           // a `\u{...}` character
        let [< x '\u{E9}' >] = 2;
        let [< "data-store" >] = 3;          // `-` becomes `_`
        let [< r"raw" _name >] = 4;
        let [< v 1u8 _ 0xff _ 1_000 >] = 5;  // integers pass as written
        let literal = [< 1 u 8 >];
    }
    assert_eq!(Abc, 1);
    assert_eq!(xé, 2);
    assert_eq!(data_store, 3);
    assert_eq!(raw_name, 4);
    assert_eq!(v1u8_0xff_1_000, 5);
    let _: u8 = literal;
    assert_eq!(literal, 1);
}

#[test]
fn lifetimes_raw_identifiers_and_keywords() {
    let type_1 = 1;
    zindle! {
        #[allow(clippy::needless_lifetimes)] // written out to be joined
        fn pick<[< 'long >], [< 'sh ort >]>(a: &'long str, _b: &'short str) -> &'long str { a }
        let [< r#loop _count >] = 3;
        let r#type = [< r#type _ 1 >];
    }
    assert_eq!(pick("a", "b"), "a");
    assert_eq!(loop_count, 3);
    assert_eq!(r#type, 1);
}

#[test]
fn chained_modifiers() {
    zindle! {
        let [< get_ Value:lower _ref >] = 1;
        let [< FooBar:snake:upper >] = 2;
        let [< foo_bar:camel >] = 3;
        let [< IOError:snake >] = 4;
        let [< Straße:upper >] = 5;
    }
    assert_eq!(get_value_ref, 1);
    assert_eq!(FOO_BAR, 2);
    assert_eq!(FooBar, 3);
    assert_eq!(i_o_error, 4);
    assert_eq!(STRASSE, 5);
}

#[test]
fn environment_look_ups() {
    // Read from the compiler's environment: cargo sets `CARGO_PKG_NAME`, and the repository's
    // `.cargo/config.toml` sets the `ZINDLE_TEST_*` variables.
    zindle! {
        let [< env!("CARGO_PKG_NAME") _crate >] = 1;
        let [< env!("CARGO_PKG_NAME"):upper >] = 2;
        let [< env!("ZINDLE_TEST_DASHED") >] = 3;          // `-` becomes `_`
        let [< env!("ZINDLE_TEST_DASHED"):camel >] = 4;
        let [< x env!("ZINDLE_TEST_EMPTY") y >] = 5;
    }
    assert_eq!(zindle_crate, 1);
    assert_eq!(ZINDLE, 2);
    assert_eq!(data_store, 3);
    assert_eq!(DataStore, 4);
    assert_eq!(xy, 5);
}
