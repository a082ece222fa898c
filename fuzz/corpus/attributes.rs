#[doc = "Returns the " name " field."]
fn name() {}
#[deprecated(note = "use " new_name " instead")]
fn old_name() {}
#[cfg_attr(all(), doc = "a" "b")]
struct S;
#![doc = "inner " 1 " " 'c' " " true]
/// A doc comment stays as it is.
/** and a block one */
fn doc() {}
