// zindle's engine in WebAssembly, for the playground and for Node:
//
//   const engine = await loadZindle();           // loads zindle.wasm beside this file
//   const { text, rendered, diagnostics } =
//       engine.expand(source, { edition: "2021", env: { NAME: "value" } });
//
// `text` is what zindle-expand prints on standard output (empty when an error stopped the
// expansion), `rendered` what it prints on standard error without colour, `diagnostics` the
// same diagnostics as objects in the shape of rustc's `--error-format=json`.

const EDITIONS = new Set(["2015", "2018", "2021", "2024"]);
const encoder = new TextEncoder();
const decoder = new TextDecoder();

function isNode() {
  return typeof process === "object" && typeof process.versions?.node === "string";
}

async function compile(url) {
  if (isNode() && url.protocol === "file:") {
    const { readFile } = await import("node:fs/promises");
    return WebAssembly.compile(await readFile(url));
  }
  if (WebAssembly.compileStreaming) {
    try {
      return await WebAssembly.compileStreaming(fetch(url));
    } catch {
      // A server that sends the module under another type than application/wasm.
    }
  }
  const answer = await fetch(url);
  if (!answer.ok) throw new Error(`zindle: cannot load ${url}: ${answer.status}`);
  return WebAssembly.compile(await answer.arrayBuffer());
}

// The few services the engine asks of its host. It reads no variable of the process
// (every `env!` is answered from the options) and exits only when it aborts.
function imports(memory) {
  return {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      environ_sizes_get(count, size) {
        const view = new DataView(memory().buffer);
        view.setUint32(count, 0, true);
        view.setUint32(size, 0, true);
        return 0;
      },
      environ_get() {
        return 0;
      },
      proc_exit(status) {
        throw new Error(`zindle: the engine aborted (status ${status})`);
      },
    },
  };
}

async function instantiate(module) {
  let memory = null;
  const instance = await WebAssembly.instantiate(module, imports(() => memory));
  memory = instance.exports.memory;
  instance.exports._initialize();
  return instance.exports;
}

function envBlock(env) {
  let block = "";
  for (const [name, value] of Object.entries(env ?? {})) {
    const text = String(value);
    if (name.includes("\0") || text.includes("\0")) {
      throw new TypeError(`zindle: the variable ${JSON.stringify(name)} holds a NUL`);
    }
    block += `${name}\0${text}\0`;
  }
  return block;
}

function failure(message) {
  const rendered = `error: ${message}\n\n`;
  return {
    text: "",
    rendered,
    diagnostics: [{ $message_type: "diagnostic", message, code: null, level: "error",
                    spans: [], children: [], rendered }],
  };
}

// Runs one expansion in `engine`'s memory. Throws when the engine traps or its JavaScript
// stack runs out, which leaves that instance unusable: its memory is then not freed.
function run(engine, source, fileName, edition, env) {
  const inputs = [encoder.encode(source), encoder.encode(fileName), encoder.encode(env)];
  const blocks = inputs.map((bytes) => engine.zindle_playground_alloc(bytes.length));
  const sizeBlock = engine.zindle_playground_alloc(4);
  const freeAll = () => [...blocks, sizeBlock].forEach((block) => engine.zindle_playground_free(block));
  if (blocks.includes(0) || sizeBlock === 0) {
    freeAll();
    return failure("out of memory");
  }
  inputs.forEach((bytes, i) => new Uint8Array(engine.memory.buffer, blocks[i], bytes.length).set(bytes));
  const answer = engine.zindle_playground_expand(
      blocks[0], inputs[0].length, blocks[1], inputs[1].length, Number(edition),
      blocks[2], inputs[2].length, sizeBlock);
  if (answer === 0) {
    freeAll();
    return failure("zindle: internal error: the expansion failed");
  }
  const size = new DataView(engine.memory.buffer).getUint32(sizeBlock, true);
  const json = decoder.decode(new Uint8Array(engine.memory.buffer, answer, size));
  engine.zindle_playground_free(answer);
  freeAll();
  return JSON.parse(json);
}

// Run once at load: the JavaScript engine compiles a module's functions as they are first
// called, which would otherwise slow the page's first expansion down tenfold.
const WARM_UP = `macro_rules! getters {
    ($($field:ident: $ty:ty),*) => {
        zindle! {
            struct Config { $($field: $ty),* }
            impl Config { $( #[doc = "Returns " $field "."] fn [< get_ $field:upper >]() {} )* }
        }
    };
}
getters!(name: String, retries: u32);
zindle::item! { const [< 'a b >]: u8 = [< 1 u8 >]; fn [< a :kebab >]() { println!("{}", 1); } }
`;

export async function loadZindle(url = new URL("zindle.wasm", import.meta.url)) {
  const module = await compile(url instanceof URL ? url : new URL(url, import.meta.url));
  // A spare instance takes over when one fails, so that expand() stays synchronous.
  let current = await instantiate(module);
  let spare = instantiate(module);
  run(current, WARM_UP, "src/main.rs", "2021", "");
  return {
    expand(source, { edition = "2021", env = {}, fileName = "src/main.rs" } = {}) {
      const year = String(edition);
      if (!EDITIONS.has(year)) throw new RangeError(`zindle: no edition ${year}`);
      const block = envBlock(env);
      if (current === null) return failure("zindle: the engine is restarting; try again");
      try {
        return run(current, String(source), String(fileName), year, block);
      } catch (error) {
        // The JavaScript stack is smaller than the engine's own limit on nesting.
        const message = error instanceof RangeError ? "input nested too deeply"
                                                    : `zindle: internal error: ${error.message}`;
        current = null;
        spare.then((next) => {
          current = next;
          spare = instantiate(module);
        });
        return failure(message);
      }
    },
  };
}

export default loadZindle;
