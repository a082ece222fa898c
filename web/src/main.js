// The playground: Rust code in an editor, expanded by zindle's engine (WebAssembly) as the
// user types, with the expansion beside it and the diagnostics in both the compiler's
// layout and as underlines in the code.
import { EditorState, StateEffect, StateField } from "@codemirror/state";
import {
  Decoration,
  EditorView,
  WidgetType,
  drawSelection,
  highlightActiveLine,
  highlightSpecialChars,
  keymap,
  lineNumbers,
} from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { bracketMatching, indentOnInput, indentUnit, syntaxHighlighting } from "@codemirror/language";
import { rust } from "@codemirror/lang-rust";
import { lintGutter, lintKeymap, setDiagnostics } from "@codemirror/lint";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { classHighlighter } from "@lezer/highlight";

import { compareExpansion } from "./diff.js";
import { byteOffsetsToIndices } from "./offsets.js";
import { DEFAULT_EDITION, EDITIONS, decodeState, encodeState } from "./state.js";

// The engine's module loads and compiles while the page sets itself up.
const engineModule = import(new URL("zindle.js", import.meta.url).href).then((module) =>
  (module.loadZindle ?? module.default)(),
);

// The README's examples, read from it by the build (examples.js).
/* global EXAMPLES_JSON */
const EXAMPLES = EXAMPLES_JSON;
const TYPING_DELAY_MS = 150;
const LINK_DELAY_MS = 500;
// What the README's examples take the variables they read to be.
const EXAMPLE_ENV = { CARGO_PKG_NAME: "my-app" };

const $ = (id) => document.getElementById(id);

// ---- The expansion pane: read-only, with untouched code dimmed or folded -------------------

const setMarks = StateEffect.define();

class FoldedLines extends WidgetType {
  constructor(count) {
    super();
    this.count = count;
  }
  eq(other) {
    return other.count === this.count;
  }
  toDOM() {
    const element = document.createElement("div");
    element.className = "cm-folded";
    element.textContent = `⋯ ${this.count} unchanged line${this.count === 1 ? "" : "s"}`;
    return element;
  }
}

// Runs of untouched lines longer than this fold, keeping one line of context at each end.
const FOLD_AT_LEAST = 4;

function expansionDecorations(doc, { unchangedLines, joined, fold }) {
  const ranges = [];
  const dim = Decoration.line({ class: "cm-unchanged" });
  const mark = Decoration.mark({ class: "cm-joined" });
  for (const line of unchangedLines) {
    if (line < doc.lines) ranges.push(dim.range(doc.line(line + 1).from));
  }
  for (const [from, to] of joined) ranges.push(mark.range(from, to));
  if (fold) {
    for (let i = 0; i < unchangedLines.length; ) {
      let j = i;
      while (j + 1 < unchangedLines.length && unchangedLines[j + 1] === unchangedLines[j] + 1) j++;
      const first = unchangedLines[i] + 1;
      const last = unchangedLines[j] - 1;
      if (last - first + 1 >= FOLD_AT_LEAST && last < doc.lines) {
        const widget = Decoration.replace({ widget: new FoldedLines(last - first + 1), block: true });
        ranges.push(widget.range(doc.line(first + 1).from, doc.line(last + 1).to));
      }
      i = j + 1;
    }
  }
  return Decoration.set(ranges, true);
}

const expansionMarks = StateField.define({
  create: () => Decoration.none,
  update(decorations, transaction) {
    for (const effect of transaction.effects) {
      if (effect.is(setMarks)) return expansionDecorations(transaction.state.doc, effect.value);
    }
    return decorations.map(transaction.changes);
  },
  provide: (field) => EditorView.decorations.from(field),
});

// ---- Diagnostics -------------------------------------------------------------------------

const SEVERITY = { error: "error", warning: "warning", note: "info", help: "hint" };

// The engine's diagnostics (rustc's JSON shape) as CodeMirror's: one per span, the
// labels and the help lines in its message.
function editorDiagnostics(source, diagnostics) {
  const result = [];
  const spans = [];
  for (const diagnostic of diagnostics) {
    for (const span of diagnostic.spans ?? []) spans.push([diagnostic, span]);
  }
  const indices = byteOffsetsToIndices(source, spans.flatMap(([, span]) => [span.byte_start, span.byte_end]));
  spans.forEach(([diagnostic, span], k) => {
    const lines = [diagnostic.message + (span.label ? `: ${span.label}` : "")];
    for (const child of diagnostic.children ?? []) lines.push(`${child.level}: ${child.message}`);
    result.push({
      from: indices[2 * k],
      to: indices[2 * k + 1],
      severity: span.is_primary ? SEVERITY[diagnostic.level] ?? "info" : "info",
      source: "zindle",
      message: lines.join("\n"),
    });
  });
  return result;
}

function summary(diagnostics) {
  const counts = new Map();
  for (const { level } of diagnostics) counts.set(level, (counts.get(level) ?? 0) + 1);
  if (counts.size === 0) return "No diagnostics.";
  return [...counts].map(([level, n]) => `${n} ${level}${n === 1 ? "" : "s"}`).join(", ") + ".";
}

