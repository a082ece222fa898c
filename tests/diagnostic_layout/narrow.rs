//@ diagnostic-width: 40
// Long lines at 40 columns, with a gutter of two digits.






const E: [u32; 30] = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29]; compile_error!("at the end");
compile_error!("at the start"); const F: [u32; 30] = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29];
const G: [u32; 20] = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19]; compile_error!("in the middle"); const H: [u32; 20] = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19];
                              compile_error!("indented");
/* é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø */ compile_error!("after multi-byte characters"); /* ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø */
compile_error!("a span longer than the width" /* alpha beta */);
