use zindle::item;

item! { fn [< a b >]() {} }

fn main() {
    let unterminated = "text;
}
