// The page's own logic, outside the browser: node --test web/test/unit_test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";

import { commonSubsequence, compareExpansion, matchSequences } from "../src/diff.js";
import { byteOffsetsToIndices } from "../src/offsets.js";
import { decodeState, encodeState } from "../src/state.js";

// The length of a longest common subsequence, by dynamic programming.
function lcsLength(a, b) {
  const row = new Array(b.length + 1).fill(0);
  for (const x of a) {
    let diagonal = 0;
    for (let j = 1; j <= b.length; j++) {
      const above = row[j];
      row[j] = x === b[j - 1] ? diagonal + 1 : Math.max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return row[b.length];
}

function assertMatching(a, b, pairs) {
  pairs.forEach(([i, j], k) => {
    assert.equal(a[i], b[j], `${a} / ${b}: ${pairs}`);
    if (k > 0) assert.ok(i > pairs[k - 1][0] && j > pairs[k - 1][1], `${a} / ${b}: ${pairs}`);
  });
}

test("commonSubsequence finds a longest one; matchSequences a valid one", () => {
  let seed = 7;
  const random = (n) => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % n;
  for (let round = 0; round < 500; round++) {
    const symbols = 2 + random(20);
    const a = Array.from({ length: random(30) }, () => random(symbols));
    const b = Array.from({ length: random(30) }, () => random(symbols));
    const pairs = commonSubsequence(a, b);
    assert.equal(pairs.length, lcsLength(a, b), `${a} / ${b}`);
    assertMatching(a, b, pairs);
    assertMatching(a, b, matchSequences(a, b));
  }
});

const joinedTexts = (source, expansion) =>
  compareExpansion(source, expansion).joined.map(([from, to]) => expansion.slice(from, to));

test("compareExpansion picks out what the expansion made, not what it moved", () => {
  const cases = [
    {
      // A name joined in place is new, even where later code uses it.
      source: 'zindle::item! { fn [< get_ env!("FIELD") >]() -> u32 { 3 } }\nfn main() { get_retries(); }\n',
      expansion: "fn get_retries() -> u32 { 3 }\nfn main() { get_retries(); }\n",
      joined: ["get_retries"],
      unchanged: [1, 2],
    },
    {
      // Tokens that a macro_rules! body brings are not; the joined doc string is.
      source: 'macro_rules! m { ($f:ident) => { zindle! { #[doc = "A " $f] fn [< $f _x >]() {} } } }\nm!(go);\n',
      expansion: 'macro_rules! m { ($f:ident) => { zindle! { #[doc = "A " $f] fn [< $f _x >]() {} } } }\n#[doc = "A go"] fn go_x() {}\n',
      joined: ['"A go"', "go_x"],
      unchanged: [0, 2],
    },
    {
      // Lines repeated around the invocations ("}") still match where they stand.
      source: "fn a() {\n}\nzindle::item! { fn [< b 1 >]() {} }\nfn c() {\n}\nzindle::item! {\n    fn [< d 2 >]() {}\n}\nfn e() {\n}\n",
      expansion: "fn a() {\n}\nfn b1() {}\nfn c() {\n}\nfn d2() {}\nfn e() {\n}\n",
      joined: ["b1", "d2"],
      unchanged: [0, 1, 3, 4, 6, 7, 8],
    },
    {
      source: "fn main() {}\n",
      expansion: "fn main() {}\n",
      joined: [],
      unchanged: [0, 1],
    },
    {
      // A failed expansion has no text.
      source: "zindle::item! { fn [< a:shout >]() {} }\n",
      expansion: "",
      joined: [],
      unchanged: [],
    },
  ];
  for (const { source, expansion, joined, unchanged } of cases) {
    assert.deepEqual(joinedTexts(source, expansion), joined, source);
    assert.deepEqual(compareExpansion(source, expansion).unchangedLines, unchanged, source);
  }
});

test("a large file with every line changed is compared without blowing up", () => {
  const source = Array.from({ length: 3000 }, (_, i) => `zindle::item! { fn [< f ${i} >]() {} }`).join("\n");
  const expansion = Array.from({ length: 3000 }, (_, i) => `fn f${i}() {}`).join("\n");
  const { joined, unchangedLines } = compareExpansion(source, expansion);
  assert.equal(unchangedLines.length, 0);
  assert.equal(joined.length, 3000);
});

test("the state survives the URL fragment, and a damaged fragment is refused", () => {
  const state = { code: "fn grüße() {} // 😀\n", env: [["A", "b=c"], ["PREFIX", ""]], edition: "2018" };
  const fragment = encodeState(state);
  assert.match(fragment, /^s=[A-Za-z0-9_-]+$/);
  assert.deepEqual(decodeState("#" + fragment), state);
  for (const damaged of ["", "#", "#s=", "#s=!!", "#x=abc", "#s=" + fragment.slice(2, -3)]) {
    assert.equal(decodeState(damaged), null, damaged);
  }
  // Fields missing or of the wrong kind take their defaults.
  const partial = "s=" + Buffer.from(JSON.stringify({ code: "x", edition: "1999", env: [[1, 2], "bad"] })).toString("base64url");
  assert.deepEqual(decodeState(partial), { code: "x", env: [["1", "2"]], edition: "2021" });
});

test("byte offsets of the engine's spans become the editor's UTF-16 offsets", () => {
  // a: 1 byte, ß: 2, 語: 3, 😀: 4 bytes and 2 UTF-16 units.
  const text = "aß語😀b";
  assert.deepEqual(byteOffsetsToIndices(text, [0, 1, 3, 6, 10, 11, 99]), [0, 1, 2, 3, 5, 6, 6]);
  assert.deepEqual(byteOffsetsToIndices("plain", [5, 0, 2]), [5, 0, 2]);
});
