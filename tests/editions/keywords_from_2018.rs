// From 2018 on, a join group that spells a keyword gives the keyword, in the caller's
// edition; raw-identifier pieces give plain names that hold the keywords.
//@ edition: 2018 2021 2024
#[macro_use]
extern crate zindle;

use std::fmt::Debug;
use std::future::Future;

zindle! {
    [< as ync >] fn later() -> u32 { 1 }
    fn [< r#async _ r#try >]() -> u32 { 2 }
    fn [< r#dyn _ r#gen >]() -> u32 { 4 }
}

fn r#try() -> u32 {
    8
}

fn is_future<F: Future<Output = u32>>(_: F) {}

macro_rules! named {
    ($word:ident) => {
        item! { fn [< $word _word >]() -> &'static str { stringify!($word) } }
    };
}

named!(r#async);
named!(r#gen);

fn main() {
    is_future(later());
    is_future(zindle!([< as ync >] { 1 }));
    let shown: &zindle!([< d yn >] Debug) = &1;
    assert_eq!(format!("{:?}", shown), "1");
    assert_eq!(async_try() + dyn_gen() + r#try(), 14);
    assert_eq!((async_word(), gen_word()), ("r#async", "r#gen"));
}
