let r = r#"raw "string""#; let b = b"bytes\x80"; let c = c"cstr\u{e9}";
let br = br##"x"#y"##; let ch = '\''; let by = b'\xff'; let u = '🙂';
let n = 1_000u64 + 0b1010 + 0o777 + 0xFF_u8 as u64; let f = 1.5E-3f32 + 2. + 1e10;
let t = tup.0.1; let range = 1..=2; let x = a::<B>::c; let lt: &'static str = "";
let raw = r#fn + r#match; 'label: loop {} /* nested /* block */ comment */
x <<= 1; y >>= 2; z ..= w; a && b || !c; p -> q => r; #[attr] #![inner]
