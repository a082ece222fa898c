// Fragments handed on from macro to macro, and doc comments in calls and rules.
macro_rules! inner {
    ($l:lifetime) => { fn f<$l>() {} };
    (const $b:block) => { const C: u8 = $b; };
    (type $t:ty) => { type T = $t; };
    ($i:item) => { $i };
}
macro_rules! outer {
    ($x:lifetime, $i:item, $b:block, $t:ty, $(#[$m:meta])* $v:vis) => {
        inner!($x); inner!($i); inner!(const $b); inner!(type $t);
        $(#[$m])* $v struct S;
    };
}
outer!('a, fn g() {}, { 1 }, Vec<u8>, /// doc
    /** block */ pub(crate));
macro_rules! docs { (/// skipped
    $($t:tt)*) => { /// kept
        const D: u8 = 0; }; }
docs!(/// input
    x);
