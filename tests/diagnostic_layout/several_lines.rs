// Spans over several lines, cut to the default width of 140 columns.
const O: [u32; 50] = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49]; compile_error!("starts far right" /* 
alpha beta gamma delta epsilon zeta eta theta iota
 */);
compile_error!("ends far right" /* 
alpha beta gamma delta epsilon
alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau upsilon phi chi psi omega alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omi */);
    compile_error!("from the start of an indented line" /* 
    alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau upsilon phi chi psi omega alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau upsilon phi chi psi omega alpha beta gamma delta epsilon zeta eta theta iota k

    {
    // a comment

    /// a doc comment
alpha beta gamma del

    )
    */);
                                        compile_error!("deeply indented" /* 
                                            alpha beta gamma delta epsilon
                                            alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau upsilon phi chi psi omega alpha beta gamma delta epsilon zeta 
                                         */);
compile_error!("blank lines at the ends of the runs" /* 
alpha beta gamma del

(
}
alpha beta
alpha beta
   
 */);
