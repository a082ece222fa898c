use zindle::{zindle, item};

// The outer invocation expands first, its whole input included; the inner invocations
// then see the joined tokens.
zindle! {
    item! {
        struct [< Foo Bar >];
    }
    fn [< make_ foo >]() -> u8 {
        zindle::expr!([< 1 u8 >]) + zindle::expr!(2u8)
    }
}

// An expansion may hold further invocations, which are expanded in turn.
zindle! {
    [< ite m >]!(struct [< Made By Join >];);
}
