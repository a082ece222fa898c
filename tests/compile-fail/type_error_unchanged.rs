// A call that changes nothing hands back the tokens it received, so the compiler reports
// the error at the token itself, not at the macro call.
use zindle::zindle;

zindle! {
    pub fn count() -> u32 {
        let total: u32 = "many";
        total
    }
}
