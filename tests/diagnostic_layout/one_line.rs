// Long lines, cut around the span to the compiler's default width of 140 columns.
const A: [u32; 60] = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59]; compile_error!("at the end of a long line");
compile_error!("at the start of a long line"); const B: [u32; 60] = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59];
const C: [u32; 40] = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39]; compile_error!("in the middle of a long line"); const D: [u32; 40] = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39];
                                            compile_error!("deeply indented");
                          compile_error!("indented, but too little to lose any");
							compile_error!("indented with tabs");
/* é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø é ß ü ø */ compile_error!("after multi-byte characters"); /* ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø ü ø */
/* alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau upsilon phi chi psi omega alpha beta gamma delta eps  a‍b */ compile_error!("after control characters"); /*  */
compile_error!("after form feeds");
compile_error!("before trailing blanks");   
compile_error!("on a line just short enough"); /* alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron p */
compile_error!("on a line just too long"); /* alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho */
