// The playground module under Node: how long it takes to load, to expand each Rust example
// of the README and a 1 000-line file, and its size compressed.
//
//   node --no-experimental-fetch bench/wasm/run.mjs [WEB_DIR] [ROUNDS]
//
// WEB_DIR holds zindle.js and zindle.wasm (default build/wasm/web). Every figure is the
// median of ROUNDS (default 21) after a dropped warm-up; a case's first expansion after
// loading, and the load, are medians of three fresh Nodes. The 1 000-line file is also
// timed beside the native zindle-expand (EXPAND, default build/dev/zindle-expand) when
// there is one.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { execFileSync } from "node:child_process";
import { fileURLToPath, pathToFileURL } from "node:url";
import { gzipSync, brotliCompressSync } from "node:zlib";

const root = new URL("../../", import.meta.url);
const child = process.argv[2] === "--first";
const webDir = resolve((child ? process.argv[4] : process.argv[2]) ?? fileURLToPath(new URL("build/wasm/web", root)));
const rounds = Number((!child && process.argv[3]) || 21);
const { loadZindle } = await import(pathToFileURL(join(webDir, "zindle.js")).href);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => value.toFixed(2).padStart(8);

// The README's Rust examples: every ```rust block that calls zindle's macros.
const readme = readFileSync(new URL("README.md", root), "utf8");
const examples = [...readme.matchAll(/```rust[^\n]*\n([\s\S]*?)```/g)]
  .map((match) => match[1])
  .filter((code) => /zindle|item!|expr!/.test(code));

// 1 000 lines in the README's style: a getters macro, then structs whose getters it makes,
// and join groups written out in zindle! blocks.
function thousandLines() {
  const lines = [
    "use zindle::zindle;",
    "",
    "macro_rules! getters {",
    "    ($name:ident { $($field:ident: $ty:ty),* }) => {",
    "        zindle! {",
    "            pub struct $name { $($field: $ty),* }",
    "            impl $name {",
    "                $(",
    '                    #[doc = "Returns `" $field "`."]',
    "                    pub fn [< get_ $field >](&self) -> &$ty { &self.$field }",
    "                )*",
    "            }",
    "        }",
    "    };",
    "}",
    "",
  ];
  for (let i = 0; lines.length + 7 <= 1000; ++i) {
    lines.push(`getters!(Config${i} { name: String, retries: u32, limit_${i}: usize });`);
    lines.push("zindle! {");
    lines.push(`    const [< MAX_ ${i} _LEN >]: usize = ${i};`);
    lines.push(`    fn [< reset_ config_ ${i} >](config: &mut Config${i}) { config.retries = 0; }`);
    lines.push(`    struct [< Config ${i} View >]<'a>(&'a Config${i});`);
    lines.push("}");
    lines.push("");
  }
  while (lines.length < 1000) lines.push(`fn plain_${lines.length}() {}`);
  return lines.join("\n") + "\n";
}

// The README says cargo sets CARGO_PKG_NAME; here the page would.
const options = { env: { CARGO_PKG_NAME: "my-app" } };

function cases() {
  const named = examples.map((code, i) => [`README example ${i + 1} (${code.split("\n").length - 1} lines)`, code]);
  return [...named, ["1 000-line file", thousandLines()]];
}

// Milliseconds of wall time, or of CPU time (the process's, user and system) with `cpu`:
// the machine is shared, and CPU time suffers less from the others' load.
function time(run, cpu = false) {
  const start = cpu ? process.cpuUsage() : performance.now();
  run();
  if (!cpu) return performance.now() - start;
  const { user, system } = process.cpuUsage(start);
  return (user + system) / 1000;
}

// A case's first expansion right after loading, in a Node of its own: within one process
// the JavaScript engine keeps the compiled code of a module it has seen.
if (process.argv[2] === "--first") {
  const [index, dir] = [Number(process.argv[3]), process.argv[4]];
  const start = performance.now();
  const fresh = await loadZindle();
  const loaded = performance.now();
  fresh.expand(cases()[index][1], options);
  console.log(JSON.stringify({ load: loaded - start, first: performance.now() - loaded }));
  process.exit(0);
}

const all = cases();
console.log(`${"input".padEnd(34)} first ms  median ms  median CPU ms  (${rounds} rounds)`);
const engine = await loadZindle();
const loads = [];
for (const [index, [name, code]] of all.entries()) {
  const result = engine.expand(code, options);
  if (result.diagnostics.some((d) => d.level === "error")) {
    throw new Error(`${name} failed:\n${result.rendered}`);
  }
  const firsts = [];
  for (let round = 0; round < 3; ++round) {
    const child = execFileSync(process.execPath, [
      "--no-experimental-fetch", fileURLToPath(import.meta.url), "--first", `${index}`, webDir]);
    const { load, first } = JSON.parse(child);
    loads.push(load);
    firsts.push(first);
  }
  const times = [];
  const cpuTimes = [];
  for (let round = 0; round <= rounds; ++round) {
    const spent = time(() => engine.expand(code, options));
    const cpu = time(() => engine.expand(code, options), true);
    if (round > 0) times.push(spent), cpuTimes.push(cpu);
  }
  console.log(`${name.padEnd(34)} ${ms(median(firsts))}  ${ms(median(times))}  ${ms(median(cpuTimes))}`);
}
console.log(`${"load (compile, instantiate, warm up)".padEnd(34)} ${ms(median(loads))}`);

// Beside the native program on the 1 000-line file: its run less that of an empty file,
// which is the process's start.
const native = process.env.EXPAND ?? fileURLToPath(new URL("build/dev/zindle-expand", root));
if (existsSync(native)) {
  const dir = mkdtempSync(join(tmpdir(), "zindle-wasm-bench-"));
  writeFileSync(join(dir, "big.rs"), all.at(-1)[1]);
  writeFileSync(join(dir, "empty.rs"), "");
  const run = (file) => {
    const start = performance.now();
    execFileSync(native, [join(dir, file)], { stdio: ["ignore", "ignore", "ignore"] });
    return performance.now() - start;
  };
  const big = [];
  const empty = [];
  for (let round = 0; round <= rounds; ++round) {
    const [b, e] = [run("big.rs"), run("empty.rs")];
    if (round > 0) big.push(b), empty.push(e);
  }
  const nativeMs = median(big) - median(empty);
  const wasmMs = median(Array.from({ length: rounds }, () => time(() => engine.expand(all.at(-1)[1], options))));
  console.log(`1 000-line file, native ${native}: ${nativeMs.toFixed(2)} ms; WebAssembly ${wasmMs.toFixed(2)} ms, ${(wasmMs / nativeMs).toFixed(2)} times`);
  rmSync(dir, { recursive: true });
}

const files = ["zindle.wasm", "zindle.js"].map((file) => readFileSync(join(webDir, file)));
const total = (compress) => files.reduce((sum, bytes) => sum + compress(bytes).length, 0);
const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;
console.log(`size of zindle.wasm + zindle.js: ${kib(total((b) => b))}, gzip -9 ${kib(
  total((b) => gzipSync(b, { level: 9 })))}, brotli ${kib(total((b) => brotliCompressSync(b)))}`);
