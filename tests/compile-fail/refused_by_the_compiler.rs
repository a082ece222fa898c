// Texts the compiler refuses end as ordinary errors at the join group, whether the
// compiler's constructor panics (identifiers) or would report the text itself (literals
// such as `0x`, which it lexes with a diagnostic of its own).
//@ env: ZINDLE_CASE_SPACED=two words
//@ env: ZINDLE_CASE_X=x
//@ env: ZINDLE_CASE_RAW=r#type
//@ env: ZINDLE_CASE_RAW_LIFETIME='r#a
use zindle::zindle;

zindle! {
    pub fn [< make_ env!("ZINDLE_CASE_SPACED") >]() {}
}

zindle! {
    pub const COUNT: u32 = [< 1 env!("ZINDLE_CASE_SPACED") >];
}

zindle! {
    pub const HEX: u32 = [< 0 env!("ZINDLE_CASE_X") >];
}

// `Ident::new` refuses the "r#" of a raw identifier, so a variable cannot make one.
zindle! {
    pub fn [< env!("ZINDLE_CASE_RAW") >]() {}
}

zindle! {
    pub struct Holder<[< env!("ZINDLE_CASE_RAW_LIFETIME") >]>(&'a ());
}
