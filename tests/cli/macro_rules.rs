use zindle::item;

macro_rules! getter {
    ($field:ident) => {
        item! {
            fn [< get_ $field >]() {}
        }
    };
    () => {
        // No metavariable here: expanded like any other invocation.
        item! { fn [< get_ none >]() {} }
    };
}

macro_rules! nested {
    () => { zindle::item!(struct S($crate::T);); };
}
