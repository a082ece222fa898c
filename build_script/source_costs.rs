// Written by bench/build_time/source_costs.sh --write (g++ 12.2.0, -O1); run
// it again when sources are added or change much. What each source adds to a unit that
// already reads the headers every unit reads, in millions of compiler instructions.
pub const MEASURED: &[(&str, u32)] = &[
    ("hosts/native/lexer/scanner.cpp", 2473),
    ("hosts/native/lexer/quoted_literals.cpp", 2200),
    ("src/lib/expand.cpp", 2027),
    ("src/lib/fragment_grouping.cpp", 1762),
    ("src/lib/join_group.cpp", 1362),
    ("src/segment/parse.cpp", 1306),
    ("src/attr/doc_string.cpp", 1203),
    ("src/segment/zindle.cpp", 1157),
    ("hosts/rustc/flat_stream.cpp", 938),
    ("hosts/rustc/instructions.cpp", 876),
    ("hosts/rustc/entry_points.cpp", 875),
    ("text/unicode/unicode.cpp", 809),
    ("host/tokens.cpp", 732),
    ("src/attr/attr.cpp", 732),
    ("hosts/rustc/rustc_host.cpp", 608),
    ("text/unicode/tables.cpp", 561),
    ("src/error/error.cpp", 466),
    ("text/escape.cpp", 309),
    ("src/support/deep_stack.cpp", 181),
    ("text/unicode/utf8.cpp", 172),
    ("text/quoted.cpp", 120),
];
