// Written by bench/build_time/source_costs.sh --write (g++ 12.2.0, -O1); run
// it again when sources are added or change much. What each source adds to a unit that
// already reads the headers every unit reads, in millions of compiler instructions.
pub const MEASURED: &[(&str, u32)] = &[
    ("hosts/native/lexer/scanner.cpp", 2492),
    ("hosts/native/lexer/quoted_literals.cpp", 2250),
    ("src/lib/expand.cpp", 2022),
    ("src/lib/fragment_grouping.cpp", 1835),
    ("src/lib/join_group.cpp", 1790),
    ("src/attr/doc_string.cpp", 1723),
    ("src/segment/parse.cpp", 1305),
    ("src/segment/zindle.cpp", 975),
    ("hosts/rustc/flat_stream.cpp", 959),
    ("hosts/rustc/instructions.cpp", 896),
    ("hosts/rustc/entry_points.cpp", 873),
    ("text/unicode/unicode.cpp", 752),
    ("src/attr/attr.cpp", 733),
    ("host/tokens.cpp", 721),
    ("hosts/rustc/rustc_host.cpp", 627),
    ("src/support/deep_stack.cpp", 535),
    ("text/unicode/tables.cpp", 476),
    ("src/error/error.cpp", 464),
    ("text/escape.cpp", 307),
    ("text/unicode/utf8.cpp", 184),
    ("text/quoted.cpp", 115),
];
