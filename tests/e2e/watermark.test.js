// The Watermark view against the stand-in API: queue, live preview, batch.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Stub } = require('./stub.js');
const { launch, openPage, until, screenshot } = require('./browser.js');

const PAGE = process.env.KORVANE_PAGE || path.join(__dirname, '..', '..', 'build', 'web', 'index.html');
const MASTER = '/srv/gara/Master';

let chrome;
before(async () => { chrome = await launch(); });
after(async () => { await chrome.close(); });

const item = (rel, tag = '') => ({ srcPath: MASTER + '/' + rel, relPath: rel, rootDir: MASTER, fromDir: true, ...(tag ? { tag } : {}) });

// The page on the Watermark view, with the Master folder holding the given photos.
async function studio(items = [item('Cat A/DSC0001.JPG', '104 ROSSI'), item('Cat A/DSC0002.JPG'), item('Cat B/DSC0003.JPG')],
  setup = () => {}) {
  const stub = await new Stub(PAGE).start();
  stub.setPhotos(['DSC0001.ARW']);
  stub.wm.folders[MASTER] = items;
  setup(stub);
  const opened = await openPage(chrome.browser, stub.url);
  const { page } = opened;
  await until(page, () => document.querySelectorAll('#filmstrip .thumb').length === 1);
  await page.click('#viewTabs .tab[data-mode="watermark"]');
  await until(page, n => document.querySelectorAll('#wmQueueList .wm-item').length === n, items.length);
  await until(page, () => !document.getElementById('wmPrevImg').classList.contains('hidden'));
  return { stub, ...opened, async close() { await opened.context.close(); await stub.stop(); } };
}

const text = (page, sel) => page.$eval(sel, n => n.textContent);
const { toastIs } = require('./session.js');
const toastText = page => until(page, () => {
  const t = document.getElementById('toast');
  return !t.classList.contains('hidden') && t.textContent;
});
async function waitFor(cond, ms = 5000) {
  const deadline = Date.now() + ms;
  while (!cond() && Date.now() < deadline) await new Promise(r => setTimeout(r, 20));
  assert.ok(cond());
}
const lastPreview = stub => stub.posts('/api/wm/preview').at(-1);

// Sets each field's values in turn and sends the events typing or dragging would, all in one
// task: however busy the machine, no pause of the page's passes between them.
function typeFields(page, fields) {
  return page.evaluate(fields => {
    for (const [id, values, commit] of fields) {
      const n = document.getElementById(id);
      for (const v of values) {
        n.value = v;
        n.dispatchEvent(new Event('input', { bubbles: true }));
      }
      if (commit) n.dispatchEvent(new Event('change', { bubbles: true }));
    }
  }, fields);
}

const typeInto = (page, id, values, commit = false) => typeFields(page, [[id, values, commit]]);

