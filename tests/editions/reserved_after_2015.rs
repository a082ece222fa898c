// Joined into keywords, these cannot name functions in 2018 and later, and a reserved one
// is no expression.
//@ edition: 2018 2021 2024
use zindle::zindle;

zindle! { fn [< as ync >]() {} }
zindle! { fn [< tr y >]() {} }
zindle! { fn [< d yn >]() {} }
zindle! { fn [< aw ait >]() {} }

pub fn attempt() -> u32 {
    zindle! { let x = [< tr y >]; }
    0
}
