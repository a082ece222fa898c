// Every form of import that brings the macros into scope.
use zindle::{item, expr as e};
use zindle::zindle as z;
use zindle as zz;

item!(struct [< From Braces >];);
z!(struct [< Renamed Macro >];);
zz::item!(struct [< Renamed Crate >];);

fn f() -> u8 {
    e!([< 7 u8 >])
}

// `expr` is only in scope as `e`.
const C: u8 = expr!([< 1 u8 >]);
