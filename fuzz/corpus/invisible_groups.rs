let v = $(my::module)::CONST;
let w = $(1) + $("lit") + $('a');
fn [< get_ $(field) >]() -> $(Vec<u8>) { $(a + b) }
impl $(crate::Thing) { const X: u8 = $(std::u8::MAX)::max(); }
