let a = [< 1 u8 >];
let b = [< "data-store" >];
let c = [< '\u{41}' bc >];
let d = [< r#loop _x >];
fn f<'a>(x: & [< 'a b >] str) {}
let e = [< 0x1F _u32 >];
