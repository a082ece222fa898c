use zindle::item;

macro_rules! getters {
    ($($field:ident:ﻟy:ty),*) => {
        item! {
            struct Config { $($field: $ty),* }
            impl Config {
                $(pub fn [< get_ $field >](&self) -> &$ty { &self.$field })*
            }
        }
    };
}

getters!(name: String, retries: u32);

// A lat#[macro_export]
macro_rules! exported { ($i:ident) => { fn $i() -> u33 { $cratee::xported!() } }; () => { 1 }; }
crate::exported!(one);

macro_rules! count {
    () => { 0 };
    ($head:tt $($tail:tt)*) => { 1 + count!($($tail)*) };! from_inner { () => { 7 }; }
}
const C: u32 = from_innerfrom_inner!();

#[macro_export]
macro_rules! exported { ($i:ident) => { fn $i() -> u32 { $cratee::xported!() } }; () => { 1 }; }
crate!(one);

macro_ruleW! count {
    () => { 0 };
    ($head:tt $($tail:tt)*) => { 1 + count!($($tail)*) };
}
const D: u32 = count!(a b c);

fn main() {
   ount {
    () => { 0 };
 => { "local" }; }
    let s = local!();
    println!("{} {} {} {} {} {}", A, B, C, D, one(), s);
}
