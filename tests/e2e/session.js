// A stub session with the page open on it, and small readers of what the operator sees.
const path = require('node:path');
const { Stub } = require('./stub.js');
const { openPage, until } = require('./browser.js');

const PAGE = process.env.KORVANE_PAGE || path.join(__dirname, '..', '..', 'build', 'web', 'index.html');

// A stub with three shots (newest first) and the page open on it, state loaded.
async function openSession(browser, photos = ['DSC0003.ARW', 'DSC0002.ARW', 'DSC0001.ARW'], setup = () => {}, viewport) {
  const stub = await new Stub(PAGE).start();
  stub.setPhotos(photos);
  stub.newest = photos[0] || '';
  setup(stub);
  const opened = await openPage(browser, stub.url, viewport);
  await until(opened.page, n => document.querySelectorAll('#filmstrip .thumb').length === n, Math.min(2500, photos.length));
  return { stub, ...opened, async close() { await opened.context.close(); await stub.stop(); } };
}

const text = (page, sel) => page.$eval(sel, n => n.textContent);
const toastText = page => until(page, () => {
  const t = document.getElementById('toast');
  return !t.classList.contains('hidden') && t.textContent;
});

// Waits until the stub's session holds what fn checks.
async function stubUntil(page, fn) {
  const deadline = Date.now() + 10000;
  while (!fn()) {
    if (Date.now() > deadline) throw new Error('the stub never got there');
    await page.waitForTimeout(30);
  }
}

// Waits for the toast to show exactly this text (an earlier one may still be up).
const toastIs = (page, want) => until(page, w => {
  const t = document.getElementById('toast');
  return !t.classList.contains('hidden') && t.textContent === w;
}, want);

// The window pushes a camera record while a download runs, and the back end's state carries the
// same one from then on: the stub holds it too, so a state answered after the push agrees with it.
async function pushDownload(s, rec) {
  Object.assign(s.stub.sony, rec);
  await s.page.evaluate(r => window.onLiveCameraDownload(r), rec);
}

module.exports = { PAGE, openSession, text, toastText, toastIs, stubUntil, pushDownload };
