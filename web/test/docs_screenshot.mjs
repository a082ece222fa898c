// The README's screenshot of the playground: node web/test/docs_screenshot.mjs SITE_DIR OUT.png
// (the page as it opens, with the README's first example, 1400 by 800 CSS pixels).
import { launchBrowser } from "./browser.mjs";
import { startServer } from "./server.mjs";

const [site, out] = process.argv.slice(2);
const server = await startServer(site);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 800 });
  await page.goto(server.url);
  await page.waitForSelector("body[data-engine=ready]");
  await page.evaluate(() => document.activeElement.blur());
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  await server.close();
}
