// The Watermark view against the real korvane program: sources, destination, live preview,
// batches on photos made here, and the proof settings across a restart.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, openPage, until, screenshot } = require('./browser.js');
const { Korvane } = require('./korvane-process.js');
const { text } = require('./session.js');

let chrome;
let korvane;
let address;

before(async () => {
  chrome = await launch();
  korvane = new Korvane().start();
  address = await korvane.address();
});

after(async () => {
  await chrome.close();
  await korvane.dispose(!!process.exitCode);
});

const CONVERT = fs.existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert';

// A photo of w×h pixels; with grain its proofs need a real byte budget.
function makePhoto(file, w, h, colours, grain = true) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync(CONVERT, ['-size', `${w}x${h}`, `gradient:${colours}`,
    '-fill', '#f0f0f0', '-draw', `circle ${w / 3},${h / 2} ${w / 3 + h / 5},${h / 2}`,
    ...(grain ? ['-attenuate', '0.4', '+noise', 'Gaussian'] : []), '-quality', '92', file]);
}

// The photos of a small event in a folder of HOME: two categories, one photo with a race tag
// in its sidecar.
function makeEvent(name) {
  const dir = path.join(korvane.home, name);
  makePhoto(path.join(dir, 'Cat A', 'DSC0001.JPG'), 1500, 1000, '#26b893-#121417');
  makePhoto(path.join(dir, 'Cat A', 'DSC0002.JPG'), 1500, 1000, '#c04020-#202060');
  makePhoto(path.join(dir, 'Cat B', 'DSC0003.JPG'), 1000, 1500, '#e0c020-#103010');
  fs.writeFileSync(path.join(dir, 'Cat A', 'DSC0002.xmp'),
    '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">' +
    '<rdf:Description xmlns:korvane="http://ns.korvane.app/1.0/"><korvane:Tag>104 ROSSI</korvane:Tag>' +
    '</rdf:Description></rdf:RDF></x:xmpmeta>');
  return dir;
}

// Every file under dir, relative, sorted.
function filesUnder(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true })
    .filter(rel => fs.statSync(path.join(dir, rel)).isFile()).sort();
}

function digests(dir) {
  return Object.fromEntries(filesUnder(dir).map(rel =>
    [rel, crypto.createHash('sha256').update(fs.readFileSync(path.join(dir, rel))).digest('hex')]));
}

// The pixel size of a JPEG from its frame header; null when the bytes are not a JPEG.
function jpegSize(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  for (let i = 2; i + 9 < bytes.length;) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1];
    if (marker === 0xff) { i++; continue; }
    const len = bytes.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7) };
    }
    i += 2 + len;
  }
  return null;
}

const dataUrlBytes = url => Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
const value = (page, sel) => page.$eval(sel, n => (n.type === 'checkbox' ? n.checked : n.value));
const queueLabels = page => page.$$eval('#wmQueueList .wm-item', l => l.map(b => b.textContent));
const previewSrc = page => page.$eval('#wmPrevImg', i => i.getAttribute('src') || '');

// A new preview image other than `before`, fully decoded.
async function previewAfter(page, before) {
  await until(page, b => {
    const i = document.getElementById('wmPrevImg');
    return !i.classList.contains('hidden') && i.getAttribute('src') !== b && i.complete && i.naturalWidth > 0;
  }, before, 30000);
  return previewSrc(page);
}

// Types into a field and commits it, as leaving the field does.
async function commit(page, sel, v) {
  await page.fill(sel, v);
  await page.press(sel, 'Tab');
}

// Moves a slider through values as a drag does, then lets it go.
function drag(page, id, values) {
  return page.evaluate(([id, values]) => {
    const n = document.getElementById(id);
    for (const v of values) {
      n.value = v;
      n.dispatchEvent(new Event('input', { bubbles: true }));
    }
    n.dispatchEvent(new Event('change', { bubbles: true }));
  }, [id, values]);
}

