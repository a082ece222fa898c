// `gen` is an identifier until 2024 reserves it.
//@ edition: 2015 2018 2021
#[macro_use]
extern crate zindle;

zindle! {
    fn [< ge n >]() -> u32 { 1 }
    fn [< ge n _count >]() -> u32 { 2 }
}

fn main() {
    zindle! {
        let [< ge n >] = [< ge n >]() + gen_count();
    }
    assert_eq!(gen, 3);
}
