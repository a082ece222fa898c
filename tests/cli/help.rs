// Each of zindle's errors with the lines that say how to fix it.
use zindle::item;

item! { fn [< get_ name:Upper >]() {} }
item! { fn [< get_ name:uppper >]() {} }
item! { fn [< get - name >]() {} }
item! { fn [< get_ "x@y" >]() {} }
item! { fn [< "é" "→" >]() {} }
item! { fn [< "" >]() {} }
item! { fn [< get env!("ZINDLE_CLI_TEST_UNSET") >]() {} }
item! { fn [< get env!["X"] >]() {} }
item! { struct S<[< 'a 'b >]>(&'a ()); }
item! { fn [< :upper x >]() {} }
item! { fn [< x : >]() {} }
item! { fn [< get_ (x) >]() {} }
item! { fn [< get_ b'x' >]() {} }
item! { fn [< get_ 1.5 >]() {} }
item! { fn [< get_ "a.b" >]() {} }
item! { fn [< get_ "\n" >]() {} }
item! { const C: u8 = [< 1 "x y" >]; }
item! { #[doc = "a" "b"x] fn f() {} }
item! { #[doc = "a" c"\xff"] fn g() {} }
macro_rules! borrowed { ($l:lifetime) => { zindle::item! { struct B<[< $l "@" >]>; } } }
borrowed!('a);
