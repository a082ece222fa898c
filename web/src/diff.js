// Marks what an expansion changed against its source, so that the page can dim the code
// that came through untouched and pick out the tokens that joining made.
//
// The expander keeps everything outside the invocations byte for byte, so a line diff finds
// the untouched code. In a changed hunk, a token whose text is nowhere in the source lines
// it replaced (the invocation) nor in a `macro_rules!` definition of the file can only have
// been made by the expansion: a joined identifier, lifetime, literal or attribute value.

const isIdentifierStart = (c) => /[\p{XID_Start}_]/u.test(c);
const isIdentifierPart = (c) => /[\p{XID_Continue}]/u.test(c);
const isAsciiWord = (code) =>
  (code >= 97 && code <= 122) || (code >= 65 && code <= 90) || (code >= 48 && code <= 57) || code === 95;

// The end of the identifier-like word at `i` (ASCII fast, other characters by property).
function wordEnd(text, i) {
  while (i < text.length) {
    const code = text.charCodeAt(i);
    if (isAsciiWord(code)) {
      i++;
    } else if (code >= 0x80 && isIdentifierPart(String.fromCodePoint(text.codePointAt(i)))) {
      i += code >= 0xd800 && code < 0xdc00 ? 2 : 1;
    } else {
      break;
    }
  }
  return i;
}

// The end of the quoted literal whose opening quote is at `i`.
function quotedEnd(text, i, quote) {
  for (i++; i < text.length; i++) {
    const c = text[i];
    if (c === "\\") i++;
    else if (c === quote) return i + 1;
  }
  return text.length;
}

// The tokens of Rust source as {text, from, to}, roughly: enough to compare texts, not to
// check them. Comments are left out.
export function tokenize(text) {
  const tokens = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    const code = text.charCodeAt(i);
    let end = i + 1;
    if (code <= 32) {
      i++;
      continue;
    } else if (c === "/" && text[i + 1] === "/") {
      const newline = text.indexOf("\n", i);
      i = newline < 0 ? text.length : newline;
      continue;
    } else if (c === "/" && text[i + 1] === "*") {
      let depth = 0;
      for (end = i; end < text.length; end++) {
        if (text.startsWith("/*", end)) depth++, end++;
        else if (text.startsWith("*/", end) && --depth === 0) break;
      }
      i = end + 2;
      continue;
    } else if (c === '"') {
      end = quotedEnd(text, i, '"');
    } else if (c === "'") {
      // A character literal closes within a few characters; a lifetime does not.
      const close = text[i + 1] === "\\" ? text.indexOf("'", i + 3) : text.indexOf("'", i + 2);
      const wordAfter = wordEnd(text, i + 1);
      if (close > 0 && close <= i + 12 && (text[i + 1] === "\\" || close === i + 2 || wordAfter <= i + 1)) {
        end = close + 1;
      } else {
        end = Math.max(wordAfter, i + 1);
      }
    } else if (isAsciiWord(code) || (code >= 0x80 && isIdentifierStart(String.fromCodePoint(text.codePointAt(i))))) {
      end = wordEnd(text, i);
      const word = text.slice(i, end);
      if ((word === "r" || word === "br") && (text[end] === '"' || text[end] === "#")) {
        // A raw string: r"..." or r#"..."#.
        let hashes = 0;
        while (text[end + hashes] === "#") hashes++;
        if (text[end + hashes] === '"') {
          const close = text.indexOf('"' + "#".repeat(hashes), end + hashes + 1);
          end = close < 0 ? text.length : close + 1 + hashes;
        } else if (word === "r" && hashes === 1) {
          end = wordEnd(text, end + 1); // a raw identifier
        }
      } else if ((word === "b" || word === "c") && (text[end] === '"' || text[end] === "'")) {
        end = quotedEnd(text, end, text[end]);
      } else if (code >= 48 && code <= 57 && text[end] === "." && /[0-9]/.test(text[end + 1] ?? "")) {
        end = wordEnd(text, end + 1); // a float's fraction
      }
    } else if (code >= 0xd800 && code < 0xdc00) {
      end = i + 2;
    }
    tokens.push({ text: text.slice(i, end), from: i, to: end });
    i = end;
  }
  return tokens;
}

// Beyond this many differences a diff stops looking for matches and calls the rest
// replaced: a whole new file is not worth the quadratic memory of the search.
const MAX_EDITS = 1000;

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
    // The diagonals -d..d are all that step d reads back.
    trace.push(frontier.slice(offset - d - 1, offset + d + 2));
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
      if (x >= n && y >= m) return backtrack(trace, n, m, fromA, fromB);
    }
  }
  return [];
}

