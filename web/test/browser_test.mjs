// The playground in a real browser: node test/browser_test.mjs --site DIR [--screenshot FILE]
// DIR is the built page (web/build.sh); the screenshot is of the first test's page.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { parseArgs } from "node:util";

import { launchBrowser } from "./browser.mjs";
import { startServer } from "./server.mjs";

const { values } = parseArgs({
  options: {
    site: { type: "string" },
    screenshot: { type: "string" },
  },
});

// The README's first example, as a user types it: the editor indents each new line itself.
const README_EXAMPLE = `use zindle::zindle;

macro_rules! getters {
    ($($field:ident: $ty:ty),*) => {
        zindle! {
            struct Config { $($field: $ty),* }
            impl Config {
                $(
                    #[doc = "Returns \`" $field "\`."]
                    pub fn [< get_ $field >](&self) -> &$ty { &self.$field }
                )*
            }
        }
    };
}

getters!(name: String, retries: u32);
`;

let server;
let browser;

before(async () => {
  server = await startServer(values.site);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(fragment = "") {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  page.on("requestfailed", (request) => errors.push(new Error(`${request.url()} failed`)));
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(server.url + fragment);
  await page.waitForSelector("body[data-engine]");
  assert.equal(await page.$eval("body", (body) => body.dataset.engine), "ready",
    await page.$eval("#engine-status", (status) => status.textContent));
  page.errors = errors;
  return page;
}

// Replaces the editor's text by typing, key by key.
async function typeCode(page, code) {
  await page.click("#editor .cm-content");
  await page.keyboard.down("Control");
  await page.keyboard.press("a");
  await page.keyboard.up("Control");
  await page.keyboard.press("Backspace");
  const lines = code.split("\n");
  for (const [i, line] of lines.entries()) {
    await page.keyboard.type(line.trimStart());
    if (i + 1 < lines.length) await page.keyboard.press("Enter");
  }
}

// The expansion once the page shows that of what is in the editor and the table.
async function expansionText(page) {
  await page.waitForFunction(() => window.zindlePlayground.settled);
  return page.evaluate(() => window.zindlePlayground.output.state.doc.toString());
}

test("typing the README's first example shows the joined names and doc strings", async () => {
  const page = await openPage();
  await typeCode(page, README_EXAMPLE);
  const text = await expansionText(page);
  assert.match(text, /pub fn get_name\(&self\) -> &String/);
  assert.match(text, /#\[doc = "Returns `name`."\]/);
  // The joined tokens are the ones picked out; the macro's definition is folded away.
  const joined = await page.$$eval("#expansion .cm-joined", (marks) => marks.map((mark) => mark.textContent));
  assert.deepEqual(joined, ['"Returns `name`."', "get_name", '"Returns `retries`."', "get_retries"]);
  assert.match(await page.$eval("#expansion .cm-folded", (fold) => fold.textContent), /unchanged lines/);
  if (values.screenshot) await page.screenshot({ path: values.screenshot });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("an unsupported modifier is underlined where the compiler points", async () => {
  const page = await openPage();
  const line = "zindle::item! { fn [< get_ x:shout >]() {} }";
  await typeCode(page, line);
  await expansionText(page);
  await page.waitForSelector("#editor .cm-lintRange-error");
  const underline = await page.$eval("#editor .cm-lintRange-error", (mark) => {
    const range = document.createRange();
    range.setStart(mark.closest(".cm-line"), 0);
    range.setEndBefore(mark);
    return { text: mark.textContent, column: range.toString().length + 1 };
  });
  assert.deepEqual(underline, { text: ":shout", column: line.indexOf(":shout") + 1 });
  const rendered = await page.$eval("#diagnostics", (pre) => pre.textContent);
  assert.match(rendered, /^error: unsupported modifier\n --> [^\n]*:1:29\n/);
  assert.match(rendered, /\n1 \| zindle::item! \{ fn \[< get_ x:shout >\]\(\) \{\} \}\n  \|\s+\^{6}/);
  assert.equal(await expansionText(page), "");
  await page.close();
});

test("a shared link brings back the code, the variables and the edition", async () => {
  const page = await openPage();
  const code = 'zindle::item! { fn [< get_ env!("FIELD") >]() -> u32 { 3 } }\n';
  await page.evaluate((code) => window.zindlePlayground.expand(code), code);
  await page.select("#edition", "2018");
  await page.click("#env-add");
  await page.keyboard.type("FIELD");
  await page.keyboard.press("Tab");
  await page.keyboard.type("retries");
  assert.equal(await expansionText(page), "fn get_retries() -> u32 { 3 }\n");
  await page.click("#share-copy");
  const link = await page.$eval("#share-link", (anchor) => anchor.href);
  assert.equal(new URL(link).hash, await page.evaluate(() => location.hash));
  await page.close();

  const opened = await openPage(new URL(link).hash);
  assert.equal(await opened.evaluate(() => window.zindlePlayground.editor.state.doc.toString()), code);
  assert.equal(await opened.$eval("#edition", (select) => select.value), "2018");
  const env = await opened.$$eval("#env-rows input", (inputs) => inputs.map((input) => input.value));
  assert.deepEqual(env, ["FIELD", "retries"]);
  assert.equal(await expansionText(opened), "fn get_retries() -> u32 { 3 }\n");
  await opened.close();
});

test("the keyboard reaches every control, leaves the editor and loads an example", async () => {
  const page = await openPage();
  await page.click("#editor .cm-content");
  // Tab indents inside the editor...
  await page.keyboard.press("Tab");
  assert.ok(await page.evaluate(() => document.activeElement.closest("#editor") !== null));
  // ...and Escape, Tab moves on to the next control.
  await page.keyboard.press("Escape");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "env-add");

  await page.close();

  // From the top of a fresh page, Tab visits the controls in reading order.
  const fresh = await openPage();
  const order = [];
  for (let i = 0; i < 6; i++) {
    await fresh.keyboard.press("Tab");
    order.push(await fresh.evaluate(() => document.activeElement.id || document.activeElement.className));
  }
  assert.deepEqual(order, ["example", "example-load", "edition", "share-link", "share-copy", "cm-content"]);

  // An example loads from the keyboard, with a row for the variable it reads.
  await fresh.focus("#example");
  const environment = await fresh.$$eval("#example option", (options) =>
    options.findIndex((option) => option.textContent === "Environment variables"));
  for (let i = 0; i < environment; i++) await fresh.keyboard.press("ArrowDown");
  await fresh.keyboard.press("Tab");
  await fresh.keyboard.press("Enter");
  assert.match(await expansionText(fresh), /const MY_APP_BUILD: u32 = 1;/);
  const env = await fresh.$$eval("#env-rows input", (inputs) => inputs.map((input) => input.value));
  assert.deepEqual(env, ["CARGO_PKG_NAME", "my-app"]);
  await fresh.close();
});

test("the page fits a narrow window at 200 % zoom and follows a dark system scheme", async () => {
  const page = await openPage();
  // 1280 pixels at 200 % zoom: 640 CSS pixels, each two device pixels.
  await page.setViewport({ width: 640, height: 900, deviceScaleFactor: 2 });
  const layout = await page.evaluate(() => ({
    overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
    stacked: document.querySelector("main > section:nth-of-type(2)").getBoundingClientRect().top >
      document.querySelector("main > section:nth-of-type(1)").getBoundingClientRect().bottom - 1,
  }));
  assert.deepEqual(layout, { overflow: 0, stacked: true });

  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await background(), "rgb(255, 255, 255)");
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  assert.equal(await background(), "rgb(22, 23, 27)");
  await page.close();
});
