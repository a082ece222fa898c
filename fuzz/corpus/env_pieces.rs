fn [< env!("PREFIX") _main >]() {}
mod [< env!("NAME"):snake >] {}
const [< env!("UNICODE"):upper >]: () = ();
fn [< x env!("EMPTY") y >]() {}
fn [< env!("KEYWORD") _x >]() {}
let d = [< env!("DASHED") >];
