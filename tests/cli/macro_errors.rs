macro_rules! pair { ($a:ident, $b:ident) => {}; }
pair!(a b);
pair!(a,);
macro_rules! bad { ($e:expr $f:ident) => {}; }
