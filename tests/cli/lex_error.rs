use zindle::item;

item! { fn [< a b >]() {} }

fn main() {
    let unclosed = (1, 2;
}
