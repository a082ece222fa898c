// The same, with the tokens passed on by `macro_rules!` first.
macro_rules! wrapped {
    ($($body:tt)*) => { zindle::zindle! { $($body)* } };
}

wrapped! {
    pub fn count() -> u32 {
        let total: u32 = "many";
        total
    }
}
