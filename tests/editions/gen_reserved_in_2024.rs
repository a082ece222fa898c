// 2024 reserves `gen`: joined, it cannot name an item or a binding, nor stand as an
// expression, as the compiler's parser says, and `const gen` reads as a function to come.
//@ edition: 2024
use zindle::zindle;

zindle! { fn [< ge n >]() {} }
zindle! { enum [< g en >] {} }
zindle! { const [< ge n >]: u32 = 1; }
pub struct S;
zindle! { impl S { pub fn [< ge n >]() {} } }

pub fn binding() {
    zindle! { let [< ge n >] = 1; }
}

pub fn value() -> u32 {
    zindle!([< ge n >])
}

// A word in another macro's input is no name yet.
pub fn spelled() -> &'static str {
    zindle! { stringify!([< ge n >]) }
}
