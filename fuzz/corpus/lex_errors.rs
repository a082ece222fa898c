let s = "unterminated
fn f( { ]
