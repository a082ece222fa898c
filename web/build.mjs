// Builds the playground into a folder that any static web server can serve as it is:
//   node build.mjs --engine DIR --out DIR
// DIR of --engine holds the engine's WebAssembly build (zindle.js and zindle.wasm).
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import * as esbuild from "esbuild";

import { readmeExamples } from "./src/examples.js";

const here = dirname(fileURLToPath(import.meta.url));
const { values } = parseArgs({
  options: {
    engine: { type: "string" },
    out: { type: "string", default: join(here, "..", "build", "web") },
  },
});
if (!values.engine) {
  console.error("usage: node build.mjs --engine DIR --out DIR");
  process.exit(2);
}
const out = resolve(values.out);
mkdirSync(out, { recursive: true });

await esbuild.build({
  entryPoints: [join(here, "src", "main.js")],
  outfile: join(out, "app.js"),
  bundle: true,
  format: "esm",
  minify: !process.env.ZINDLE_WEB_NO_MINIFY,
  target: "es2022",
  legalComments: "linked",
  define: { EXAMPLES_JSON: JSON.stringify(readmeExamples(readFileSync(join(here, "..", "README.md"), "utf8"))) },
  logLevel: "warning",
});
for (const file of ["index.html", "style.css"]) copyFileSync(join(here, file), join(out, file));
for (const file of ["zindle.js", "zindle.wasm"]) {
  copyFileSync(join(resolve(values.engine), file), join(out, file));
}
console.log(`playground written to ${out}`);
