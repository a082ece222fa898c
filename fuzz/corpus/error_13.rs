#[doc = "a" [< b >]] fn g() {}
