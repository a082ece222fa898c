macro_rules! pair { ($a:ident, $b:ident) => { zindle::item! { fn [< $a _ $b >]() {} } }; }
pair!(a b);
pair!(a,);
macro_rules! bad { ($e:expr $f:ident) => {}; }
