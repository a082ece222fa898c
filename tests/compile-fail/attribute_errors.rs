// Errors raised while joining attribute values, each at its span.
use zindle::zindle;

zindle! {
    #[doc = "a" : "b"]
    fn colon_before_string() {}
}

zindle! {
    #[doc = "Returns " name:kebab]
    fn bad_modifier() {}
}

zindle! {
    #[cfg_attr(all(), deprecated(note = "use " new:Upper))]
    fn nested_bad_modifier() {}
}

zindle! {
    #[doc = "a"suffix " b"]
    fn suffixed_piece() {}
}

// Upper-casing the escape `\n` leaves `\N`, which no string literal may hold.
zindle! {
    #[doc = "line\n":upper "next"]
    fn escape_upper_cased() {}
}

fn main() {}
