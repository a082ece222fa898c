// The development server's side of the stand-in engine: runs the native zindle-expand and
// reads its diagnostics back into rustc's JSON shape, primary spans only.
import { spawnSync } from "node:child_process";

function diagnosticsOf(rendered, source) {
  const lines = source.split("\n");
  const lineStart = (n) => Buffer.byteLength(lines.slice(0, n - 1).join("\n") + (n > 1 ? "\n" : ""));
  const diagnostics = [];
  const blocks = rendered.split(/\n(?=(?:error|warning|note): )/);
  for (const block of blocks) {
    const head = /^(error|warning|note): (.*)\n --> [^\n]*:(\d+):(\d+)/.exec(block);
    if (!head) continue;
    const [, level, message, line, column] = head;
    const carets = /\|\s(\s*)(\^+)/.exec(block);
    const width = carets ? carets[2].length : 1;
    const text = lines[Number(line) - 1];
    const startByte = lineStart(Number(line)) + Buffer.byteLength([...text].slice(0, Number(column) - 1).join(""));
    const children = [...block.matchAll(/= (help|note): (.*)/g)].map(([, l, m]) => ({ level: l, message: m, spans: [], children: [] }));
    diagnostics.push({
      message, level, children,
      spans: [{ line_start: Number(line), column_start: Number(column), line_end: Number(line),
        column_end: Number(column) + width, byte_start: startByte, byte_end: startByte + width,
        is_primary: true, label: null }],
    });
  }
  return diagnostics;
}

export function expandRoute(expander) {
  return (request, response, body) => {
    const { source, edition, env } = JSON.parse(body);
    const args = ["--color", "never", "--edition", edition, "-"];
    for (const [name, value] of Object.entries(env)) args.unshift("--env", `${name}=${value}`);
    const run = spawnSync(expander, args, { input: source, env: {} });
    const rendered = run.stderr.toString().replaceAll("<stdin>", "src/main.rs");
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify({ text: run.stdout.toString(), rendered, diagnostics: diagnosticsOf(rendered, source) }));
  };
}
