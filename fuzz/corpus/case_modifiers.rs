const [< MAX_ Value:upper >]: usize = 8;
fn [< FooBar:snake >]() {}
struct [< foo_bar:camel >];
static [< FooBar:snake:upper >]: &str = "x";
fn [< Straße:upper _ ÉTÉ:lower >]() {}
