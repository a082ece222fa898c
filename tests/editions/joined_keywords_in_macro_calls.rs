// A word joined by a join group is a keyword, when a `macro_rules!` macro matches it, as the
// caller's edition has it: `async` and `dyn` from 2018 on, `try` reserved from 2018 and
// `gen` in 2024. zindle-expand must say what the compiler says.
//@ edition: 2015 2018 2021 2024
#[macro_use]
extern crate zindle;

macro_rules! nothing {
    () => { zindle! {} };
}

zindle! { nothing!([< as ync >]); }
zindle! { nothing!([< d yn >]); }
zindle! { nothing!([< tr y >]); }
zindle! { nothing!([< ge n >]); }
zindle! { nothing!([< r#async >]); }
