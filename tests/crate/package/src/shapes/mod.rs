// A `mod.rs` directory module; its children lie beside it.
pub mod circle;

named_const!(sides = 0);