describe('the Watermark view', { timeout: 600000 }, () => {
  test('the first entry fills the queue from the session and previews the first photo', async () => {
    const s = await studio();
    const { page, stub } = s;
    assert.deepEqual(stub.posts('/api/wm/add-paths'), [{ paths: [MASTER], recursive: true, customOutDir: '', replace: true }]);
    assert.equal(await text(page, '#wmQueueCount'), '(3)');
    assert.equal(await text(page, '#wmSourcesHint'), '3 foto in coda');
    assert.deepEqual(await page.$$eval('#wmQueueList .wm-item', l => l.map(b => b.textContent)),
      ['Cat A/DSC0001.JPG104 ROSSI', 'Cat A/DSC0002.JPG', 'Cat B/DSC0003.JPG']);
    assert.equal(await page.$eval('#wmQueueList .wm-item-tag', n => getComputedStyle(n).color), 'rgb(38, 184, 147)');
    assert.equal(await text(page, '#wmPrevTitle'), 'DSC0001.JPG');
    assert.equal(await text(page, '#wmPrevFigures'), '600×400px · 50.1 KB · Q82');
    assert.equal(await text(page, '#wmStatus'), 'Pronto');
    const job = lastPreview(stub).job;
    assert.equal(lastPreview(stub).index, 0);
    assert.deepEqual(job.metadata, { preserveOriginal: true, author: 'Ostrana', copyright: '© Ostrana', tagTarget: 'exif_desc' });
    assert.equal(job.subfolderName, 'Provini');

    // A click selects another photo for the preview.
    await page.click('#wmQueueList .wm-item:nth-child(3)');
    await until(page, () => document.getElementById('wmPrevTitle').textContent === 'DSC0003.JPG');
    assert.equal(lastPreview(stub).index, 2);
    assert.ok(await page.$eval('#wmQueueList .wm-item:nth-child(3)', b => b.classList.contains('selected')));
    await screenshot(page, 'watermark');
    // The other language changes the view's own texts, not the photo's name.
    await page.click('#langBtn');
    assert.equal(await text(page, '#wmPrevTitle'), 'DSC0003.JPG');
    assert.equal(await text(page, '#wmSourcesHint'), '3 photos queued');
    assert.equal(await text(page, '#wmExport'), 'Generate Proofs');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a fresh page shows the queue the studio holds and never replaces it with the session', async () => {
    // Another page queued 100 photos of its own; the window opened again starts empty.
    const held = Array.from({ length: 100 }, (_, i) => item(`Scelte/DSC${String(i + 1).padStart(4, '0')}.JPG`));
    const s = await studio(held, stub => { stub.wm.queue = [...held]; });
    const { page, stub } = s;
    assert.deepEqual(stub.posts('/api/wm/add-paths'), []);
    assert.equal(stub.wm.queue.length, 100);
    assert.equal(await text(page, '#wmQueueCount'), '(100)');
    assert.equal(await text(page, '#wmSourcesHint'), '100 foto in coda');
    // The batch works on those: the studio still holds them.
    await page.click('#viewTabs .tab[data-mode="tether"]');
    await page.click('#viewTabs .tab[data-mode="watermark"]');
    await page.click('#wmExport');
    await waitFor(() => stub.posts('/api/wm/export').length === 1);
    assert.equal(stub.wm.progress.total, 100);
    assert.deepEqual(stub.posts('/api/wm/add-paths'), []);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('typing and dragging ask for one preview after the pause; a committed change at once', async () => {
    const s = await studio();
    const { page, stub } = s;
    await waitFor(() => stub.wm.previews >= 1);
    await page.waitForTimeout(300);
    const before = stub.wm.previews;
    await typeFields(page, [['wmText', ['G', 'GA', 'GAR', 'GARA ']], ['wmOpacity', ['0.9', '0.8', '0.65']]]);
    assert.equal(await text(page, '#wmOpacityVal'), '65%');
    await waitFor(() => stub.wm.previews === before + 1);
    await page.waitForTimeout(500);
    assert.equal(stub.wm.previews, before + 1);
    assert.deepEqual([lastPreview(stub).job.watermark.text, lastPreview(stub).job.watermark.opacityScale], ['GARA', 0.65]);

    // "0" in the size field sends 600; an empty byte limit shows the hint for 60 KB.
    await typeInto(page, 'wmSize', ['0'], true);
    await waitFor(() => stub.wm.previews === before + 2);
    assert.equal(lastPreview(stub).job.targetPx, 600);
    await typeInto(page, 'wmMaxKb', ['250']);
    assert.match(await text(page, '#wmMaxKbHint'), /^KB \(≤ 250[.,]000 B\)$/);
    await typeInto(page, 'wmMaxKb', ['']);
    assert.match(await text(page, '#wmMaxKbHint'), /^KB \(≤ 60[.,]000 B\)$/);
    // A box refreshes at once.
    await page.click('#wmDash');
    await waitFor(() => stub.wm.previews === before + 3);
    assert.equal(lastPreview(stub).job.watermark.showDashes, false);
    await s.close();
  });

  test('a late preview reply never replaces a newer one; a failed preview shows its error', async () => {
    const s = await studio();
    const { page, stub } = s;
    stub.rule('/api/wm/preview', { hold: true });
    await typeInto(page, 'wmSize', ['800'], true);
    await typeInto(page, 'wmSize', ['900'], true);
    await waitFor(() => stub.held.length === 2);
    const [older, newer] = stub.held.splice(0);
    newer.release();
    await until(page, () => document.getElementById('wmPrevFigures').textContent.startsWith('900×'));
    older.release();
    await page.waitForTimeout(400);
    assert.equal(await text(page, '#wmPrevFigures'), '900×400px · 50.1 KB · Q82');

    stub.clearRule('/api/wm/preview');
    stub.wm.previewError = 'Impossibile leggere DSC0001.JPG: file troncato';
    await typeInto(page, 'wmSize', ['1000'], true);
    await until(page, () => document.getElementById('wmPrevImg').classList.contains('hidden'));
    assert.equal(await text(page, '#wmPrevMsg'), 'Impossibile leggere DSC0001.JPG: file troncato');
    await page.click('#langBtn');
    assert.equal(await text(page, '#wmPrevMsg'), 'Impossibile leggere DSC0001.JPG: file troncato');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('with an empty queue the preview is the demo picture', async () => {
    const s = await studio([]);
    const { page, stub } = s;
    await until(page, () => document.getElementById('wmPrevTitle').textContent === 'Anteprima Demo');
    assert.equal(lastPreview(stub).index, -1);
    assert.equal(await text(page, '#wmSourcesHint'), 'Nessuna foto in coda.');
    // An export needs photos first.
    await page.click('#wmExport');
    assert.equal(await toastText(page), 'Aggiungi prima delle foto alla coda');
    assert.equal(stub.count('/api/wm/export'), 0);
    await s.close();
  });

  test('characters the lettering cannot draw are named beside the text field', async () => {
    const s = await studio();
    const { page } = s;
    assert.ok(await page.$eval('#wmTextWarn', n => n.classList.contains('hidden')));
    await page.fill('#wmText', 'Città d’Autunno · 3/4 (U23) #12');
    assert.ok(await page.$eval('#wmTextWarn', n => n.classList.contains('hidden')));
    await page.fill('#wmText', 'Finale 🏁 Straße 🏁');
    await until(page, () => !document.getElementById('wmTextWarn').classList.contains('hidden'));
    assert.equal(await text(page, '#wmTextWarn'), 'Caratteri non disegnabili nella filigrana: 🏁 ß');
    await page.fill('#wmText', 'FINALE');
    await until(page, () => document.getElementById('wmTextWarn').classList.contains('hidden'));
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a batch that started though its text was not saved says both', async () => {
    const s = await studio();
    const { page, stub } = s;
    stub.rule('/api/wm/export', { reply: { ok: true, settings_saved: false, error: 'Impostazioni non salvate: disco pieno' },
      applied: true, once: true });
    await page.click('#wmExport');
    await toastIs(page, 'Elaborazione Provini avviata \u2014 Impostazioni non salvate: disco pieno');
    assert.ok(await page.$eval('#wmCancel', b => !b.classList.contains('hidden')));
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a batch: start, progress with one poll in flight, cancel, end', async () => {
    const s = await studio();
    const { page, stub } = s;
    stub.wm.exportError = 'Nessuna foto da elaborare';
    await page.click('#wmExport');
    assert.equal(await toastText(page), 'Nessuna foto da elaborare');
    assert.ok(await page.$eval('#wmCancel', b => b.classList.contains('hidden')));
    stub.wm.exportError = '';

    // The browser may queue identical requests itself, so the page's own calls are counted.
    await page.evaluate(() => {
      const fetch0 = window.fetch;
      window.progressCalls = { now: 0, max: 0 };
      window.fetch = async (url, init) => {
        const mine = String(url).startsWith('/api/wm/progress');
        if (mine) window.progressCalls.max = Math.max(window.progressCalls.max, ++window.progressCalls.now);
        try { return await fetch0(url, init); } finally { if (mine) window.progressCalls.now--; }
      };
    });
    stub.rule('/api/wm/progress', { delay: 1200 });
    await page.click('#wmExport');
    await until(page, () => document.getElementById('toast').textContent === 'Elaborazione Provini avviata');
    const sent = stub.posts('/api/wm/export').at(-1);
    assert.equal(sent.openWhenDone, true);
    assert.equal(sent.regenerate, false);
    assert.equal(sent.job.overwrite, false);
    assert.ok(await page.$eval('#wmCancel', b => !b.classList.contains('hidden')));
    Object.assign(stub.wm.progress, { total: 4, done: 1, statusText: '1/4 DSC0001.JPG' });
    await until(page, () => document.getElementById('wmStatus').textContent === '1/4 DSC0001.JPG');
    assert.equal(await page.$eval('#wmBar', b => b.style.width), '25%');
    await page.waitForTimeout(1500);
    assert.equal(stub.maxInFlight.get('/api/wm/progress'), 1);
    assert.equal(await page.evaluate(() => window.progressCalls.max), 1);
    stub.clearRule('/api/wm/progress');

    // Polling goes on while another view is shown.
    await page.keyboard.press('t');
    Object.assign(stub.wm.progress, { done: 3, statusText: '3/4 DSC0003.JPG' });
    await until(page, () => document.getElementById('wmStatus').textContent === '3/4 DSC0003.JPG');
    await page.keyboard.press('w');

    await page.click('#wmCancel');
    assert.equal(await toastText(page), 'Annullamento richiesto...');
    assert.equal(stub.wm.cancels, 1);
    Object.assign(stub.wm.progress, { running: false, statusText: 'Annullato: 3 provini creati', summary: { succeeded: 3 } });
    await until(page, () => document.getElementById('wmCancel').classList.contains('hidden'));
    assert.equal(await toastText(page), 'Annullato: 3 provini creati');
    assert.equal(await page.$eval('#wmBar', b => b.style.width), '75%');
    const polls = stub.count('/api/wm/progress');
    await page.waitForTimeout(1200);
    assert.equal(stub.count('/api/wm/progress'), polls);

    // Regenerate rebuilds existing outputs; the summary's count is the toast without a status.
    await page.click('#wmRegen');
    await waitFor(() => stub.posts('/api/wm/export').length === 3);
    const regen = stub.posts('/api/wm/export').at(-1);
    assert.deepEqual([regen.regenerate, regen.job.overwrite], [true, true]);
    Object.assign(stub.wm.progress, { running: false, done: 4, statusText: '', summary: { succeeded: 4 } });
    await until(page, () => document.getElementById('toast').textContent === '4');
    assert.equal(await text(page, '#wmStatus'), '--');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('edits survive leaving and re-entering the view; the session refill follows the state', async () => {
    const s = await studio(undefined, stub => {
      stub.wm.preset.watermark.text = 'DAL FILE';
      stub.wm.preset.targetPx = 1600;
    });
    const { page, stub } = s;
    assert.equal(await page.$eval('#wmText', i => i.value), 'DAL FILE');
    assert.equal(await page.$eval('#wmSize', i => i.value), '1600');
    await typeInto(page, 'wmText', ['NUOVO TESTO'], true);
    await typeInto(page, 'wmScale', ['1.3'], true);
    await page.click('#wmDestCustom');
    await page.keyboard.press('t');
    await page.keyboard.press('w');
    await waitFor(() => stub.count('/api/wm/preview') >= 4);
    assert.equal(await page.$eval('#wmText', i => i.value), 'NUOVO TESTO');
    assert.equal(await page.$eval('#wmScale', i => i.value), '1.3');
    assert.equal(await text(page, '#wmScaleVal'), '130%');
    assert.ok(await page.$eval('#wmDestCustom', i => i.checked));
    assert.equal(await page.$eval('#wmCustomBox', b => b.style.opacity), '1');
    assert.equal(lastPreview(stub).job.watermark.text, 'NUOVO TESTO');
    assert.equal(stub.count('/api/wm/preset'), 1);
    // Nothing changed in the session: the queue is left alone.
    assert.equal(stub.count('/api/wm/add-paths'), 1);

    // A new state version refills the queue that follows the session.
    stub.wm.folders[MASTER].push(item('Cat B/DSC0004.JPG'));
    stub.addPhoto('DSC0002.ARW');
    await until(page, () => document.getElementById('kpiCaptures').textContent === '2');
    await page.keyboard.press('t');
    await page.keyboard.press('w');
    await until(page, () => document.querySelectorAll('#wmQueueList .wm-item').length === 4);
    assert.equal(stub.count('/api/wm/add-paths'), 2);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('dropped photos join the queue and stop following the session, which then rescans', async () => {
    const s = await studio();
    const { page, stub } = s;
    await page.evaluate(() => window.onNativeDropPaths(['/tmp/x/A.JPG', '/tmp/x/B.JPG', '/tmp/x/C.NEF']));
    await until(page, () => document.querySelectorAll('#wmQueueList .wm-item').length === 6);
    assert.deepEqual(stub.posts('/api/wm/add-paths').at(-1),
      { paths: ['/tmp/x/A.JPG', '/tmp/x/B.JPG', '/tmp/x/C.NEF'], recursive: true, customOutDir: '', replace: false });
    stub.addPhoto('DSC0002.ARW');
    await until(page, () => document.getElementById('kpiCaptures').textContent === '2');
    await page.keyboard.press('t');
    await page.keyboard.press('w');
    await waitFor(() => stub.count('/api/wm/rescan') === 1);
    assert.equal(stub.count('/api/wm/add-paths'), 2);
    assert.equal(await page.$$eval('#wmQueueList .wm-item', l => l.length), 6);

    // Use session goes back to the Master folder, replacing the queue.
    await page.click('#wmUseSession');
    await until(page, () => document.querySelectorAll('#wmQueueList .wm-item').length === 3);
    assert.equal(stub.posts('/api/wm/add-paths').at(-1).replace, true);
    await s.close();
  });

  test('sources, destination and logo pickers', async () => {
    const s = await studio();
    const { page, stub } = s;
    // A dismissed chooser changes nothing.
    await page.click('#wmAddFolder');
    await waitFor(() => stub.count('/api/wm/pick-folder') === 1);
    await page.waitForTimeout(200);
    assert.equal(await page.$$eval('#wmQueueList .wm-item', l => l.length), 3);

    stub.wm.folders['/data/Gara2'] = [item('X/1.JPG'), item('X/2.JPG')];
    stub.wm.pick = '/data/Gara2';
    await page.click('#wmSubfolders');
    await waitFor(() => stub.count('/api/wm/rescan') === 1);
    assert.deepEqual(stub.posts('/api/wm/rescan')[0], { recursive: false, customOutDir: '' });
    stub.wm.pickOutput = '/data/Out';
    await page.click('#wmBrowseOut');
    await until(page, () => document.getElementById('wmCustomPath').textContent === '/data/Out');
    // The folder chosen is where the proofs go: "Cartella personalizzata" is selected with it.
    assert.ok(await page.$eval('#wmDestCustom', i => i.checked));
    assert.equal(await page.$eval('#wmCustomBox', b => b.style.opacity), '1');
    // A folder the back end refuses (the session's Master) changes nothing and says why.
    stub.wm.pickOutputError = 'Cartella di destinazione non valida';
    await page.click('#wmDestSub');
    await page.click('#wmBrowseOut');
    await toastIs(page, 'Cartella di destinazione non valida');
    assert.equal(await text(page, '#wmCustomPath'), '/data/Out');
    assert.ok(await page.$eval('#wmDestSub', i => i.checked));
    stub.wm.pickOutputError = '';
    await page.click('#wmDestCustom');
    await page.click('#wmAddFiles');
    await until(page, () => document.querySelectorAll('#wmQueueList .wm-item').length === 5);
    assert.deepEqual(stub.posts('/api/wm/pick-files')[0], { recursive: false, customOutDir: '/data/Out' });

    stub.wm.pickLogo = 'C:\\loghi\\club.png';
    await page.click('#wmLogoPick');
    await until(page, () => document.getElementById('wmLogoName').textContent === 'club.png');
    await waitFor(() => lastPreview(stub).job.watermark.logoPngPath === 'C:\\loghi\\club.png');
    assert.equal(lastPreview(stub).job.outputDir, '/data/Out');
    await page.click('#wmLogoClear');
    await until(page, () => document.getElementById('wmLogoName').textContent === 'Nessun logo');
    await waitFor(() => lastPreview(stub).job.watermark.logoPngPath === '');

    await page.click('#wmClear');
    await until(page, () => document.querySelectorAll('#wmQueueList .wm-item').length === 0);
    await until(page, () => document.getElementById('wmPrevTitle').textContent === 'Anteprima Demo');
    // In English the texts follow, a picked folder stays.
    await page.click('#langBtn');
    assert.equal(await text(page, '#wmSourcesHint'), 'No photos in the queue.');
    assert.equal(await text(page, '#wmCustomPath'), '/data/Out');
    assert.equal(await text(page, '#wmStatus'), 'Ready');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a stored preset without a logo keeps the logo chosen before', async () => {
    const s = await studio(undefined, stub => {
      stub.wm.preset.watermark = { enabled: false, showDashes: false, text: 'EVENTO', opacityScale: 0.5, sizeScale: 1.25 };
      stub.wm.preset.enhancement = 'off';
      stub.wm.preset.resizeMode = 'height';
    });
    const { page } = s;
    const values = await page.evaluate(() => ['wmEnabled', 'wmDash', 'wmEnhance'].map(id => document.getElementById(id).checked)
      .concat(['wmText', 'wmEdge', 'wmOpacity'].map(id => document.getElementById(id).value)));
    assert.deepEqual(values, [false, false, false, 'EVENTO', 'height', '0.5']);
    assert.equal(await text(page, '#wmOpacityVal'), '50%');
    assert.equal(await text(page, '#wmScaleVal'), '125%');
    await page.evaluate(() => {
      Wm.logoPath = '/l/club.png';
      Wm.presetLoaded = false;
      Wm.edited = false;
      return loadWmPreset();
    });
    assert.equal(await text(page, '#wmLogoName'), 'club.png');
    await s.close();
  });
});
