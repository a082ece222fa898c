// A join group reads the compiler's environment.
//@ env: ZINDLE_CASE_NOUN=widget
use zindle::zindle;

zindle! {
    fn [< make_ env!("ZINDLE_CASE_NOUN") >]() -> &'static str { "made" }
}

fn main() {
    assert_eq!(make_widget(), "made");
}
