// Two calls deep: the outermost call is marked, the note names both macros.
use zindle::zindle;

macro_rules! inner {
    ($name:ident) => {
        zindle! {
            fn [< get_ $name:kebab >]() {}
        }
    };
}

macro_rules! outer {
    ($name:ident) => {
        inner!($name);
    };
}

macro_rules! passes_on {
    ($($body:tt)*) => {
        $($body)*
    };
}

outer!(value);
passes_on! { inner!(other); }
