use zindle::item;

macro_rules! getters {
    ($($field:ident: $ty:ty),*) => {
        item! {
            struct Config { $($field: $ty),* }
            impl Config {
                $(pub fn [< get_ $field >](&self) -> &$ty { &self.$field })*
            }
        }
    };
}

getters!(name: String, retries: u32);

// A call whose expansion reaches zindle's macros only through another macro.
macro_rules! named { ($name:ident) => { one_getter!($name); }; }
macro_rules! one_getter { ($name:ident) => { item! { fn [< get_ $name >]() {} } }; }
named!(port);

// Calls that never reach zindle's macros stay as written (`--expand-local` expands them).
// A later definition shadows an earlier one.
macro_rules! twice { ($e:expr) => { $e * 2 }; }
const A: u32 = twice!(1 + 1);
macro_rules! twice { ($e:expr) => { $e + $e }; }
const B: u32 = twice!(3);

#[macro_use]
mod inner {
    macro_rules! from_inner { () => { 7 }; }
}
const C: u32 = from_inner!();

#[macro_export]
macro_rules! exported { ($i:ident) => { fn $i() -> u32 { $crate::exported!() } }; () => { 1 }; }
crate::exported!(one);

macro_rules! count {
    () => { 0 };
    ($head:tt $($tail:tt)*) => { 1 + count!($($tail)*) };
}
const D: u32 = count!(a b c);

fn main() {
    macro_rules! local { () => { "local" }; }
    let s = local!();
    println!("{} {} {} {} {} {}", A, B, C, D, one(), s);
}
