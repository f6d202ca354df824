// Journeys of the operator through the page, against the stand-in API.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, until, screenshot } = require('./browser.js');
const { openSession, text, toastText, toastIs, stubUntil, pushDownload } = require('./session.js');

let chrome;
before(async () => { chrome = await launch(); });
after(async () => { await chrome.close(); });

const session = (photos, setup) => openSession(chrome.browser, photos, setup);

describe('the page', { timeout: 600000 }, () => {
  test('starts without errors and shows the session in the dark theme', async () => {
    const s = await session();
    const { page } = s;
    assert.equal(await page.title(), 'Korvane by Ostrana');
    assert.equal(await text(page, '#kpiCaptures'), '3');
    assert.equal(await text(page, '#camLabel'), 'USB in attesa');
    assert.equal(await text(page, '#dlLabel'), 'Download foto: pronto');
    assert.equal(await text(page, '#masterPath'), '/srv/gara/Master');
    assert.equal(await page.$eval('body', b => getComputedStyle(b).backgroundColor), 'rgb(18, 20, 23)');
    assert.equal(await text(page, '#fileBadge'), 'DSC0003.ARW');
    await until(page, () => document.getElementById('exifLine').textContent !== '--');
    await page.waitForTimeout(1000);
    await screenshot(page, 'tether');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a new shot appears in the filmstrip, follows to the stage with its EXIF line', async () => {
    const s = await session();
    const { page, stub } = s;
    stub.exif.set('DSC0004.ARW', { model: 'ILCE-1', shutter: '1/4000s', aperture: 'f/4', iso: '800', focal: '400mm' });
    stub.addPhoto('DSC0004.ARW');
    await until(page, () => document.querySelector('#filmstrip .thumb.focused')?.dataset.rel === 'DSC0004.ARW');
    assert.equal(await page.$eval('#filmstrip .thumb', n => n.dataset.rel), 'DSC0004.ARW');
    await until(page, () => document.getElementById('exifLine').textContent === 'ILCE-1 · 1/4000s · f/4 · ISO 800 · 400mm');
    assert.equal(await text(page, '#fileBadge'), 'DSC0004.ARW');
    assert.match(await page.$eval('#stageImg', i => i.src), /enhance-preview\?rel=DSC0004\.ARW&preset=low&wm=0$/);
    assert.equal(await text(page, '#kpiCaptures'), '4');
    // The strip kept its old nodes: nothing was rebuilt for one new shot.
    assert.equal(stub.count('/api/photo/thumb'), 4);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a picked photo is drawn in the frame its name shows, though the stage\'s own picture loads later', async () => {
    const s = await session();
    const { page, stub } = s;
    await until(page, () => [...document.querySelectorAll('#filmstrip .thumb img')].every(i => i.complete && i.naturalWidth > 0));
    // The window's engine hands back even a cached picture some frames later: so does the stage's
    // picture here, whose loads are held.
    stub.rule('/api/photo/thumb', { hold: true });
    stub.rule('/api/photo/enhance-preview', { hold: true });
    await page.evaluate(() => Object.defineProperty(document.getElementById('stageImg'), 'complete', { get: () => false }));
    // What the stage draws in the same task as the click that names the photo.
    const drawnWithName = () => page.evaluate(() => {
      document.querySelector('#filmstrip .thumb[data-rel="DSC0001.ARW"]').click();
      const visible = n => !n.classList.contains('hidden') && getComputedStyle(n).visibility !== 'hidden' && n.getBoundingClientRect().width > 0;
      const img = document.getElementById('stageImg');
      const standIn = document.getElementById('stageStandIn');
      return { name: document.getElementById('fileBadge').textContent,
        drawn: (visible(img) && img.dataset.rel === 'DSC0001.ARW') || (visible(standIn) && standIn.dataset.rel === 'DSC0001.ARW'),
        loading: visible(document.getElementById('stageLoading')) };
    });
    assert.deepEqual(await drawnWithName(), { name: 'DSC0001.ARW', drawn: true, loading: false });
    // The stand-in is the filmstrip's picture: the same pixels.
    assert.ok(await page.$eval('#stageStandIn', c => c.width > 0 && c.getContext('2d').getImageData(c.width / 2, c.height / 2, 1, 1).data[3] === 255));
    stub.clearRule('/api/photo/thumb');
    stub.clearRule('/api/photo/enhance-preview');
    stub.releaseHeld();
    await until(page, () => document.getElementById('stageImg').dataset.kind === 'preview' &&
      document.getElementById('stageStandIn').classList.contains('hidden') && getComputedStyle(document.getElementById('stageImg')).visibility !== 'hidden');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a fresh shot without a thumbnail yet shows it is loading, with its name, until its picture comes', async () => {
    const s = await session();
    const { page, stub } = s;
    stub.rule('/api/photo/thumb', { hold: true });
    stub.rule('/api/photo/enhance-preview', { hold: true });
    // Auto-follow off: the operator goes to the new shot with End.
    await page.evaluate(() => { Tether.sel.follow = false; });
    stub.addPhoto('DSC0004.ARW');
    await until(page, () => document.querySelector('#filmstrip .thumb[data-rel="DSC0004.ARW"]'));
    await page.keyboard.press('End');
    await until(page, () => document.getElementById('fileBadge').textContent === 'DSC0004.ARW');
    const loading = () => page.evaluate(() => {
      const n = document.getElementById('stageLoading');
      return !n.classList.contains('hidden') && n.getBoundingClientRect().width > 0 ? n.textContent : '';
    });
    assert.equal(await loading(), 'Caricamento anteprima…DSC0004.ARW');
    await screenshot(page, 'stage-loading');
    stub.clearRule('/api/photo/thumb');
    stub.clearRule('/api/photo/enhance-preview');
    stub.releaseHeld();
    await until(page, () => document.getElementById('stageImg').dataset.kind === 'preview' &&
      document.getElementById('stageImg').complete && document.getElementById('stageLoading').classList.contains('hidden'));
    assert.equal(await loading(), '');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('the paused auto-follow counts the shots that landed, five at once included, and keeps the held thumbnail in view', async () => {
    const s = await session();
    const { page, stub } = s;
    await page.click('#filmstrip .thumb[data-rel="DSC0001.ARW"]');
    // Five shots land between two looks of the page.
    for (let i = 4; i <= 8; i++) stub.addPhoto(`DSC000${i}.ARW`);
    await until(page, () => document.querySelectorAll('#filmstrip .thumb').length === 8);
    await until(page, () => document.getElementById('followState').textContent === 'Auto-follow in pausa · 5 nuovi scatti');
    stub.addPhoto('DSC0009.ARW');
    await until(page, () => document.getElementById('followState').textContent === 'Auto-follow in pausa · 6 nuovi scatti');
    assert.equal(await text(page, '#fileBadge'), 'DSC0001.ARW');
    // However many land before it, the held photo's thumbnail stays in the filmstrip's view.
    for (let i = 10; i <= 40; i++) stub.addPhoto(`DSC00${i}.ARW`);
    await until(page, () => document.querySelectorAll('#filmstrip .thumb').length === 40);
    await page.waitForTimeout(300);
    const inView = () => page.$eval('#filmstrip', strip => {
      const t = strip.querySelector('.thumb[data-rel="DSC0001.ARW"]').getBoundingClientRect();
      const r = strip.getBoundingClientRect();
      return t.left >= r.left - 0.5 && t.right <= r.right + 0.5;
    });
    assert.equal(await inView(), true);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('with three photos selected a new shot does not take the focus', async () => {
    const s = await session();
    const { page, stub } = s;
    await page.click('#filmstrip .thumb[data-rel="DSC0001.ARW"]');
    await page.click('#filmstrip .thumb[data-rel="DSC0003.ARW"]', { modifiers: ['Shift'] });
    assert.equal(await text(page, '#selPill'), '3 sel.');
    stub.addPhoto('DSC0004.ARW');
    await until(page, () => document.querySelectorAll('#filmstrip .thumb').length === 4);
    assert.equal(await page.$eval('#filmstrip .thumb.focused', n => n.dataset.rel), 'DSC0003.ARW');
    await s.close();
  });

  test('download progress from pushes and from the heartbeat', async () => {
    const s = await session();
    const { page, stub } = s;
    // The back end pushes the record during a download; its heartbeat carries the same one.
    const push = rec => pushDownload(s, rec);
    // A heartbeat asked before the push and answered after it does not put the older, idle
    // record back.
    stub.rule('/api/heartbeat', { hold: true });
    const deadline = Date.now() + 5000;
    while (!stub.held.length && Date.now() < deadline) await page.waitForTimeout(20);
    await push({ downloading: true, batch_done: 1, batch_total: 3, pending_count: 2, download_percent: 40, current_file: 'DSC0005.ARW' });
    stub.clearRule('/api/heartbeat');
    assert.equal(stub.releaseHeld(), 1);
    await page.waitForTimeout(300);
    assert.equal(await text(page, '#dlLabel'), 'Download 2/3 · DSC0005.ARW (40%)');
    assert.equal(await text(page, '#dlRemaining'), 'Da scaricare: 2');
    assert.equal(await page.$eval('#dlBar', b => b.style.width), '40%');
    assert.ok(await page.$eval('#dlBox', b => b.classList.contains('active')));
    await screenshot(page, 'download');
    await push({ downloading: false, pending_count: 0, batch_done: 3, batch_total: 3, direct_downloaded_count: 3, current_file: '' });
    assert.equal(await text(page, '#dlLabel'), 'Download completato (3/3)');
    assert.equal(await page.$eval('#dlBar', b => b.style.width), '100%');
    await until(page, () => document.getElementById('dlLabel').textContent === 'Foto scaricate: 3');

    Object.assign(stub.sony, { downloading: true, batch_done: 0, batch_total: 1, pending_count: 0, download_percent: 100, current_file: 'X.ARW' });
    await until(page, () => document.getElementById('dlLabel').textContent === 'Download X.ARW (99%)');
    await s.close();
  });

  test('a burst that did not save every file stays a failure, named, until dismissed; a cut one shows at once', async () => {
    const s = await session();
    const { page, stub } = s;
    const push = rec => pushDownload(s, rec);
    const listed = () => page.$$eval('#dlProblems:not(.hidden) #dlProblemList li', l => l.map(n => n.textContent));
    const failed = () => page.$eval('#dlBox', b => b.classList.contains('failed'));
    // A burst of three, two files too small to be photos.
    await push({ downloading: true, batch_done: 0, batch_total: 3, pending_count: 3, download_percent: 10, current_file: 'DSC0101.ARW' });
    await push({ downloading: false, pending_count: 0, batch_done: 1, batch_total: 3, batch_skipped: 2, direct_downloaded_count: 1,
      current_file: '', skipped_files: ['DSC0102.JPG: 3000 byte, troppo piccolo per una foto', 'DSC0103.JPG: 100 byte, troppo piccolo per una foto'] });
    assert.equal(await text(page, '#dlLabel'), 'Download incompleto: salvate 1/3 · non salvati 2');
    assert.deepEqual(await listed(), ['DSC0102.JPG: 3000 byte, troppo piccolo per una foto', 'DSC0103.JPG: 100 byte, troppo piccolo per una foto']);
    assert.ok(await failed());
    await screenshot(page, 'download-not-saved');
    // The next shot and the heartbeats after it leave the list in view and add nothing.
    await push({ downloading: true, batch_done: 0, batch_total: 1, pending_count: 1, download_percent: 50, current_file: 'DSC0104.ARW' });
    assert.equal(await text(page, '#dlLabel'), 'Download DSC0104.ARW (50%)');
    assert.equal((await listed()).length, 2);
    await push({ downloading: false, pending_count: 0, batch_done: 1, batch_total: 1, batch_skipped: 0, skipped_files: [], direct_downloaded_count: 2 });
    await page.waitForTimeout(2600);
    assert.equal((await listed()).length, 2);
    assert.ok(await failed());
    // A later burst's file not saved joins them.
    await push({ downloading: true, batch_done: 0, batch_total: 1, pending_count: 1, download_percent: 5, current_file: 'DSC0105.ARW' });
    await push({ downloading: false, pending_count: 0, batch_done: 0, batch_total: 1, batch_skipped: 1, direct_downloaded_count: 2,
      skipped_files: ['DSC0105.ARW: 12 byte, troppo piccolo per una foto'] });
    assert.deepEqual((await listed()).at(-1), 'DSC0105.ARW: 12 byte, troppo piccolo per una foto');
    assert.equal((await listed()).length, 3);
    // Dismissed, it goes.
    await page.click('#dlDismiss');
    assert.deepEqual(await listed(), []);
    assert.equal(await failed(), false);

    // A transfer cut between two looks of the page: the camera's record says so, at once.
    Object.assign(stub.sony, { downloading: false, pending_count: 0, batch_done: 0, batch_total: 1, batch_skipped: 0,
      skipped_files: ['DSC0106.ARW: trasferimento interrotto'], direct_downloaded_count: 2 });
    await until(page, () => document.getElementById('dlLabel').textContent === 'Download non riuscito: salvate 0/1');
    assert.deepEqual(await listed(), ['DSC0106.ARW: trasferimento interrotto']);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('marks reach the back end in the order made; a refused one is put back', async () => {
    const s = await session();
    const { page, stub } = s;
    stub.rule('/api/viewer/mark', { delay: 250 });
    await page.click('#stage');
    for (const k of ['3', '5', '6', 'h']) await page.keyboard.press(k);
    // Shown at once, before any reply.
    assert.equal(await page.$$eval('#hudStars .star.lit', l => l.length), 5);
    assert.equal(await page.$eval('#filmstrip .thumb.focused .badge', n => n.textContent), '♥ ★★★★★');
    const deadline = Date.now() + 10000;
    while (stub.posts('/api/viewer/mark').length < 4 && Date.now() < deadline) await page.waitForTimeout(50);
    assert.deepEqual(stub.posts('/api/viewer/mark'), [
      { folder: '/srv/gara/Master', rating: 3, rel_path: 'DSC0003.ARW' },
      { folder: '/srv/gara/Master', rating: 5, rel_path: 'DSC0003.ARW' },
      { folder: '/srv/gara/Master', color_label: 'red', rel_path: 'DSC0003.ARW' },
      { folder: '/srv/gara/Master', favorite: true, rel_path: 'DSC0003.ARW' },
    ]);
    assert.equal(stub.maxInFlight.get('/api/viewer/mark'), 1);
    assert.equal(stub.find('DSC0003.ARW').rating, 5);

    stub.rule('/api/viewer/mark', { reply: { ok: false, error: 'Archivio valutazioni non scrivibile' } });
    await page.keyboard.press('2');
    assert.equal(await toastText(page), 'Archivio valutazioni non scrivibile');
    await until(page, () => document.querySelectorAll('#hudStars .star.lit').length === 5);
    assert.equal(await page.$eval('#filmstrip .thumb.focused .badge', n => n.textContent), '♥ ★★★★★');

    // Held by the back end but not saved: the page says so and shows what the back end holds.
    stub.rule('/api/viewer/mark', { reply: { ok: false, error: 'Segni non salvati: disco pieno' }, applied: true });
    await page.evaluate(() => {
      window.litSeen = [];
      new MutationObserver(() => window.litSeen.push(document.querySelectorAll('#hudStars .star.lit').length))
        .observe(document.getElementById('hudStars'), { subtree: true, attributes: true, childList: true });
    });
    await page.keyboard.press('2');
    await toastIs(page, 'Segni non salvati: disco pieno');
    await stubUntil(page, () => stub.find('DSC0003.ARW').rating === 2);
    await until(page, () => document.querySelectorAll('#hudStars .star.lit').length === 2);
    await page.waitForTimeout(300);
    assert.ok(!(await page.evaluate(() => window.litSeen.includes(5))), 'the mark does not come and go');
    assert.equal(await page.$eval('#filmstrip .thumb.focused .badge', n => n.textContent), '♥ ★★');
    await s.close();
  });

  test('pressing 3 twice with one photo selected leaves rating 0, with two selected leaves 3', async () => {
    const s = await session();
    const { page, stub } = s;
    await page.click('#stage');
    await page.keyboard.press('3');
    await page.keyboard.press('3');
    await until(page, () => document.querySelectorAll('#hudStars .star.lit').length === 0);
    await page.click('#filmstrip .thumb[data-rel="DSC0002.ARW"]', { modifiers: ['Control'] });
    await page.keyboard.press('3');
    await page.keyboard.press('3');
    await until(page, () => [...document.querySelectorAll('#filmstrip .thumb .badge')].filter(b => b.textContent === '★★★').length === 2);
    const deadline = Date.now() + 5000;
    while (stub.posts('/api/viewer/mark').length < 4 && Date.now() < deadline) await page.waitForTimeout(50);
    assert.deepEqual(stub.posts('/api/viewer/mark').slice(2), [
      { folder: '/srv/gara/Master', rating: 3, files: ['DSC0003.ARW', 'DSC0002.ARW'] },
      { folder: '/srv/gara/Master', rating: 3, files: ['DSC0003.ARW', 'DSC0002.ARW'] },
    ]);
    await s.close();
  });

  test('delete asks first, then moves the focus to the next photo', async () => {
    const s = await session();
    const { page, stub } = s;
    await page.click('#filmstrip .thumb[data-rel="DSC0002.ARW"]');
    await page.keyboard.press('Delete');
    await until(page, () => !document.getElementById('deleteModal').classList.contains('hidden'));
    assert.equal(await text(page, '#deleteLabel'), 'DSC0002.ARW');
    await screenshot(page, 'delete');
    stub.rule('/api/photos/delete', { reply: { ok: false, error: 'Impossibile eliminare DSC0002.ARW' }, once: true });
    await page.keyboard.press('Enter');
    assert.equal(await toastText(page), 'Impossibile eliminare DSC0002.ARW');
    assert.equal(await page.$$eval('#filmstrip .thumb', l => l.length), 3);

    await page.click('#deleteBtn');
    await page.click('#deleteConfirm');
    await until(page, () => document.querySelectorAll('#filmstrip .thumb').length === 2);
    assert.equal(await page.$eval('#filmstrip .thumb.focused', n => n.dataset.rel), 'DSC0001.ARW');
    assert.equal(await toastText(page), 'Foto eliminata');
    assert.deepEqual(stub.posts('/api/photos/delete').at(-1), { files: ['DSC0002.ARW'] });

    // Deleting the last photo of the list moves to the one before; Escape cancels.
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Escape');
    assert.ok(await page.$eval('#deleteModal', m => m.classList.contains('hidden')));
    assert.equal(stub.posts('/api/photos/delete').length, 2);
    await s.close();
  });

  test('deleting every photo leaves the stage ready', async () => {
    const s = await session(['A.JPG', 'B.JPG']);
    const { page } = s;
    await page.keyboard.press('Control+a');
    assert.equal(await text(page, '#selPill'), '2 sel.');
    await page.keyboard.press('Delete');
    assert.equal(await text(page, '#deleteLabel'), '2 foto (A.JPG, B.JPG)');
    await page.keyboard.press('Enter');
    await until(page, () => document.querySelectorAll('#filmstrip .thumb').length === 0);
    assert.equal(await text(page, '#stageEmptyTitle'), 'Pronto a scattare');
    assert.equal(await text(page, '#fileBadge'), 'Nessuna foto');
    assert.ok(await page.$eval('#stageImg', i => i.classList.contains('hidden')));
    await s.close();
  });

  test('the back end goes down and comes back', async () => {
    const s = await session();
    const { page, stub } = s;
    stub.down = true;
    await page.click('#exportProofsBtn');
    assert.equal(await toastText(page), 'Errore di comunicazione con il server locale');
    await page.waitForTimeout(2000);
    assert.equal(await page.$$eval('#filmstrip .thumb', l => l.length), 3, 'the last state stays on screen');
    await page.click('#langBtn');
    await page.click('#exportProofsBtn');
    await until(page, () => document.getElementById('toast').textContent === 'Local server communication error');

    // It comes back restarted, counting versions from 1 again, with a new shot.
    stub.down = false;
    stub.version = 0;
    stub.addPhoto('DSC0004.ARW');
    await until(page, () => document.querySelector('#filmstrip .thumb.focused')?.dataset.rel === 'DSC0004.ARW');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a heartbeat that waits never piles up, and its late reply does not undo a newer state', async () => {
    const s = await session();
    const { page, stub } = s;
    const before = stub.count('/api/heartbeat');
    stub.rule('/api/heartbeat', { hold: true });
    const deadline = Date.now() + 5000;
    while (stub.held.length === 0 && Date.now() < deadline) await page.waitForTimeout(20);
    await page.waitForTimeout(2500);
    assert.equal(stub.count('/api/heartbeat') - before, 1, 'one heartbeat in flight at a time');
    stub.addPhoto('DSC0004.ARW');
    await page.evaluate(() => window.refreshState());
    await until(page, () => document.getElementById('kpiCaptures').textContent === '4');
    stub.version = 2;
    stub.photos[0].rel_path = 'changed-after-hold';
    stub.clearRule('/api/heartbeat');
    stub.releaseHeld();
    await page.waitForTimeout(1200);
    assert.equal(await text(page, '#kpiCaptures'), '4');
    await s.close();
  });

  test('a heartbeat that never answers is given up and the next ones go on', async () => {
    const s = await session();
    const { page, stub } = s;
    stub.rule('/api/heartbeat', { hold: true, once: true });
    const before = stub.count('/api/heartbeat');
    const deadline = Date.now() + 20000;
    while (stub.count('/api/heartbeat') - before < 3 && Date.now() < deadline) await page.waitForTimeout(100);
    assert.ok(stub.count('/api/heartbeat') - before >= 3, 'ticks resumed after the time-out');
    stub.addPhoto('DSC0004.ARW');
    await until(page, () => document.getElementById('kpiCaptures').textContent === '4');
    await s.close();
  });

  test('proof export progress, its end and its toast', async () => {
    const s = await session();
    const { page, stub } = s;
    await page.click('#exportProofsBtn');
    assert.equal(await toastText(page), 'Export Provini avviato');
    assert.deepEqual(stub.posts('/api/export/provini')[0], { files: ['DSC0003.ARW'], export_all: true });
    Object.assign(stub.jobProvini, { current: 1, total: 3, percent: 33, message: 'Provini 1/3' });
    await until(page, () => document.getElementById('jobMsg').textContent === 'Provini 1/3');
    assert.equal(await page.$eval('#jobBar', b => b.style.width), '33%');
    assert.ok(await page.$eval('#exportProofsBtn', b => b.disabled));
    await screenshot(page, 'export');
    const loads = stub.count('/api/state');
    Object.assign(stub.jobProvini, { running: false, current: 3, percent: 100, status: 'done', message: 'Provini completati: 3' });
    await until(page, () => document.getElementById('toast').textContent === 'Provini completati: 3');
    assert.equal(await page.$eval('#jobBar', b => b.style.width), '100%');
    assert.ok(!(await page.$eval('#exportProofsBtn', b => b.disabled)));
    await page.waitForTimeout(300);
    assert.ok(stub.count('/api/state') > loads, 'the end of the job reloads the state');

    stub.rule('/api/export/provini', { reply: { ok: false, error: 'Nessuna cartella provini impostata.', need_folder: 'cartella_provini' }, once: true });
    await page.click('#exportProofsBtn');
    await until(page, () => document.getElementById('toast').textContent === 'Nessuna cartella provini impostata.');
    await s.close();
  });

  test('a new session starts with its own figures: downloads, export and studio status', async () => {
    const s = await session();
    const { page, stub } = s;
    // The last session: 7 shots downloaded, a burst that ended short, a proof export done and a
    // studio batch finished.
    stub.sony.direct_downloaded_count = 7;
    await until(page, () => document.getElementById('dlLabel').textContent === 'Foto scaricate: 7');
    Object.assign(stub.sony, { downloading: true, batch_total: 2, pending_count: 2 });
    await until(page, () => document.getElementById('dlBox').classList.contains('active'));
    Object.assign(stub.sony, { downloading: false, batch_total: 0, pending_count: 0, direct_downloaded_count: 8 });
    await until(page, () => document.getElementById('dlLabel').textContent === 'Download non riuscito: salvate 1/2');
    await page.click('#exportProofsBtn');
    // The job is moved on only once the back end has started it, or the start would undo it.
    await toastIs(page, 'Export Provini avviato');
    Object.assign(stub.jobProvini, { current: 1, total: 3, percent: 33, message: 'Provini 1/3' });
    await until(page, () => document.getElementById('jobMsg').textContent === 'Provini 1/3');
    Object.assign(stub.jobProvini, { running: false, current: 3, percent: 100, status: 'done', message: 'Provini completati: 3' });
    await toastIs(page, 'Provini completati: 3');
    await page.evaluate(() => setWmStatus('Completati 40 provini', 100));

    stub.dialogReply = { ok: true, path: '/srv/gare', canceled: false };
    await page.click('#newSessionBtn');
    await page.click('#sessBrowse');
    await until(page, () => document.getElementById('sessParent').textContent === '/srv/gare');
    await page.fill('#sessName', 'Gara_Milano');
    await page.click('#sessionCreate');
    await toastIs(page, 'Sessione creata e attivata!');
    await until(page, () => document.getElementById('masterPath').textContent === '/srv/gare/Gara_Milano/Master');
    await until(page, () => document.getElementById('jobBox').classList.contains('hidden'));
    assert.equal(await text(page, '#dlLabel'), 'Download foto: pronto');
    assert.equal(await text(page, '#wmStatus'), 'Pronto');
    assert.equal(await page.$eval('#wmBar', b => b.style.width), '0%');

    // Its own shots are counted from one.
    stub.sony.direct_downloaded_count = 1;
    await until(page, () => document.getElementById('dlLabel').textContent === 'Foto scaricate: 1');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('drops: list files are loaded, the first folder becomes the Master folder, photos are ignored', async () => {
    const s = await session();
    const { page, stub } = s;
    const loads = stub.count('/api/state');
    await page.evaluate(() => window.onNativeDropPaths(['/x/iscritti.CSV', '/x/DSC1.ARW', '/x/Gara 2026', '/x/later.xlsx']));
    assert.deepEqual(stub.posts('/api/excel/load'), [{ path: '/x/iscritti.CSV' }]);
    assert.deepEqual(stub.posts('/api/set-folders'), [{ cartella_remote: '/x/Gara 2026' }]);
    await until(page, () => document.getElementById('masterPath').textContent === '/x/Gara 2026');
    assert.ok(stub.count('/api/state') > loads);
    await page.evaluate(() => { window.onNativeDropPaths('not a list'); window.onNativeDropPaths([]); });
    assert.equal(stub.posts('/api/set-folders').length, 1);
    await s.close();
  });

  test('a file name and a camera text holding markup run no script', async () => {
    const evil = '<img src=x onerror=window.__pwned=1>';
    const s = await session([`${evil}.jpg`, 'ok.jpg'], stub => {
      Object.assign(stub.sony, { connected: true, camera_brand: evil, camera_name: evil, detail: evil });
      stub.exif.set(`${evil}.jpg`, { model: evil, shutter: '1/8s', aperture: '-', iso: '-', focal: '-' });
      stub.photos[0].tag = evil;
    });
    const { page } = s;
    await until(page, e => document.getElementById('exifLine').textContent === e + ' · 1/8s', evil);
    await pushDownload(s, { downloading: true, current_file: evil, download_percent: 50 });
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.$$eval('img[src="x"], #toast img, .hud img, .thumb .name img', l => l.length), 0);
    assert.equal(await text(page, '#fileBadge'), `${evil}.jpg`);
    assert.equal(await text(page, '#camLabel'), `${evil} · USB`);
    assert.equal(await text(page, '#camDetail'), evil);
    assert.equal(await text(page, '#hudTag'), `Tag: ${evil}`);
    assert.deepEqual(s.dialogs, []);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('beyond the filmstrip limit an ascending list keeps the newest shot reachable', async () => {
    const names = Array.from({ length: 3000 }, (_, i) => `IMG_${String(i).padStart(5, '0')}.JPG`);
    const s = await session(names.slice(0, 2999), stub => {
      stub.config.ordine_discendente = false;
      stub.newest = names[2998];
    });
    const { page, stub } = s;
    assert.equal(await page.$eval('#filmstrip .thumb.focused', n => n.dataset.rel), names[2998]);
    stub.addPhoto(names[2999], {}, { atEnd: true });
    await until(page, n => document.querySelector('#filmstrip .thumb.focused')?.dataset.rel === n, names[2999]);
    assert.equal(await page.$$eval('#filmstrip .thumb', l => l.length), 2500);
    // Stepping reaches the head of the list again.
    await page.keyboard.press('ArrowRight');
    await until(page, n => document.querySelector('#filmstrip .thumb.focused')?.dataset.rel === n, names[0]);
    await s.close();
  });

  test('stepping fast through photos loads the full preview only where the stepping stops', async () => {
    const names = Array.from({ length: 30 }, (_, i) => `S${String(i).padStart(2, '0')}.JPG`);
    const s = await session(names);
    const { page, stub } = s;
    await page.waitForTimeout(600);
    const seen = () => new Set(stub.requests.filter(r => r.path === '/api/photo/enhance-preview').map(r => r.query.rel));
    const before = seen();
    // Twelve steps in one go, as fast as a held arrow key.
    await page.evaluate(() => {
      for (let i = 0; i < 12; i++) document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    });
    await until(page, () => document.getElementById('fileBadge').textContent === 'S12.JPG');
    await until(page, () => /rel=S12\.JPG/.test(document.getElementById('stageImg').src));
    await page.waitForTimeout(400);
    const fresh = [...seen()].filter(r => !before.has(r)).sort();
    // The first step may load at once; the ones in between never do.
    for (const r of ['S04.JPG', 'S05.JPG', 'S06.JPG', 'S07.JPG', 'S08.JPG']) assert.ok(!fresh.includes(r), `${r} in ${fresh}`);
    assert.ok(fresh.includes('S12.JPG'));
    assert.equal(await text(page, '#exifLine'), 'ILCE-9M3 · 1/2000s · f/2.8 · ISO 400 · 200mm');
    await s.close();
  });

  test('a preview that cannot be loaded shows the unavailable state', async () => {
    const s = await session(['bad.ARW', 'good.JPG'], stub => stub.broken.add('bad.ARW'));
    const { page } = s;
    await until(page, () => document.getElementById('stageEmptyTitle').textContent === 'Anteprima non disponibile');
    await page.keyboard.press('ArrowRight');
    await until(page, () => !document.getElementById('stageImg').classList.contains('hidden'));
    await s.close();
  });

  test('the language switch changes every text and is kept for the next start', async () => {
    const s = await session();
    const { page } = s;
    await page.click('#langBtn');
    assert.equal(await text(page, '#langBtn'), 'EN');
    assert.equal(await text(page, '#camLabel'), 'Waiting for Camera');
    assert.equal(await text(page, '#dlLabel'), 'Photo download: ready');
    assert.equal(await text(page, '#exportProofsBtn'), 'Export proofs');
    assert.equal(await text(page, '#usbToggle'), 'Tether: ON');
    assert.equal(await page.$eval('#authorInput', i => i.placeholder), 'Author / Creator');
    await page.reload();
    await until(page, () => document.getElementById('langBtn').textContent === 'EN' && document.getElementById('kpiCaptures').textContent === '3');
    assert.equal(await text(page, '#storeToggle'), 'Computer + Card');
    await screenshot(page, 'tether-en');
    await s.close();
  });

  test('panel settings reach the back end and a typed value survives a reload', async () => {
    const s = await session();
    const { page, stub } = s;
    await page.click('#usbToggle');
    await until(page, () => document.getElementById('usbToggle').textContent === 'USB: OFF');
    assert.deepEqual(stub.posts('/api/sony-direct/config'), [{ enabled: false }]);
    await page.selectOption('#namingSelect', '{session}_{seq4}');
    assert.equal(await toastText(page), 'Rinomina automatica aggiornata');
    await page.click('#authorInput');
    await page.keyboard.type(' e Amici');
    stub.addPhoto('DSC0004.ARW');
    await until(page, () => document.getElementById('kpiCaptures').textContent === '4');
    assert.equal(await page.$eval('#authorInput', i => i.value), 'Ostrana e Amici');
    await page.click('#saveMetaBtn');
    await until(page, () => document.getElementById('toast').textContent === 'Metadati salvati');
    assert.equal(stub.posts('/api/tagmap/apply').at(-1).author, 'Ostrana e Amici');
    stub.rule('/api/session/naming', { reply: { ok: false, error: 'Configurazione non salvata' }, once: true });
    await page.selectOption('#namingSelect', '');
    await until(page, () => document.getElementById('toast').textContent === 'Configurazione non salvata');
    await page.click('#sortDirBtn');
    await until(page, () => document.getElementById('sortDirBtn').textContent === '↑');
    assert.deepEqual(stub.posts('/api/set-sort').at(-1), { tether_sort_by: 'name', ordine_discendente: false });
    await s.close();
  });
  test('a state asked for before a choice arrives late and leaves the choice shown', async () => {
    const LIST = '/srv/gara/iscritti.csv';
    const s = await session(undefined, stub => {
      stub.lists.set(LIST, { filename: 'iscritti.csv', columns: ['Pettorale', 'Nome'], rows: [['1', 'Rossi'], ['2', 'Bianchi']] });
      stub.route('/api/excel/load', new URLSearchParams(), { path: LIST });
    });
    const { page, stub } = s;
    await until(page, () => document.querySelectorAll('#excelSheet tbody tr').length === 2);
    const choose = (sel, value) => () => page.selectOption(sel, value);
    const type = (sel, more) => async () => {
      await page.click(sel);
      await page.keyboard.press('End');
      await page.keyboard.type(more);
      await page.keyboard.press('Tab');
    };
    const cfg = stub.config;
    // [field, the operator's change, what the field then shows, the stub holds it]
    const cases = [
      ['#namingSelect', choose('#namingSelect', '{date}_{seq4}'), '{date}_{seq4}', () => cfg.next_capture_pattern === '{date}_{seq4}'],
      ['#metaTarget', choose('#metaTarget', 'iptc_caption'), 'iptc_caption', () => cfg.tag_map_target === 'iptc_caption'],
      ['#sortSelect', choose('#sortSelect', 'date'), 'date', () => cfg.tether_sort_by === 'date'],
      ['#authorInput', type('#authorInput', ' e Amici'), 'Ostrana e Amici', () => cfg.author_text === 'Ostrana e Amici'],
      ['#excelColSelect', choose('#excelColSelect', 'col:1'), 'col:1', () => cfg.excel_col_mode === 'cols'],
    ];
    for (const [sel, act, shown, held] of cases) {
      stub.rule('/api/state', { hold: true });
      stub.bump();
      await stubUntil(page, () => stub.held.length === 1);
      await act();
      await stubUntil(page, held);
      // The state asked for before the change, and only that one, is answered now.
      const was = await page.evaluate(() => Page.stateSentAt);
      stub.held.shift().release();
      await until(page, w => Page.stateSentAt !== w, was);
      assert.equal(await page.$eval(sel, n => n.value), shown, sel);
      stub.clearRule('/api/state');
      stub.releaseHeld();
      await until(page, () => !stateCycle.inFlight);
      assert.equal(await page.$eval(sel, n => n.value), shown, sel);
    }
    // A refused choice gives way to what the back end holds.
    stub.rule('/api/session/naming', { reply: { ok: false, error: 'Configurazione non salvata' }, once: true });
    await page.selectOption('#namingSelect', '');
    await toastIs(page, 'Configurazione non salvata');
    await until(page, () => document.getElementById('namingSelect').value === '{date}_{seq4}');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('each folder chooser says what it chooses and opens on the folder set now', async () => {
    const s = await openSession(chrome.browser);
    const { page, stub } = s;
    stub.dialogPaths.push('/srv/nuova/Master');
    await page.click('#browseMaster');
    await stubUntil(page, () => stub.posts('/api/set-folders').length === 1);
    await page.click('#browseProofs');
    await stubUntil(page, () => stub.posts('/api/dialog').length === 2);
    assert.deepEqual(stub.posts('/api/dialog'), [
      { kind: 'folder', title: 'Cartella scatti (Master)', initialdir: '/srv/gara/Master' },
      // The proofs' folder is an output: the back end never opens its chooser on the Master.
      { kind: 'folder', title: 'Cartella provini', output: true, initialdir: '/srv/gara/Provini' },
    ]);
    assert.deepEqual(stub.posts('/api/set-folders'), [{ cartella_remote: '/srv/nuova/Master' }]);
    await s.close();
  });
});
