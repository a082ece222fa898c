//! Attribute values written in pieces, joined into one string literal, in real code.

use zindle::zindle;

// A name-value item inside a list, inside `cfg` and `cfg_attr`, changes what compiles.
zindle! {
    #[cfg(target_pointer_width = "6" "4")]
    const WIDTH: u32 = 64;
    #[cfg(not(target_pointer_width = "6" "4"))]
    const WIDTH: u32 = 0;

    #[cfg_attr(all(), cfg(any(target_endian = "lit" "tle", target_endian = "b" "ig")))]
    const ENDIAN_KNOWN: bool = true;
}

// A top-level name-value attribute other than `doc`: the symbol gets the joined name.
zindle! {
    #[export_name = "zindle_" "joined_" "symbol"]
    pub extern "C" fn exported() -> u32 { 7 }
}

extern "C" {
    #[link_name = "zindle_joined_symbol"]
    fn imported() -> u32;
}

macro_rules! documented {
    ($name:ident, $what:literal) => {
        zindle! {
            #[doc = "Returns the " $what " of `" $name "`."]
            #[must_use = "the " $what " is the point"]
            pub fn [< get_ $name >]() -> &'static str { stringify!($name) }
        }
    };
}

documented!(width, "size");

// Inner attributes: an unjoined `doc = "a" "b"` would not compile at all.
zindle! {
    fn with_inner() -> bool {
        #![doc = "An inner attribute" " joined."]
        #![allow(unused_variables)]
        let unused = 1;
        true
    }
}

#[test]
fn joined_values_take_effect() {
    assert_eq!(
        WIDTH,
        if cfg!(target_pointer_width = "64") {
            64
        } else {
            0
        }
    );
    const { assert!(ENDIAN_KNOWN) };
    assert_eq!(unsafe { imported() }, 7);
    assert_eq!(exported(), 7);
    assert_eq!(get_width(), "width");
    assert!(with_inner());
}
