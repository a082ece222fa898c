// In a 2015 crate the words that later editions made keywords are identifiers, joined or
// not, and raw-identifier pieces join as in any edition.
//@ edition: 2015
#[macro_use]
extern crate zindle;

zindle! {
    fn [< as ync >]() -> u32 { 1 }
    fn [< tr y >]() -> u32 { 2 }
    fn [< d yn >]() -> u32 { 4 }
    fn [< aw ait >]() -> u32 { 8 }
    fn [< r#async _ r#try >]() -> u32 { 16 }
}

macro_rules! named {
    ($word:ident) => {
        item! { fn [< $word _word >]() -> &'static str { stringify!($word) } }
    };
}

named!(async);
named!(r#try);

fn main() {
    assert_eq!(async() + try() + dyn() + await() + async_try(), 31);
    assert_eq!(expr!([< as ync >]()), 1);
    assert_eq!((async_word(), try_word()), ("async", "r#try"));
}
