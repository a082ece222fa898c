// Reached through the crate's path, without any import.
zindle::item!(struct [< Via Path >];);
::zindle::zindle![struct [< Global Path >];];

// Not zindle's: a bare name that is not imported, and paths into other modules.
item!(struct [< Not Imported >];);
other::zindle::item!(struct [< Other Module >];);
crate::zindle::expr!([< A b >]);

fn f() -> u8 {
    ::zindle::expr! { [< 1 u8 >] }
}
