// A byte order mark and CR LF line ends are kept.
use zindle::item;

item! {
    struct [< A b >];
    struct C;
}
