// `$p::NAME` and `$t::NAME` only compile once the fragment's group is gone.
use zindle::zindle;

struct Meters;
impl Meters {
    const UNIT: &'static str = "m";
}

mod units {
    pub struct Feet;
    impl Feet {
        pub const UNIT: &'static str = "ft";
    }
}

macro_rules! unit_of {
    ($p:path) => {
        zindle! { $p::UNIT }
    };
}

macro_rules! max_of {
    ($t:ty) => {
        zindle! { $t::MAX }
    };
}

fn main() {
    assert_eq!(unit_of!(Meters), "m");
    assert_eq!(unit_of!(units::Feet), "ft");
    assert_eq!(unit_of!(crate::units::Feet), "ft");
    assert_eq!(max_of!(u8), 255);
}
