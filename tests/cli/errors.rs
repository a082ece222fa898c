use zindle::{item, expr};

// Each failing invocation reports its first error and becomes the `compile_error!` the
// compiler is given for it; the others still expand.
item! { fn [< get_ name :kebab >]() {} }
item! { fn [< fine >]() {} }
const A: &str = expr!([< "a" env!("ZINDLE_CLI_TEST_UNSET") >]);

fn spans_over_lines() {
    expr!([< x env!("X") (
        1, 2
    ) >]);
    expr!([< x
        env!("X") (
            1,
            2,
            3,
            4,
            5,
        ) >]);
}

// Inside a `macro_rules!` call's expansion, the failing invocation alone is replaced.
macro_rules! pair {
    ($a:ident, $b:ident) => {
        item! { fn [< get_ $a >]() {} }
        item! { fn [< get_ $b :kebab >]() {} }
    };
}
pair!(a, b);
