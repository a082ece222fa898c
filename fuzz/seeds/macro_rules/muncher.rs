#![recursion_limit = "16"]
macro_rules! munch {
    (@acc [$($acc:tt)*]) => { $($acc)* };
    (@acc [$($acc:tt)*] $k:ident = $v:expr, $($rest:tt)*) => { munch!(@acc [$($acc)* let $k = $v;] $($rest)*); };
}
macro_rules! rev { ([] $($r:tt)*) => { ($($r),*) }; ([$h:tt $($t:tt)*] $($r:tt)*) => { rev!([$($t)*] $h $($r)*) }; }
macro_rules! down { () => { down!(); } }
macro_rules! m { ($($p:pat),* ; $($t:ty),* ; $v:vis $i:item $b:block $s:stmt ; $m:meta ; $l:lifetime $lit:literal $pa:path) => { $($p)* }; }
fn main() {
    munch!(@acc [] a = 1, b = 2 + 3, c = f(x),);
    let t = rev!([1 2 3]);
    m!(Some(x) | None, 1..=2 ; Vec<u8>, &'a [u8] ; pub(crate) fn f() {} { 1 } let x = 1 ; derive(Debug) ; 'a -1 a::b<c>);
    down!();
}
