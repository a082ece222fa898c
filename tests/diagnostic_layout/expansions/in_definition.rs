// Errors zindle raises inside `macro_rules!` expansions: the place in the definition or
// in the call, the call marked "in this macro invocation", the note naming the macro.
use zindle::zindle;

macro_rules! getters {
    ($name:ident) => {
        zindle! {
            fn [< get_ $name:kebab >]() {}
        }
    };
}

macro_rules! make {
    ($a:literal) => {
        zindle! {
            fn [< $a x >]() {}
        }
    };
}

macro_rules! named {
    () => {
        zindle! {
            const [< env!("ZINDLE_SURELY_UNSET") _X >]: u32 = 1;
        }
    };
}

macro_rules! piece {
    ($v:literal) => {
        zindle! {
            fn [< a $v >]() {}
        }
    };
}

getters!(value);
make!("a b");
named!();
piece!(1.5);
