// Headless Debian chromium through puppeteer-core, for the tests and the benchmark.
import puppeteer from "puppeteer-core";

export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

export function launchBrowser() {
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Chromium refuses to start its sandbox as root, which is how CI runs; the pages it
    // opens here are our own, served from 127.0.0.1.
    args: process.getuid?.() === 0 ? ["--no-sandbox"] : [],
  });
}
