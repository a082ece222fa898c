// Marks what an expansion changed against its source, so that the page can dim the code
// that came through untouched and pick out the tokens that joining made.
//
// The expander keeps everything outside the invocations byte for byte, so a line diff finds
// the untouched code. Inside a changed hunk, a token diff against the replaced source lines
// finds the tokens that came from the invocation; a token that did not, and whose text is
// nowhere in the invocation or in a `macro_rules!` definition of the file, can only have
// been made by the expansion: a joined identifier, lifetime, literal or attribute value.

// One token of Rust source, roughly: enough to compare texts, not to check them.
const TOKEN = new RegExp(
  [
    String.raw`\/\/[^\n]*`, // line comment
    String.raw`\/\*[\s\S]*?\*\/`, // block comment (nesting is rare enough to ignore)
    String.raw`b?r(#*)"[\s\S]*?"\1`, // raw string
    String.raw`b?"(?:[^"\\]|\\[\s\S])*"`, // string
    String.raw`b?'(?:[^'\\\n]|\\[^\n]+?)'`, // character
    String.raw`'[\p{XID_Start}_][\p{XID_Continue}]*`, // lifetime
    String.raw`(?:r#)?[\p{XID_Start}_][\p{XID_Continue}]*`, // identifier
    String.raw`\d[\w.]*`, // number
    String.raw`\S`, // punctuation, one character
  ].join("|"),
  "gu",
);

// The tokens of `text` as {text, from, to}, comments left out.
export function tokenize(text) {
  const tokens = [];
  for (const match of text.matchAll(TOKEN)) {
    const token = match[0];
    if (token.startsWith("//") || token.startsWith("/*")) continue;
    tokens.push({ text: token, from: match.index, to: match.index + token.length });
  }
  return tokens;
}

// Beyond this many differences a diff stops looking for matches and calls the rest
// replaced: a whole new file is not worth the quadratic memory of the search.
const MAX_EDITS = 2000;

// The pairs [i, j] of a longest common subsequence of `a` and `b` (arrays of numbers or
// strings compared with ===), in order; Myers' O((N+M)D) search.
export function commonSubsequence(a, b) {
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  const pairs = [];
  for (let i = 0; i < start; i++) pairs.push([i, i]);
  pairs.push(...middleSubsequence(a, b, start, endA, start, endB));
  for (let i = endA, j = endB; i < a.length; i++, j++) pairs.push([i, j]);
  return pairs;
}

function middleSubsequence(a, b, fromA, toA, fromB, toB) {
  const n = toA - fromA;
  const m = toB - fromB;
  if (n === 0 || m === 0) return [];
  const max = Math.min(n + m, MAX_EDITS);
  const offset = max + 1;
  const frontier = new Int32Array(2 * max + 3);
  const trace = [];
  for (let d = 0; d <= max; d++) {
    trace.push(frontier.slice());
    for (let k = -d; k <= d; k += 2) {
      let x =
        k === -d || (k !== d && frontier[offset + k - 1] < frontier[offset + k + 1])
          ? frontier[offset + k + 1]
          : frontier[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[fromA + x] === b[fromB + y]) {
        x++;
        y++;
      }
      frontier[offset + k] = x;
      if (x >= n && y >= m) return backtrack(trace, offset, n, m, a, b, fromA, fromB);
    }
  }
  return [];
}

function backtrack(trace, offset, n, m, a, b, fromA, fromB) {
  const pairs = [];
  let x = n;
  let y = m;
  for (let d = trace.length - 1; d >= 0; d--) {
    const frontier = trace[d];
    const k = x - y;
    const previousK =
      k === -d || (k !== d && frontier[offset + k - 1] < frontier[offset + k + 1]) ? k + 1 : k - 1;
    const previousX = d === 0 ? 0 : frontier[offset + previousK];
    const previousY = d === 0 ? 0 : previousX - previousK;
    while (x > previousX && y > previousY) {
      x--;
      y--;
      pairs.push([fromA + x, fromB + y]);
    }
    x = previousX;
    y = previousY;
  }
  return pairs.reverse();
}

// The token texts of the file's `macro_rules!` definitions: what an expansion of one of
// them can bring in without making it.
function definitionTokens(tokens) {
  const texts = new Set();
  for (let i = 0; i + 2 < tokens.length; i++) {
    if (tokens[i].text !== "macro_rules" || tokens[i + 1].text !== "!") continue;
    let depth = 0;
    for (let j = i + 3; j < tokens.length; j++) {
      const text = tokens[j].text;
      if (text === "{" || text === "(" || text === "[") depth++;
      else if (text === "}" || text === ")" || text === "]") depth--;
      texts.add(text);
      if (depth === 0) {
        i = j;
        break;
      }
    }
  }
  return texts;
}

function lineStarts(text) {
  const starts = [0];
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  return starts;
}

// What changed in `expansion` against `source`:
//   unchangedLines: 0-based numbers of the expansion's lines that are source lines as written;
//   joined: [from, to) offsets in `expansion` of the tokens the expansion made.
export function compareExpansion(source, expansion) {
  const sourceLines = source.split("\n");
  const expansionLines = expansion.split("\n");
  const lineIds = new Map();
  const idOf = (line) => {
    let id = lineIds.get(line);
    if (id === undefined) lineIds.set(line, (id = lineIds.size));
    return id;
  };
  const pairs = commonSubsequence(sourceLines.map(idOf), expansionLines.map(idOf));

  const unchangedLines = pairs.map(([, j]) => j);
  const sourceStarts = lineStarts(source);
  const expansionStarts = lineStarts(expansion);
  const sourceTokens = tokenize(source);
  const madeElsewhere = definitionTokens(sourceTokens);
  const joined = [];

  // Each gap between matched lines is a hunk: source lines [i0, i1) became [j0, j1).
  const bounds = [[-1, -1], ...pairs, [sourceLines.length, expansionLines.length]];
  for (let p = 0; p + 1 < bounds.length; p++) {
    const [i0, j0] = [bounds[p][0] + 1, bounds[p][1] + 1];
    const [i1, j1] = bounds[p + 1];
    if (j0 >= j1) continue;
    const before = tokenize(source.slice(sourceStarts[i0] ?? source.length, sourceStarts[i1] ?? source.length));
    const afterOffset = expansionStarts[j0];
    const after = tokenize(expansion.slice(afterOffset, expansionStarts[j1] ?? expansion.length));
    const kept = new Set(commonSubsequence(before.map((t) => t.text), after.map((t) => t.text)).map(([, j]) => j));
    const invocation = new Set(before.map((t) => t.text));
    after.forEach((token, j) => {
      if (kept.has(j) || invocation.has(token.text) || madeElsewhere.has(token.text)) return;
      joined.push([afterOffset + token.from, afterOffset + token.to]);
    });
  }
  return { unchangedLines, joined };
}
