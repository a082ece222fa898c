//! The library: modules in every form the compiler follows.
use zindle::zindle;

// Defined before the modules, so in scope in their files; its body names zindle by path,
// which the modules resolve where the macro is called.
macro_rules! named_const {
    ($name:ident = $value:expr) => {
        ::zindle::zindle! { pub const [< $name:upper _ env!("UNIT"):upper >]: u32 = $value; }
    };
}

#[path = "extra/odd_name.rs"]
pub mod renamed;
pub mod shapes;

zindle! {
    /// Named after the package.
    pub fn [< env!("CARGO_PKG_NAME") _version >]() -> &'static str {
        env!("CARGO_PKG_VERSION")
    }
}

pub mod inline {
    zindle::item! { pub fn [< env!("SHAPE_PREFIX") _count >]() -> usize { 2 } }
}
