use zindle::item;

item! { pub struct [< Renamed Module >]; }
