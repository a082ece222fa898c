// The playground's speed in headless chromium: node bench.mjs SITE_DIR [RUNS]
// Prints, as medians over RUNS: the page's load (script run, engine ready, and the main
// thread's CPU time until then), the expansion of
// each README example and of a 1 000-line file (the engine alone, and the page's whole
// update with the diff and the views), and the compressed size of what the page loads.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

import { launchBrowser } from "../../web/test/browser.mjs";
import { startServer } from "../../web/test/server.mjs";
import { readmeExamples } from "../../web/src/examples.js";

const [site, runsArgument = "9"] = process.argv.slice(2);
const runs = Number(runsArgument);
const here = new URL(".", import.meta.url).pathname;
const examples = readmeExamples(readFileSync(join(here, "../../README.md"), "utf8"));

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value) => value.toFixed(2).padStart(8);

// 1 000 lines in blocks of ten: a struct, a macro_rules! call that makes its getters, an
// item! call with a join group, and plain code around them.
function thousandLines() {
  const lines = [
    "use zindle::zindle;",
    "",
    "macro_rules! getters {",
    "    ($name:ident; $($field:ident: $ty:ty),*) => {",
    "        zindle! {",
    "            impl $name { $( pub fn [< get_ $field >](&self) -> &$ty { &self.$field } )* }",
    "        }",
    "    };",
    "}",
    "",
  ];
  for (let i = 0; lines.length < 1000; i++) {
    lines.push(
      `pub struct Config${i} { name: String, retries: u32 }`,
      `getters!(Config${i}; name: String, retries: u32);`,
      "zindle::item! {",
      `    const [< LIMIT_ ${i} >]: u32 = ${i};`,
      "}",
      `fn plain_${i}(x: u32) -> u32 {`,
      "    let y = x * 2;",
      "    y + 1",
      "}",
      "// a comment line",
    );
  }
  return lines.slice(0, 1000).join("\n") + "\n";
}

function sizes() {
  const files = readdirSync(site).filter((file) => /\.(js|wasm|html|css)$/.test(file));
  let raw = 0;
  let gzip = 0;
  let brotli = 0;
  const rows = [];
  for (const file of files) {
    const body = readFileSync(join(site, file));
    const g = gzipSync(body, { level: 9 }).length;
    const b = brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    raw += body.length;
    gzip += g;
    brotli += b;
    rows.push(`  ${file.padEnd(12)} ${String(body.length).padStart(9)} ${String(g).padStart(9)} ${String(b).padStart(9)}`);
  }
  return { rows, raw, gzip, brotli };
}

// CPU time of the page's main thread from the start of the navigation until the engine is
// ready, from a trace: unlike wall time, it hardly moves with the machine's load.
async function mainThreadCpuUntilReady(context, url) {
  const page = await context.newPage();
  await page.tracing.start({ categories: ["disabled-by-default-devtools.timeline", "blink.user_timing"] });
  await page.goto(url);
  await page.waitForSelector("body[data-engine]");
  const { traceEvents } = JSON.parse(Buffer.from(await page.tracing.stop()).toString("utf8"));
  const ready = traceEvents.find((event) => event.name === "zindle-engine-ready");
  if (!ready) throw new Error("the trace has no zindle-engine-ready mark");
  let cpu = 0;
  for (const event of traceEvents) {
    if (event.ph === "X" && event.name === "RunTask" && event.pid === ready.pid && event.tid === ready.tid &&
        event.ts <= ready.ts && event.tdur !== undefined) {
      cpu += event.tdur / 1000;
    }
  }
  return cpu;
}

const server = await startServer(site);
const browser = await launchBrowser();
try {
  // Cold loads, each in a fresh browser context (empty cache).
  const scriptRun = [];
  const engineReady = [];
  for (let run = 0; run < runs; run++) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForSelector("body[data-engine]");
    const load = await page.evaluate(() => window.zindlePlayground.load);
    scriptRun.push(load.scriptRun);
    engineReady.push(load.engineReady);
    await context.close();
  }
  const readyCpu = [];
  for (let run = 0; run < runs; run++) {
    const context = await browser.createBrowserContext();
    readyCpu.push(await mainThreadCpuUntilReady(context, server.url));
    await context.close();
  }

  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForSelector("body[data-engine=ready]");
  const cases = [...examples.map(({ name, code }) => [name, code]), ["1 000-line file", thousandLines()]];
  console.log(`runs: ${runs}; medians in ms\n`);
  console.log("load                          median    min      max");
  for (const [name, values] of [
    ["app script run", scriptRun],
    ["engine ready, first expansion", engineReady],
    ["main thread CPU until ready", readyCpu],
  ]) {
    console.log(`  ${name.padEnd(30)}${ms(median(values))} ${ms(Math.min(...values))} ${ms(Math.max(...values))}`);
  }
  console.log("\nexpansion                       lines   engine (min)      diff   page update (min)");
  for (const [name, code] of cases) {
    const timings = await page.evaluate(
      (code, runs) => {
        window.zindlePlayground.expand(code); // warm-up
        // Each run is one keystroke's update: a comment at the end of the file changes.
        return Array.from({ length: runs }, (_, i) => window.zindlePlayground.expand(`${code}// edit ${i}\n`));
      },
      code,
      runs,
    );
    const lines = code.split("\n").length - 1;
    console.log(
      `  ${name.padEnd(30)}${String(lines).padStart(6)} ${ms(median(timings.map((t) => t.expand)))} ${ms(Math.min(...timings.map((t) => t.expand)))} ${ms(median(timings.map((t) => t.diff)))} ${ms(median(timings.map((t) => t.total)))} ${ms(Math.min(...timings.map((t) => t.total)))}`,
    );
  }
  const { rows, raw, gzip, brotli } = sizes();
  console.log("\nsize in bytes        raw      gzip -9  brotli 11");
  for (const row of rows) console.log(row);
  console.log(`  ${"total".padEnd(12)} ${String(raw).padStart(9)} ${String(gzip).padStart(9)} ${String(brotli).padStart(9)}`);
} finally {
  await browser.close();
  await server.close();
}
