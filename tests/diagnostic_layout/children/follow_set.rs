// A label, a `= note:` line, and a warning.
macro_rules! m {
    ($e:expr $t:tt) => {};
}