// The page on the Watermark view of the running program, the session's state loaded.
async function studio() {
  const opened = await openPage(chrome.browser, address);
  const { page } = opened;
  await until(page, m => document.getElementById('masterPath').textContent === m, korvane.master, 30000);
  await recordToasts(page);
  await page.click('#viewTabs .tab[data-mode="watermark"]');
  await until(page, () => {
    const i = document.getElementById('wmPrevImg');
    return !i.classList.contains('hidden') && i.complete && i.naturalWidth > 0;
  }, null, 30000);
  return opened;
}

// Replaces the queue with one folder dropped on the window. The drop comes after the program
// answered the clear, as an operator's would: sent at once, the two requests could be served
// in either order.
async function queueFolder(page, dir, n) {
  const [cleared] = await Promise.all([page.waitForResponse(r => r.url().endsWith('/api/wm/clear')), page.click('#wmClear')]);
  await cleared.finished();
  await until(page, () => document.querySelectorAll('#wmQueueList .wm-item').length === 0);
  await page.evaluate(p => window.onNativeDropPaths([p]), dir);
  await until(page, n => document.querySelectorAll('#wmQueueList .wm-item').length === Math.min(n, 200), n, 60000);
}

// The folder chooser has no window here; the operator's choice stands in for its reply.
async function chooseDestination(page, dir) {
  await page.route('**/api/wm/pick-output', route => route.fulfill({ json: { ok: true, dir } }));
  await page.click('#wmDestCustom');
  await page.click('#wmBrowseOut');
  await until(page, d => document.getElementById('wmCustomPath').textContent === d, dir);
  await page.unroute('**/api/wm/pick-output');
}