// The change that turns the view's text into `text`: the part between their common prefix
// and suffix, so that CodeMirror re-parses and redraws only that.
function replacement(view, text) {
  const old = view.state.doc.toString();
  let start = 0;
  const shorter = Math.min(old.length, text.length);
  while (start < shorter && old.charCodeAt(start) === text.charCodeAt(start)) start++;
  let end = 0;
  while (end < shorter - start && old.charCodeAt(old.length - 1 - end) === text.charCodeAt(text.length - 1 - end)) end++;
  return { from: start, to: old.length - end, insert: text.slice(start, text.length - end) };
}

// ---- The page --------------------------------------------------------------------------

function envRow(name = "", value = "") {
  const row = $("env-row-template").content.firstElementChild.cloneNode(true);
  const [nameInput, valueInput] = row.querySelectorAll("input");
  nameInput.value = name;
  valueInput.value = value;
  row.querySelector("button").addEventListener("click", () => {
    const next = row.nextElementSibling ?? row.previousElementSibling;
    row.remove();
    relabelEnvRows();
    (next?.querySelector("input") ?? $("env-add")).focus();
    stateChanged(0);
  });
  return row;
}

function relabelEnvRows() {
  [...$("env-rows").children].forEach((row, i) => {
    const [nameInput, valueInput, remove] = row.querySelectorAll("input, button");
    nameInput.setAttribute("aria-label", `Name of variable ${i + 1}`);
    valueInput.setAttribute("aria-label", `Value of variable ${i + 1}`);
    remove.setAttribute("aria-label", `Remove variable ${i + 1}`);
  });
}

function envPairs() {
  return [...$("env-rows").children]
    .map((row) => [...row.querySelectorAll("input")].map((input) => input.value))
    .filter(([name]) => name !== "");
}

function setEnv(pairs) {
  $("env-rows").replaceChildren(...pairs.map(([name, value]) => envRow(name, value)));
  relabelEnvRows();
}

function currentState() {
  return { code: editor.state.doc.toString(), env: envPairs(), edition: $("edition").value };
}

function applyState({ code, env, edition }) {
  editor.dispatch({ changes: replacement(editor, code) });
  setEnv(env);
  $("edition").value = edition;
  stateChanged(0);
}

let engine = null;
let timer = 0;
let shown = null; // the state whose expansion is on the page
const timings = [];
// Milliseconds from the start of the page's navigation, for the benchmark.
const load = { scriptRun: 0, engineReady: 0 };

function stateChanged(delay) {
  clearTimeout(timer);
  timer = setTimeout(update, delay);
}

// Expands the code now and shows the result; returns what the steps took, in ms.
// Puts the state in the address bar and the link; after a pause, since encoding a long
// file at every keystroke costs more than expanding it.
let linkTimer = 0;
function updateLink() {
  clearTimeout(linkTimer);
  const link = "#" + encodeState(currentState());
  window.history.replaceState(null, "", link);
  $("share-link").href = link;
}

function update() {
  clearTimeout(timer);
  clearTimeout(linkTimer);
  linkTimer = setTimeout(updateLink, LINK_DELAY_MS);
  const state = currentState();
  if (!engine) return null;

  const start = performance.now();
  const env = Object.fromEntries(state.env);
  let result;
  try {
    result = engine.expand(state.code, { edition: state.edition, env });
  } catch (failure) {
    // A fault of the engine itself: say so, and keep the page working for the next edit.
    const message = `error: zindle: internal error: ${failure.message}\n`;
    result = { text: "", rendered: message, diagnostics: [{ level: "error", message, spans: [], children: [] }] };
  }
  const expanded = performance.now();

  const failed = result.diagnostics.some((d) => d.level === "error");
  const text = failed && result.text === "" ? "" : result.text;
  const marks = compareExpansion(state.code, text);
  const compared = performance.now();
  output.dispatch({
    changes: replacement(output, text),
    effects: setMarks.of({ ...marks, fold: $("fold").checked }),
  });
  $("expansion-status").textContent = failed
    ? "No expansion: the code has errors (see the diagnostics)."
    : `${marks.joined.length} token${marks.joined.length === 1 ? "" : "s"} made by the expansion.`;
  editor.dispatch(setDiagnostics(editor.state, editorDiagnostics(state.code, result.diagnostics)));
  $("diagnostics").textContent = result.rendered;
  $("diagnostics-status").textContent = summary(result.diagnostics);
  const done = performance.now();

  const timing = { expand: expanded - start, diff: compared - expanded, total: done - start };
  timings.push(timing);
  shown = state;
  document.body.dataset.expansions = String(timings.length);
  return timing;
}

