// Calls that no rule matches, inside expansions and out: the macro's head marked "when
// calling this macro", the matcher position tried in a note of its own.
macro_rules! inner {
    ($a:ident) => {};
}

macro_rules! outer {
    ($b:tt) => {
        inner!($b);
    };
}

macro_rules! fixed {
    () => {
        inner!(1);
    };
}

macro_rules! pair {
    ($a:ident, $b:ident) => {};
}

outer!(1);
fixed!();
inner!(a b);
pair!();
