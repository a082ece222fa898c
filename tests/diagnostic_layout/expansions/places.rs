// The call on the same line as the error, on the line after the next, and over several
// lines.
use zindle::zindle;

macro_rules! one { ($n:ident) => { zindle! { fn [< $n:kebab >]() {} } }; } one!(x);

macro_rules! close {
    ($n:ident) => { zindle! { fn [< $n:kebab >]() {} } };
}
close!(y);

macro_rules! multi {
    ($name:ident) => {
        zindle! {
            fn [< get_ $name:kebab >]() {}
        }
    };
}

multi! {
    value
}
