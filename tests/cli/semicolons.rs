use zindle::item;

// As an item, `item!(...);` owns its `;`.
item!(struct [< A b >];);
#[cfg(all())]
item![struct [< C d >];];
item! { struct [< E f >]; }

mod inner {
    zindle::item!(fn [< g h >]() {});
}

impl S {
    zindle::item!(fn [< i j >]() {});
}

// In a statement or an expression, the `;` belongs to what is around the invocation.
const K: u8 = zindle::expr!([< 1 u8 >]);

fn main() {
    item!(let [< l m >] = 1;);
    zindle::expr!(drop([< l m >]));
}
