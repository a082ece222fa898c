// The spans the compiler sees after the macro (`probe::spans!` writes `token@line:column`,
// and for a group whether its delimiters keep spans of their own or all carry the group's
// whole span).
use zindle::zindle;

const UNCHANGED: &str = zindle! { probe::spans! { (a [b]) } };
const BESIDE_A_JOIN: &str = zindle! { probe::spans! { (a [b]) [< c d >] } };
const AROUND_A_JOIN: &str = zindle! { probe::spans! { (a [b [< c d >]]) } };

fn main() {
    let cases = [
        (UNCHANGED, "(@6:51=own a@6:52 [@6:54=own b@6:55 ] )"),
        // A group with nothing changed inside comes back as it was, even when its
        // neighbours change.
        (
            BESIDE_A_JOIN,
            "(@7:55=own a@7:56 [@7:58=own b@7:59 ] ) cd@7:63",
        ),
        // A group with a change inside is rebuilt: its delimiters take its whole span.
        // Tokens that did not change keep theirs.
        (
            AROUND_A_JOIN,
            "(@8:55=whole a@8:56 [@8:58=whole b@8:59 cd@8:61 ] )",
        ),
    ];
    for (actual, expected) in cases {
        assert_eq!(actual, expected);
    }
}