// Colours from the page's style sheet (which follows the system's colour scheme); the theme's
// scoped selectors outrank CodeMirror's own light defaults.
const pageTheme = EditorView.theme({
  "&": { color: "var(--text)", backgroundColor: "var(--pane)" },
  ".cm-gutters": { backgroundColor: "var(--pane)", color: "var(--muted)", borderRight: "1px solid var(--border)" },
  ".cm-activeLine, .cm-activeLineGutter": { backgroundColor: "var(--active-line)" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--text)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection": {
    backgroundColor: "var(--selection)",
  },
  ".cm-selectionMatch": { backgroundColor: "var(--selection-match)" },
  "&.cm-focused .cm-matchingBracket": { backgroundColor: "var(--selection-match)" },
  ".cm-tooltip": { backgroundColor: "var(--pane)", color: "var(--text)", border: "1px solid var(--border)" },
  ".cm-panels": { backgroundColor: "var(--pane)", color: "var(--text)" },
  ".cm-diagnostic": { whiteSpace: "pre-wrap" },
});

const editorExtensions = [
  pageTheme,
  lineNumbers(),
  highlightSpecialChars(),
  history(),
  drawSelection(),
  indentOnInput(),
  bracketMatching(),
  highlightActiveLine(),
  highlightSelectionMatches(),
  syntaxHighlighting(classHighlighter),
  rust(),
  indentUnit.of("    "),
  lintGutter(),
  // Tab indents; Escape then Tab (or Ctrl-M to switch) moves the focus out, CodeMirror's
  // own way of not trapping keyboard users.
  keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, ...lintKeymap, indentWithTab]),
  EditorView.contentAttributes.of({ "aria-label": "Rust code", "aria-describedby": "editor-help" }),
  EditorView.updateListener.of((update) => {
    if (update.docChanged) stateChanged(TYPING_DELAY_MS);
  }),
];

const editor = new EditorView({
  parent: $("editor"),
  state: EditorState.create({ doc: "", extensions: editorExtensions }),
});

const output = new EditorView({
  parent: $("expansion"),
  state: EditorState.create({
    doc: "",
    extensions: [
      pageTheme,
      lineNumbers(),
      drawSelection(),
      highlightSpecialChars(),
      syntaxHighlighting(classHighlighter),
      rust(),
      EditorState.readOnly.of(true),
      expansionMarks,
      keymap.of(defaultKeymap),
      EditorView.contentAttributes.of({ "aria-label": "Expansion (read only)", "aria-readonly": "true" }),
    ],
  }),
});

function setUpControls() {
  for (const edition of EDITIONS) $("edition").add(new Option(edition, edition));
  $("edition").value = DEFAULT_EDITION;
  $("edition").addEventListener("change", () => stateChanged(0));
  $("fold").addEventListener("change", () => stateChanged(0));

  EXAMPLES.forEach((example, i) => $("example").add(new Option(example.name, String(i))));
  $("example-load").addEventListener("click", () => {
    const example = EXAMPLES[Number($("example").value)];
    editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: example.code } });
    // The variables the example reads get a row each, with the value its comments assume.
    const pairs = envPairs();
    for (const [, name] of example.code.matchAll(/env!\("([^"\\]+)"\)/g)) {
      if (!pairs.some(([known]) => known === name)) pairs.push([name, EXAMPLE_ENV[name] ?? ""]);
    }
    setEnv(pairs);
    stateChanged(0);
  });

  $("env-add").addEventListener("click", () => {
    const row = envRow();
    $("env-rows").append(row);
    relabelEnvRows();
    row.querySelector("input").focus();
  });
  $("env-rows").addEventListener("input", () => stateChanged(TYPING_DELAY_MS));

  $("share-copy").addEventListener("click", async () => {
    updateLink();
    try {
      await navigator.clipboard.writeText($("share-link").href);
      $("share-status").textContent = "Link copied.";
    } catch {
      $("share-status").textContent = "Copy the link from the address bar.";
    }
  });

  // The link is brought up to date before it is followed, copied from the menu, or the page left.
  $("share-link").addEventListener("focus", updateLink);
  $("share-link").addEventListener("pointerdown", updateLink);
  window.addEventListener("pagehide", updateLink);
  window.addEventListener("hashchange", () => {
    const state = decodeState(location.hash);
    if (state) applyState(state);
  });
}

async function loadEngine() {
  try {
    engine = await engineModule;
    $("engine-status").textContent = "";
    update();
    load.engineReady = performance.now();
    performance.mark("zindle-engine-ready");
    document.body.dataset.engine = "ready";
  } catch (failure) {
    $("engine-status").textContent = `The engine could not be loaded: ${failure.message}`;
    document.body.dataset.engine = "failed";
  }
}

setUpControls();
applyState(decodeState(location.hash) ?? { code: EXAMPLES[0]?.code ?? "", env: [], edition: DEFAULT_EDITION });
load.scriptRun = performance.now();
loadEngine();

// For the browser tests and the benchmark: the views, and a synchronous expansion.
window.zindlePlayground = {
  editor,
  output,
  timings,
  load,
  // Whether the page shows the expansion of what is in the editor and the table now.
  get settled() {
    return engine !== null && JSON.stringify(shown) === JSON.stringify(currentState());
  },
  expand(code) {
    editor.dispatch({ changes: replacement(editor, code) });
    return update();
  },
};
