// Debian's chromium driven by playwright-core; no browser is downloaded.
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const EXECUTABLE = process.env.KORVANE_CHROMIUM || '/usr/bin/chromium';

// playwright-core starts chromium with a fresh profile folder of its own (--user-data-dir in a
// new temporary folder) and removes it on close.
// With `scrollbars` the page's scroll bars take their room as in the window (headless chromium
// hides them by default).
async function launch({ scrollbars = false } = {}) {
  const browser = await chromium.launch({
    executablePath: EXECUTABLE,
    ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [],
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return { browser, close: () => browser.close() };
}

// A fresh page that records every script error and every dialog a script opens.
async function openPage(browser, url, { width = 1440, height = 900 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const errors = [];
  const dialogs = [];
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', m => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text());
  });
  page.on('dialog', d => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  await page.goto(url);
  return { page, context, errors, dialogs };
}

// Waits until fn (run in the page) returns a truthy value; fails with the last value.
async function until(page, fn, arg, timeout = 15000) {
  const handle = await page.waitForFunction(fn, arg, { timeout, polling: 50 });
  return handle.jsonValue();
}

async function screenshot(page, name) {
  const dir = process.env.KORVANE_SHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, name + '.png') });
}

module.exports = { launch, openPage, until, screenshot };