// Every text the toast shows from now on, kept in the page: a toast can be replaced before a
// poll sees it on a busy machine.
function recordToasts(page) {
  return page.evaluate(() => {
    window.toastsSeen = [];
    const box = document.getElementById('toast');
    new MutationObserver(() => {
      if (!box.classList.contains('hidden')) window.toastsSeen.push(box.textContent);
    }).observe(box, { childList: true, characterData: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  });
}
const toastCount = page => page.evaluate(() => window.toastsSeen.length);

// Waits for the toast to have shown `want` since the count `from`; the toasts are the error.
async function toastShown(page, want, from, timeout = 30000) {
  try {
    await until(page, ([w, f]) => window.toastsSeen.slice(f).includes(w), [want, from], timeout);
  } catch (e) {
    throw new Error(`no toast "${want}" among ${JSON.stringify(await page.evaluate(() => window.toastsSeen))}`);
  }
}

// Starts a batch and waits for the page to say it ended, with the final status as the last
// toast; the final status line.
async function runBatch(page, button = '#wmExport') {
  const from = await toastCount(page);
  await page.click(button);
  await toastShown(page, 'Elaborazione Provini avviata', from);
  await until(page, () => document.getElementById('wmCancel').classList.contains('hidden'), null, 120000);
  const status = await text(page, '#wmStatus');
  await toastShown(page, status, from + 1);
  return status;
}

describe('the Watermark view on the real program', { timeout: 600000 }, () => {
  test('a dropped folder fills the queue; the preview is a JPEG of the chosen photo and follows the style', async () => {
    const event = makeEvent('Gara');
    const { page, context, errors, dialogs } = await studio();
    // The Master folder holds no photo yet: the demo picture.
    assert.equal(await text(page, '#wmPrevTitle'), 'Anteprima Demo');
    assert.equal(await text(page, '#wmSourcesHint'), 'Nessuna foto in coda.');

    await page.evaluate(p => window.onNativeDropPaths([p]), event);
    await until(page, () => document.querySelectorAll('#wmQueueList .wm-item').length === 3, null, 30000);
    assert.deepEqual(await queueLabels(page), ['Cat A/DSC0001.JPG', 'Cat A/DSC0002.JPG104 ROSSI', 'Cat B/DSC0003.JPG']);
    assert.equal(await text(page, '#wmQueueCount'), '(3)');
    assert.equal(await text(page, '#wmSourcesHint'), '3 foto in coda');

    // The first photo, proofed with the controls' settings: 600 px on the long edge, 60 KB.
    await until(page, () => document.getElementById('wmPrevTitle').textContent === 'DSC0001.JPG', null, 30000);
    let src = await previewAfter(page, '');
    assert.match(src, /^data:image\/jpeg;base64,/);
    let jpeg = dataUrlBytes(src);
    assert.deepEqual(jpegSize(jpeg), { width: 600, height: 400 });
    assert.ok(jpeg.length <= 60000, `${jpeg.length} bytes`);
    const figures = (await text(page, '#wmPrevFigures')).match(/^600×400px · (\d+\.\d) KB · Q\d+$/);
    assert.equal(figures?.[1], (jpeg.length / 1024).toFixed(1));

    // Another photo: the upright one.
    await page.click('#wmQueueList .wm-item:nth-child(3)');
    await until(page, () => document.getElementById('wmPrevTitle').textContent === 'DSC0003.JPG', null, 30000);
    src = await previewAfter(page, src);
    assert.deepEqual(jpegSize(dataUrlBytes(src)), { width: 400, height: 600 });

    // Each style change brings a new picture: text typed, opacity dragged, dashes, size.
    await page.fill('#wmText', 'TROFEO 2026');
    src = await previewAfter(page, src);
    await drag(page, 'wmOpacity', ['0.9', '0.6', '0.4']);
    assert.equal(await text(page, '#wmOpacityVal'), '40%');
    src = await previewAfter(page, src);
    await page.click('#wmDash');
    src = await previewAfter(page, src);
    await commit(page, '#wmSize', '900');
    await until(page, () => document.getElementById('wmPrevFigures').textContent.startsWith('600×900px'), null, 30000);
    src = await previewAfter(page, src);
    assert.deepEqual(jpegSize(dataUrlBytes(src)), { width: 600, height: 900 });

    // A logo joins the picture, and taking it away gives the same picture as before.
    const logo = path.join(korvane.home, 'club.png');
    execFileSync(CONVERT, ['-size', '300x120', 'xc:none', '-fill', '#ffffff', '-draw', 'circle 150,60 200,60', logo]);
    await page.route('**/api/wm/pick-logo', route => route.fulfill({ json: { ok: true, path: logo } }));
    await page.click('#wmLogoPick');
    await until(page, () => document.getElementById('wmLogoName').textContent === 'club.png');
    const withLogo = await previewAfter(page, src);
    await page.click('#wmLogoClear');
    assert.equal(await text(page, '#wmLogoName'), 'Nessun logo');
    assert.equal(await previewAfter(page, withLogo), src);

    // Without a chooser the program's reply leaves the destination as it was.
    await page.click('#wmDestCustom');
    await Promise.all([page.waitForResponse(r => r.url().endsWith('/api/wm/pick-output')), page.click('#wmBrowseOut')]);
    assert.equal(await text(page, '#wmCustomPath'), 'Nessuna cartella scelta');
    const out = path.join(korvane.home, 'Proofs');
    await chooseDestination(page, out);
    assert.equal(await page.$eval('#wmCustomBox', b => b.style.opacity), '1');
    await screenshot(page, 'watermark-real');
    assert.deepEqual(errors, []);
    assert.deepEqual(dialogs, []);
    await context.close();
  });

  test('a batch writes one proof per photo within the limits and leaves the sources as they were', async () => {
    const event = makeEvent('Gara2');
    const before = digests(event);
    const { page, context, errors } = await studio();
    await queueFolder(page, event, 3);
    const out = path.join(korvane.home, 'Proofs2');
    await chooseDestination(page, out);
    await commit(page, '#wmSize', '800');
    await commit(page, '#wmMaxKb', '40');
    await page.fill('#wmText', 'GARA');

    const status = await runBatch(page);
    assert.equal(status, 'Completato! 3 provini creati • 🏷️ 1 con Tag concorrente EXIF/IPTC/XMP');
    assert.equal(await page.$eval('#wmBar', b => b.style.width), '100%');

    assert.deepEqual(filesUnder(out), ['Cat A/DSC0001.jpg', 'Cat A/DSC0002.jpg', 'Cat B/DSC0003.jpg']);
    const sizes = filesUnder(out).map(rel => {
      const bytes = fs.readFileSync(path.join(out, rel));
      assert.ok(bytes.length <= 40000, `${rel}: ${bytes.length} bytes`);
      return jpegSize(bytes);
    });
    assert.deepEqual(sizes, [{ width: 800, height: 533 }, { width: 800, height: 533 }, { width: 533, height: 800 }]);
    assert.deepEqual(digests(event), before);

    // A second export keeps the proofs there are; regenerate rebuilds them, here only the
    // tagged photo's, at the new size.
    const proofs = digests(out);
    await page.setChecked('#wmOpenDone', false);
    assert.equal(await runBatch(page), 'Completato! 0 provini creati');
    assert.deepEqual(digests(out), proofs);
    await page.setChecked('#wmOnlyTagged', true);
    await commit(page, '#wmSize', '700');
    assert.equal(await runBatch(page, '#wmRegen'), 'Completato! 1 provini creati • 🏷️ 1 con Tag concorrente EXIF/IPTC/XMP');
    const again = digests(out);
    assert.deepEqual(Object.keys(again), Object.keys(proofs));
    assert.deepEqual(Object.keys(again).filter(rel => again[rel] !== proofs[rel]), ['Cat A/DSC0002.jpg']);
    assert.deepEqual(jpegSize(fs.readFileSync(path.join(out, 'Cat A/DSC0002.jpg'))), { width: 700, height: 467 });
    assert.deepEqual(digests(event), before);

    // Open-when-done showed the destination once; the button shows it again.
    assert.equal(korvane.opened().filter(t => t === out).length, 1);
    await page.click('#wmOpenOut');
    for (let i = 0; i < 200 && korvane.opened().filter(t => t === out).length < 2; i++) await page.waitForTimeout(50);
    assert.equal(korvane.opened().filter(t => t === out).length, 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('cancelling a longer batch stops it, and the page says so', async () => {
    const N = 160;
    const event = path.join(korvane.home, 'Gara3');
    makePhoto(path.join(event, 'Arrivo', 'DSC1000.JPG'), 4000, 2667, '#26b893-#121417', false);
    for (let i = 1; i < N; i++) {
      fs.copyFileSync(path.join(event, 'Arrivo', 'DSC1000.JPG'), path.join(event, 'Arrivo', `DSC${1000 + i}.JPG`));
    }
    const { page, context, errors } = await studio();
    await queueFolder(page, event, N);
    assert.equal(await text(page, '#wmQueueCount'), `(${N})`);
    // Proofs into the "Provini" folder of the dropped folder, its tree kept.
    await page.click('#wmDestSub');
    const opened = korvane.opened().length;

    const from = await toastCount(page);
    await page.click('#wmExport');
    await toastShown(page, 'Elaborazione Provini avviata', from);
    await page.click('#wmCancel');
    await toastShown(page, 'Annullamento richiesto...', from + 1);
    await until(page, () => document.getElementById('wmCancel').classList.contains('hidden'), null, 120000);
    const status = await text(page, '#wmStatus');
    const m = status.match(/^Operazione annullata \((\d+)\/(\d+) provini salvati\)\.$/);
    assert.ok(m, status);
    assert.equal(Number(m[2]), N);
    const saved = Number(m[1]);
    assert.ok(saved < N, status);
    await toastShown(page, status, from + 2);
    // Whole proofs only, as many as the page says, and the folder is not opened.
    const proofs = filesUnder(path.join(event, 'Provini'));
    assert.equal(proofs.length, saved);
    assert.ok(proofs.every(p => /^Arrivo\/DSC1\d{3}\.jpg$/.test(p)), proofs.join(' '));
    assert.equal(korvane.opened().length, opened);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('edits survive leaving the view, and the stored settings come back after a restart', async () => {
    const event = makeEvent('Gara4');
    let { page, context, errors } = await studio();
    await queueFolder(page, event, 3);
    await page.fill('#wmText', 'TROFEO DEL LAGO');
    await drag(page, 'wmScale', ['1.1', '1.25']);
    await page.setChecked('#wmDash', false);
    await page.setChecked('#wmEnhance', false);
    await page.selectOption('#wmEdge', 'width');
    await commit(page, '#wmMaxKb', '120');
    await commit(page, '#wmSize', '1000');
    await until(page, () => document.getElementById('wmPrevFigures').textContent.startsWith('1000×667px'), null, 30000);

    const controls = () => Promise.all(['#wmText', '#wmScale', '#wmDash', '#wmEnhance', '#wmEdge', '#wmMaxKb', '#wmSize']
      .map(sel => value(page, sel)));
    const edited = ['TROFEO DEL LAGO', '1.25', false, false, 'width', '120', '1000'];
    assert.deepEqual(await controls(), edited);
    await page.keyboard.press('t');
    await page.keyboard.press('w');
    await until(page, () => document.getElementById('wmPrevFigures').textContent.startsWith('1000×667px'), null, 30000);
    assert.deepEqual(await controls(), edited);
    assert.equal(await text(page, '#wmScaleVal'), '125%');

    assert.deepEqual(errors, []);
    await context.close();

    // The file takes at most one write per 1.2 s, so the last edits may not be in it yet:
    // quitting the program writes them.
    address = await korvane.restart();
    const file = path.join(korvane.home, '.config', 'Korvane', 'watermark_preset.json');
    const preset = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(preset.watermark.text, 'TROFEO DEL LAGO');
    assert.deepEqual([preset.targetPx, preset.maxKb, preset.resizeMode, preset.enhancement, preset.watermark.showDashes,
      preset.watermark.sizeScale], [1000, 120, 'width', 'off', false, 1.25]);
    ({ page, context, errors } = await studio());
    assert.deepEqual(await controls(), edited);
    assert.equal(await text(page, '#wmScaleVal'), '125%');
    assert.match(await text(page, '#wmMaxKbHint'), /^KB \(≤ 120[.,]000 B\)$/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the queue follows the session folder: new shots appear on coming back, the sub-folder box rescans', async () => {
    makePhoto(path.join(korvane.master, 'DSC0101.JPG'), 900, 600, '#26b893-#121417', false);
    makePhoto(path.join(korvane.master, 'Arrivo', 'DSC0102.JPG'), 900, 600, '#c04020-#202060', false);
    const { page, context, errors } = await studio();
    await page.click('#wmUseSession');
    await until(page, () => document.querySelectorAll('#wmQueueList .wm-item').length === 2, null, 30000);
    assert.deepEqual(await queueLabels(page), ['Arrivo/DSC0102.JPG', 'DSC0101.JPG']);

    // A shot arrives while another view is shown.
    await page.keyboard.press('t');
    const shots = Number(await text(page, '#kpiCaptures'));
    makePhoto(path.join(korvane.master, 'DSC0103.JPG'), 900, 600, '#e0c020-#103010', false);
    await until(page, n => Number(document.getElementById('kpiCaptures').textContent) > n, shots, 30000);
    await page.keyboard.press('w');
    await until(page, () => document.querySelectorAll('#wmQueueList .wm-item').length === 3, null, 30000);
    assert.deepEqual(await queueLabels(page), ['Arrivo/DSC0102.JPG', 'DSC0101.JPG', 'DSC0103.JPG']);

    await page.setChecked('#wmSubfolders', false);
    await until(page, () => document.querySelectorAll('#wmQueueList .wm-item').length === 2, null, 30000);
    assert.deepEqual(await queueLabels(page), ['DSC0101.JPG', 'DSC0103.JPG']);
    await page.setChecked('#wmSubfolders', true);
    await until(page, () => document.querySelectorAll('#wmQueueList .wm-item').length === 3, null, 30000);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
