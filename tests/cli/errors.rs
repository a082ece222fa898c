use zindle::{item, expr};

// Each failing invocation reports its first error; the file prints nothing.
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
