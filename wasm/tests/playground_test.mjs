// The playground module under Node: its expansion and diagnostics are zindle-expand's, and
// it survives input that the JavaScript stack cannot hold.
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

const fixtures = new URL("../../tests/cli/", import.meta.url);
const webDir = process.env.ZINDLE_WEB_DIR ?? new URL("../../build/wasm/web/", import.meta.url).pathname;
const { loadZindle } = await import(pathToFileURL(join(webDir, "zindle.js")).href);
const engine = await loadZindle();

function fixture(name, extension) {
  const file = new URL(name + extension, fixtures);
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

// A fixture's diagnostics without the summary that zindle-expand closes its run with.
function diagnostics(name) {
  const err = fixture(name, ".err");
  const summary = err.lastIndexOf("error: aborting due to ");
  return summary < 0 ? err : err.slice(0, summary);
}

test("expands the fixtures as zindle-expand does", () => {
  for (const name of ["blocks", "macro_rules", "crlf_bom", "errors", "macro_errors", "lex_error"]) {
    const source = readFileSync(new URL(name + ".rs", fixtures), "latin1");
    // The bytes as given: a JavaScript string of the file's UTF-8 text.
    const text = Buffer.from(source, "latin1").toString("utf8");
    const result = engine.expand(text, { fileName: `${name}.rs` });
    assert.equal(result.text, fixture(name, ".out"), name);
    assert.equal(result.rendered, diagnostics(name), name);
    assert.equal(result.diagnostics.map((d) => d.rendered).join(""), result.rendered, name);
  }
});

test("reads env! pieces from the options", () => {
  const source = 'zindle::expr!([< env!("ZINDLE_WASM_V") _x >])';
  assert.equal(engine.expand(source, { env: { ZINDLE_WASM_V: "inner" } }).text, "inner_x");
  const missing = engine.expand(source);
  // A failing invocation becomes the compile_error! the compiler sees.
  assert.equal(missing.text, 'compile_error! { "no such env var: \\"ZINDLE_WASM_V\\"" }');
  assert.equal(missing.diagnostics[0].message, 'no such env var: "ZINDLE_WASM_V"');
});

test("gives each diagnostic its span in lines, characters and bytes", () => {
  const source = "// é\nzindle::item!(struct [< é :kebab >];);\n";
  const { text, rendered, diagnostics } = engine.expand(source);
  assert.equal(text, '// é\ncompile_error! { "unsupported modifier" }\n');
  assert.equal(
    rendered,
    "error: unsupported modifier\n" +
      " --> src/main.rs:2:27\n" +
      "  |\n" +
      "2 | zindle::item!(struct [< é :kebab >];);\n" +
      "  |                           ^^^^^^\n" +
      "  |\n" +
      "  = note: the modifiers are `lower`, `upper`, `snake` and `camel`\n\n");
  assert.equal(diagnostics.length, 1);
  const [diagnostic] = diagnostics;
  assert.equal(diagnostic.level, "error");
  assert.equal(diagnostic.message, "unsupported modifier");
  assert.equal(diagnostic.rendered, rendered);
  assert.equal(diagnostic.spans.length, 1);
  const [span] = diagnostic.spans;
  assert.deepEqual(
    [span.file_name, span.line_start, span.column_start, span.line_end, span.column_end],
    ["src/main.rs", 2, 27, 2, 33]);
  // `é` is two bytes: one more than the characters before the span.
  const bytesBefore = Buffer.byteLength("// é\nzindle::item!(struct [< é ");
  assert.deepEqual([span.byte_start, span.byte_end], [bytesBefore, bytesBefore + 6]);
  assert.equal(span.is_primary, true);
});

test("gives rustc's error codes", () => {
  const [diagnostic] = engine.expand("fn f() {}\n/* open").diagnostics;
  assert.equal(diagnostic.message, "unterminated block comment");
  assert.equal(diagnostic.code.code, "E0758");
  assert.deepEqual([diagnostic.spans[0].line_start, diagnostic.spans[0].column_start], [2, 1]);
});

test("reads the source in the edition given", () => {
  const source =
      "macro_rules! nothing { () => { zindle::item! {} } }\n" +
      "zindle::item! { nothing!([< as ync >]); }\n" +
      "zindle::item! { nothing!([< ge n >]); }\n";
  const errors = (edition) => engine.expand(source, { edition }).diagnostics.map((d) => d.message);
  assert.deepEqual(errors("2015"), ["no rules expected `async`", "no rules expected `gen`"]);
  assert.deepEqual(errors(2018), ["no rules expected keyword `async`", "no rules expected `gen`"]);
  assert.deepEqual(errors("2024"),
                   ["no rules expected keyword `async`", "no rules expected reserved keyword `gen`"]);
  assert.throws(() => engine.expand(source, { edition: "2019" }), RangeError);
});

test("refuses input nested deeper than the stack holds, and goes on", async () => {
  for (const depth of [1000, 100000]) {
    const source = `zindle::item! { fn f() { let x = ${"(".repeat(depth)}1${")".repeat(depth)}; } }`;
    const result = engine.expand(source);
    // The call stays as written, as zindle-expand leaves it.
    assert.equal(result.text, source);
    assert.equal(result.diagnostics[0].message, "input nested too deeply", `${depth}`);
  }
  // A spare instance takes over when one fails.
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.equal(engine.expand("zindle::item!(struct [< A b >];);\n").text, "struct Ab;\n");
});
