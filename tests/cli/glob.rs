#[macro_use]
extern crate zindle as renamed;

use zindle::*;

item!(struct [< Glob Item >];);
const ONE: u8 = expr!([< 1 u8 >]);
renamed::zindle!(struct [< Extern Crate >];);