function backtrack(trace, n, m, fromA, fromB) {
  const pairs = [];
  let x = n;
  let y = m;
  for (let d = trace.length - 1; d >= 0; d--) {
    const frontier = trace[d];
    const at = (k) => frontier[k + d + 1];
    const k = x - y;
    const previousK = k === -d || (k !== d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
    const previousX = d === 0 ? 0 : at(previousK);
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

// Matching pairs [i, j] of `a` and `b`, in order, for long inputs: the elements that occur
// once in each and keep their order are matched first (patience diff), and the gaps between
// them by commonSubsequence. Not always a longest match, but close on an expansion, whose
// untouched lines are mostly unique, and fast where repeated lines ("}") would make the
// plain search quadratic.
export function matchSequences(a, b, fromA = 0, toA = a.length, fromB = 0, toB = b.length) {
  const pairs = [];
  while (fromA < toA && fromB < toB && a[fromA] === b[fromB]) pairs.push([fromA++, fromB++]);
  const tail = [];
  while (toA > fromA && toB > fromB && a[toA - 1] === b[toB - 1]) tail.push([--toA, --toB]);

  const seen = new Map(); // element -> [count in a, index in a, count in b, index in b]
  for (let i = fromA; i < toA; i++) {
    const entry = seen.get(a[i]) ?? [0, 0, 0, 0];
    entry[0]++;
    entry[1] = i;
    seen.set(a[i], entry);
  }
  for (let j = fromB; j < toB; j++) {
    const entry = seen.get(b[j]);
    if (!entry) continue;
    entry[2]++;
    entry[3] = j;
  }
  const unique = [];
  for (const [, [countA, i, countB, j]] of seen) if (countA === 1 && countB === 1) unique.push([i, j]);
  unique.sort((x, y) => x[0] - y[0]);
  const anchors = longestIncreasing(unique);

  if (anchors.length === 0) {
    const slice = (array, from, to) => array.slice(from, to);
    for (const [i, j] of commonSubsequence(slice(a, fromA, toA), slice(b, fromB, toB))) {
      pairs.push([fromA + i, fromB + j]);
    }
  } else {
    let [lastA, lastB] = [fromA, fromB];
    for (const [i, j] of anchors) {
      pairs.push(...matchSequences(a, b, lastA, i, lastB, j), [i, j]);
      [lastA, lastB] = [i + 1, j + 1];
    }
    pairs.push(...matchSequences(a, b, lastA, toA, lastB, toB));
  }
  return pairs.concat(tail.reverse());
}

// The longest run of `pairs` (sorted by their first) whose seconds increase.
function longestIncreasing(pairs) {
  const tails = []; // tails[k]: index in pairs of the smallest end of a run of length k + 1
  const previous = new Array(pairs.length);
  pairs.forEach(([, j], index) => {
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (pairs[tails[middle]][1] < j) low = middle + 1;
      else high = middle;
    }
    previous[index] = low > 0 ? tails[low - 1] : -1;
    tails[low] = index;
  });
  const run = [];
  for (let index = tails.length ? tails[tails.length - 1] : -1; index >= 0; index = previous[index]) {
    run.push(pairs[index]);
  }
  return run.reverse();
}

// The token texts of the file's `macro_rules!` definitions: what an expansion of one of
// them can bring in without making it.
function definitionTokens(source) {
  const texts = new Set();
  if (!source.includes("macro_rules")) return texts;
  const tokens = tokenize(source);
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
  if (expansion === "") return { unchangedLines: [], joined: [] };
  const sourceLines = source.split("\n");
  const expansionLines = expansion.split("\n");
  const lineIds = new Map();
  const idOf = (line) => {
    let id = lineIds.get(line);
    if (id === undefined) lineIds.set(line, (id = lineIds.size));
    return id;
  };
  const pairs = matchSequences(sourceLines.map(idOf), expansionLines.map(idOf));

  const unchangedLines = pairs.map(([, j]) => j);
  const sourceStarts = lineStarts(source);
  const expansionStarts = lineStarts(expansion);
  const madeElsewhere = definitionTokens(source);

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
    const invocation = new Set(before.map((t) => t.text));
    for (const token of after) {
      if (invocation.has(token.text) || madeElsewhere.has(token.text)) continue;
      joined.push([afterOffset + token.from, afterOffset + token.to]);
    }
  }
  return { unchangedLines, joined };
}
