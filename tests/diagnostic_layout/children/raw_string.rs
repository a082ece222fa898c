r#"a raw string that starts the file and never ends: the compiler gives no place
