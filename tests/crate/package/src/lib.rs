//! The library: modules in every form the compiler follows.
use zindle::zindle;

// Defined before the modules, so in scope in their files.
macro_rules! named_const {
    ($name:ident = $value:expr) => {
        zindle! { pub const [< $name:upper _ env!("UNIT") >]: u32 = $value; }
    };
}

pub mod shapes;
#[path = "extra/odd_name.rs"]
pub mod renamed;

zindle! {
    /// Named after the package.
    pub fn [< env!("CARGO_PKG_NAME") _version >]() -> &'static str {
        env!("CARGO_PKG_VERSION")
    }
}

pub mod inline {
    zindle::item! { pub fn [< env!("SHAPE_PREFIX") _count >]() -> usize { 2 } }
}
