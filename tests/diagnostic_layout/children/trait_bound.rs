// A message over two lines with a code and a label, `= help:` and `= note:` lines (the
// note over two lines), then a help and a note with places of their own, on lines whose
// numbers take two digits: the gutter is as wide for the whole diagnostic.
pub fn f(_: S<u8>) {}



pub struct S<X: T>(pub X);

#[diagnostic::on_unimplemented(message = "first\nsecond", label = "not T", note = "n1\nn2")]
pub trait T {}
