//! A crate documented through zindle; `tests/rustdoc.rs` reads what rustdoc makes of it.

use zindle::zindle;

// `$unit` (an expression) and `$ty` reach the attributes as string-like tokens wrapped in
// invisible groups; `$what` is a literal and `$name` an identifier.
macro_rules! reader {
    ($name:ident, $what:literal, $unit:expr, $ty:ty) => {
        zindle! {
            #[doc = "Reads the " $what " in " $unit ", as " $ty "."]
            #[doc = "Calibration file: " r"C:\gauges\" $name:upper ".cal"]
            pub fn [< read_ $name >]() -> $ty {
                0.0
            }

            #[deprecated(note = "use " [< read_ $name >] " instead")]
            pub fn $name() -> $ty {
                0.0
            }
        }
    };
}

reader!(pressure, "air pressure", "hPa", f32);

macro_rules! module {
    ($name:ident, $what:literal) => {
        zindle! {
            pub mod $name {
                #![doc = "Gauges for " $what ", in module " $name "."]
            }
        }
    };
}

module!(weather, "the weather");

zindle! {
    #[cfg_attr(all(), doc = "Chosen by " "cfg_attr.")]
    pub struct Chosen;
}
