// Every message of joining and of turning the joined text into a token.
use zindle::zindle;

macro_rules! two_lifetimes {
    ($a:lifetime, $b:lifetime) => { zindle! { fn f<[< $a $b >]>() {} } };
}
two_lifetimes!('a, 'b);
zindle! { fn [< :lower a >]() {} }
zindle! { fn [< a :kebab >]() {} }
zindle! { fn [< a env!("ZINDLE_SURELY_UNSET_VARIABLE") >]() {} }
zindle! { fn [< a b'x' >]() {} }
zindle! { fn [< a 1.5 >]() {} }
zindle! { const X: u8 = [< 1 " " 2 >]; }
zindle! { fn [< a "b c" >]() {} }

// An error deep inside nested groups is reported at its own tokens.
zindle! {
    mod deep { fn f() { { ( [ x, [< a :bad >] ] ) } } }
}

fn main() {}
