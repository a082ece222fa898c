// Every message of the piece parser, each at its span.
use zindle::zindle;

zindle! { fn [< a (b) >]() {} }
zindle! { fn [< a - b >]() {} }
zindle! { fn [< a : "b" >]() {} }
zindle! { fn [< a : >]() {} }
zindle! { fn [< env! >]() {} }
zindle! { fn [< env!["A"] >]() {} }
zindle! { fn [< env!() >]() {} }
zindle! { fn [< env!(X) >]() {} }
zindle! { fn [< env!(r"X") >]() {} }
zindle! { fn [< env!("X",) >]() {} }

macro_rules! wrap {
    ($($t:tt)*) => { zindle! { fn [< a $($t)* >]() {} } };
}
wrap!(#);

fn main() {}
