#[doc = "a" b::c] fn g() {}
