macro_rules! make {
    ($name:ident) => {
        zindle::item! {
            pub struct [< Widget Builder >] { inner: [< Widget >] }
        }
    };
}
fn main() { let x = { [ ( [< a b >] ) ] }; if let Some(y) = x { loop { break 'outer; } } }
