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

// A later definition shadows an earlier one.
macro_rules! twice { ($e:expr) => { $e * 2 }; }
const A: u32 = twice!(1 + 1);
macro_rules! twice { ($e:expr) => { $e + $e }; }
const B: u32 = twice!(#);

#[macro_u.e]
mod inner {
    macro_rule local!();
    println!("{} {} {} {} {} {}", A, B, C, D, one(), s);
}
