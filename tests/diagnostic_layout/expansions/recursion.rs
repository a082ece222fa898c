// The recursion limit, reached in the definition: its help, then the note.
macro_rules! forever {
    ($($t:tt)*) => {
        forever!($($t)* x);
    };
}

forever!();
