// Journeys through the settings, new-session and update dialogs and the manual viewer.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, until, screenshot } = require('./browser.js');
const { openSession, text, toastIs, stubUntil } = require('./session.js');

const MANUAL = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'app', 'web', 'manual.json'), 'utf8'));

let chrome;
before(async () => { chrome = await launch(); });
after(async () => { await chrome.close(); });

const isOpen = (page, id) => page.$eval('#' + id, n => !n.classList.contains('hidden'));

describe('dialogs', { timeout: 600000 }, () => {
  test('settings: a save sends only what changed, a refused save says so, reset keeps the dialog open', async () => {
    const s = await openSession(chrome.browser);
    const { page, stub } = s;
    await page.click('#settingsBtn');
    assert.ok(await isOpen(page, 'settingsModal'));
    assert.deepEqual(await page.evaluate(() => ['setAutofollow', 'setDesc', 'setAutoAdvance', 'setUsb', 'setPreset']
      .map(id => document.getElementById(id).checked)), [true, true, true, true, true]);
    assert.equal(await page.$eval('#setStore', n => n.value), 'pc_and_card');
    assert.equal(await page.$eval('#setAuthor', n => n.value), 'Ostrana');
    assert.equal(await page.$eval('#setLang', n => n.value), 'it');

    // Meanwhile the author is changed elsewhere; this dialog must not put the old one back.
    stub.config.author_text = 'Studio Nord';
    stub.bump();
    await page.uncheck('#setAutofollow');
    await page.uncheck('#setAutoAdvance');
    await page.selectOption('#setLang', 'en');
    await page.click('#settingsSave');
    await toastIs(page, 'Settings saved');
    assert.ok(!(await isOpen(page, 'settingsModal')));
    assert.deepEqual(stub.posts('/api/set-options'), [{ live_autofollow: false }]);
    assert.equal(stub.config.author_text, 'Studio Nord');
    assert.equal(await text(page, '#viewTabs .tab[data-mode="viewer"]'), 'Catalog');
    assert.equal(await page.evaluate(() => localStorage.getItem('korvane_lb_autoadvance')), '0');
    assert.equal(await page.evaluate(() => localStorage.getItem('korvane_lang')), 'en');

    // Only the language changed: nothing to post, the texts switch back.
    await page.click('#settingsBtn');
    assert.equal(await page.$eval('#setAutofollow', n => n.checked), false);
    assert.equal(await page.$eval('#setAuthor', n => n.value), 'Studio Nord');
    await page.selectOption('#setLang', 'it');
    await page.click('#settingsSave');
    await toastIs(page, 'Impostazioni salvate');
    assert.equal(stub.posts('/api/set-options').length, 1);
    assert.equal(await text(page, '#viewTabs .tab[data-mode="viewer"]'), 'Catalogo');

    stub.rule('/api/set-options', { reply: { ok: false, error: 'Configurazione non scrivibile' }, once: true });
    await page.click('#settingsBtn');
    await page.fill('#setCopyright', '  © Studio Nord  ');
    await page.click('#settingsSave');
    await toastIs(page, 'Configurazione non scrivibile');
    assert.ok(await isOpen(page, 'settingsModal'), 'a refused save keeps the dialog');
    assert.deepEqual(stub.posts('/api/set-options').pop(), { copyright_text: '© Studio Nord' });

    await page.click('#setResetBtn');
    await toastIs(page, 'Impostazioni ripristinate ai valori predefiniti');
    assert.ok(await isOpen(page, 'settingsModal'));
    assert.equal(await page.$eval('#setAutoAdvance', n => n.checked), true);
    assert.equal(await page.$eval('#setAutofollow', n => n.checked), true);
    assert.equal(await page.$eval('#setAuthor', n => n.value), '');
    assert.equal(await page.evaluate(() => localStorage.getItem('korvane_lb_autoadvance')), '1');
    await screenshot(page, 'settings');
    await page.keyboard.press('Escape');
    assert.ok(!(await isOpen(page, 'settingsModal')));
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('check for updates: up to date, then an update opens its dialog with its texts as text', async () => {
    const s = await openSession(chrome.browser);
    const { page, stub } = s;
    await page.click('#settingsBtn');
    await page.click('#setCheckUpdBtn');
    await toastIs(page, 'Korvane v1.0.0 è già aggiornato!');
    assert.equal(await text(page, '#setCheckUpdBtn'), 'Controlla aggiornamenti');
    assert.equal(await page.$eval('#setCheckUpdBtn', n => n.disabled), false);

    stub.update = { kind: 'error', error: 'Server aggiornamenti non raggiungibile', current_version: '1.0.0' };
    await page.click('#setCheckUpdBtn');
    await toastIs(page, 'Server aggiornamenti non raggiungibile');

    stub.update = { available: true, kind: 'update', current_version: '1.0.0', latest_version: '1.2.0',
      release_date: '2026-05-17', release_page_url: '',
      highlights_it: ['<img src=x onerror="window.pwned=1">', 'Download più veloce'], highlights_en: ['Faster downloads'] };
    await page.click('#setCheckUpdBtn');
    await until(page, () => !document.getElementById('updateModal').classList.contains('hidden'));
    assert.ok(!(await isOpen(page, 'settingsModal')));
    assert.equal(await text(page, '#updBadge'), '⬆ v1.2.0');
    assert.equal(await text(page, '#updInfo'), 'Versione installata: v1.0.0 → Nuova: v1.2.0 · 17/05/2026');
    assert.deepEqual(await page.$$eval('#updInfo b', l => l.map(n => n.textContent)), ['v1.0.0', 'v1.2.0']);
    assert.deepEqual(await page.$$eval('#updHighlights li', l => l.map(n => n.textContent)),
      ['<img src=x onerror="window.pwned=1">', 'Download più veloce']);
    assert.equal(await page.$$eval('#updateModal img', l => l.length), 0);
    assert.ok(!(await isOpen(page, 'updRelease')), 'no release notes without their address');

    stub.rule('/api/update/open', { reply: { ok: false, error: 'Nessun browser disponibile' }, once: true });
    await page.click('#updDownload');
    await toastIs(page, 'Nessun browser disponibile');
    await page.click('#updDownload');
    await stubUntil(page, () => stub.posts('/api/update/open').length === 2);
    assert.deepEqual(stub.posts('/api/update/open'), [{ target: 'download' }, { target: 'download' }]);

    // In English the other list and the date as written; the release notes open their page.
    await page.click('#updLater');
    stub.update = { ...stub.update, release_page_url: 'https://example.invalid/notes' };
    stub.bump();
    await until(page, () => Page.state.update.release_page_url);
    await page.click('#langBtn');
    await page.click('#updBadge');
    assert.equal(await text(page, '#updInfo'), 'Installed: v1.0.0 → Latest: v1.2.0 · 2026-05-17');
    assert.deepEqual(await page.$$eval('#updHighlights li', l => l.map(n => n.textContent)), ['Faster downloads']);
    assert.ok(await isOpen(page, 'updRelease'));
    await page.click('#updRelease');
    await stubUntil(page, () => stub.posts('/api/update/open').length === 3);
    assert.deepEqual(stub.posts('/api/update/open')[2], { target: 'release' });
    await screenshot(page, 'update');
    await page.keyboard.press('Escape');
    assert.ok(!(await isOpen(page, 'updateModal')));
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('new session: a parent folder first, then the session is made and shown', async () => {
    const s = await openSession(chrome.browser);
    const { page, stub } = s;
    await page.click('#newSessionBtn');
    assert.ok(await isOpen(page, 'sessionModal'));
    assert.equal(await text(page, '#sessParent'), 'Nessuna cartella scelta');
    await page.click('#sessionCreate');
    await toastIs(page, 'Scegli prima la cartella di destinazione');
    assert.equal(stub.count('/api/session/create'), 0);

    stub.dialogReply = { ok: true, path: '/srv/gare', canceled: false };
    await page.click('#sessBrowse');
    await until(page, () => document.getElementById('sessParent').textContent === '/srv/gare');
    // An output chooser: it opens beside the session, never in its Master.
    assert.deepEqual(stub.posts('/api/dialog'), [{ kind: 'folder', title: 'Scegli cartella padre per la Sessione', output: true }]);
    await page.fill('#sessName', '  Gara_Roma ');

    stub.rule('/api/session/create', { reply: { ok: false, error: 'Cartella padre non scrivibile' }, once: true });
    await page.click('#sessionCreate');
    await toastIs(page, 'Cartella padre non scrivibile');
    assert.ok(await isOpen(page, 'sessionModal'));

    // Closed and opened again, the folder and the name are still there; the language pass
    // does not put the placeholder text back over the folder.
    await page.click('#sessionX');
    await page.click('#langBtn');
    await page.click('#newSessionBtn');
    assert.equal(await text(page, '#sessParent'), '/srv/gare');
    assert.equal(await page.$eval('#sessName', n => n.value), '  Gara_Roma ');
    await page.click('#sessionCreate');
    await toastIs(page, 'Session created and activated!');
    assert.ok(!(await isOpen(page, 'sessionModal')));
    assert.deepEqual(stub.posts('/api/session/create').pop(), { parent_dir: '/srv/gare', name: 'Gara_Roma' });
    await until(page, () => document.getElementById('masterPath').textContent === '/srv/gare/Gara_Roma/Master');

    // The menu's new-session action comes back to the Tethering view with the dialog.
    await page.click('#viewTabs .tab[data-mode="viewer"]');
    await page.evaluate(() => window.sfShortcut('new_session'));
    assert.ok(await isOpen(page, 'sessionModal'));
    assert.ok(await isOpen(page, 'view-tether'));
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a dismissed chooser offers no typed path; where none can open, every chooser gets one', async () => {
    const s = await openSession(chrome.browser);
    const { page, stub } = s;
    const typedShown = () => page.evaluate(() => [...document.querySelectorAll('.typed-path-input')]
      .filter(n => !n.closest('.typed-path').classList.contains('hidden')).map(n => n.id).sort());
    await page.click('#browseMaster');
    await stubUntil(page, () => stub.posts('/api/dialog').length === 1);
    await page.click('#newSessionBtn');
    await page.click('#sessBrowse');
    await stubUntil(page, () => stub.posts('/api/dialog').length === 2);
    await page.waitForTimeout(200);
    assert.deepEqual(await typedShown(), []);
    assert.equal(await text(page, '#sessParent'), 'Nessuna cartella scelta');

    stub.noPicker = true;
    stub.typedPaths.add('/srv/gare');
    await page.click('#sessBrowse');
    await toastIs(page, 'Qui non si può aprire nessuna finestra di scelta (Korvane è aperto nel browser, senza display): ' +
      'scrivi il percorso nel campo sotto il pulsante.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sessBrowseTyped');
    assert.deepEqual(await typedShown(), ['browseMasterTyped', 'browseProofsTyped', 'expselBrowseTyped', 'importListBtnTyped',
      'sessBrowseTyped', 'vOpenFolderTyped', 'wmAddFilesTyped', 'wmAddFolderTyped', 'wmBrowseOutTyped', 'wmLogoPickTyped']);
    await page.fill('#sessBrowseTyped', '/srv/manca');
    await page.press('#sessBrowseTyped', 'Enter');
    await toastIs(page, 'Percorso non trovato: /srv/manca');
    assert.equal(await text(page, '#sessParent'), 'Nessuna cartella scelta');
    await page.fill('#sessBrowseTyped', ' /srv/gare ');
    await page.click('#sessBrowseTypedGo');
    await until(page, () => document.getElementById('sessParent').textContent === '/srv/gare');
    assert.deepEqual(stub.posts('/api/dialog').at(-1), { kind: 'folder', title: 'Scegli cartella padre per la Sessione', output: true, path: '/srv/gare' });
    await page.fill('#sessName', 'Gara_Roma');
    await page.click('#sessionCreate');
    await stubUntil(page, () => stub.posts('/api/session/create').length === 1);
    assert.deepEqual(stub.posts('/api/session/create')[0], { parent_dir: '/srv/gare', name: 'Gara_Roma' });

    // The studio: a typed folder joins the queue, a typed folder becomes the output.
    stub.typedPaths.add('/srv/foto');
    stub.wm.folders['/srv/foto'] = [{ srcPath: '/srv/foto/a.jpg', relPath: 'a.jpg' }];
    await page.click('#viewTabs .tab[data-mode="watermark"]');
    await page.fill('#wmAddFolderTyped', '/srv/foto');
    await page.press('#wmAddFolderTyped', 'Enter');
    await stubUntil(page, () => stub.posts('/api/wm/pick-folder').length === 1);
    assert.equal(stub.posts('/api/wm/pick-folder')[0].path, '/srv/foto');
    await page.fill('#wmBrowseOutTyped', '/srv/foto');
    await page.press('#wmBrowseOutTyped', 'Enter');
    await until(page, () => document.getElementById('wmCustomPath').textContent === '/srv/foto');
    assert.deepEqual(stub.posts('/api/wm/pick-output'), [{ path: '/srv/foto' }]);
    await page.fill('#wmAddFilesTyped', '/srv/foto/x.txt');
    await page.press('#wmAddFilesTyped', 'Enter');
    await toastIs(page, 'Percorso non trovato: /srv/foto/x.txt');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('the manual viewer: sections, stepping, search with badges, language, closing', async () => {
    const s = await openSession(chrome.browser);
    const { page, stub } = s;
    await page.click('#manualBtn');
    await until(page, () => document.querySelectorAll('#manualNav .manual-nav-btn').length === 6);
    assert.equal(await text(page, '#manualSubtitle'), MANUAL.it.subtitle);
    assert.equal(await text(page, '#manualVersion'), 'v1.0.0');
    assert.equal(await text(page, '#manualNav .manual-nav-btn.active .title'), MANUAL.it.sections[0].title);
    assert.equal(await page.$eval('#manualPrev', n => n.disabled), true);
    assert.equal(await page.$$eval('#manualContent .manual-card', l => l.length), MANUAL.it.sections[0].blocks.length);
    assert.equal(await page.$$eval('#manualContent .manual-tip', l => l.length), 1);

    await page.click('#manualNext');
    assert.equal(await text(page, '#manualNav .manual-nav-btn.active .title'), MANUAL.it.sections[1].title);
    await page.click('#manualNav .manual-nav-btn[data-id="shortcuts"]');
    assert.equal(await page.$eval('#manualNext', n => n.disabled), true);
    assert.deepEqual(await page.$$eval('#manualContent .manual-key-row kbd', l => l.map(n => n.textContent)),
      // The window runs on Linux: the manual's Command key is shown as Ctrl.
      MANUAL.it.sections[5].shortcuts.map(r => r.keys.replace(/\u2318\+?/g, 'Ctrl+')));
    await screenshot(page, 'manual');

    // "007" sits only in the list's tip: one section, one block, a badge of 1.
    await page.fill('#manualSearch', ' 007 ');
    assert.equal(await text(page, '#manualContent .manual-search-hdr span'), 'Risultati per: "007"');
    assert.deepEqual(await page.$$eval('#manualNav .badge', l => l.map(n => [n.closest('button').dataset.id, n.textContent])),
      [['tagging', '1']]);
    assert.deepEqual(await page.$$eval('#manualContent .manual-card h4', l => l.map(n => n.textContent)),
      [MANUAL.it.sections[2].blocks[1].heading]);
    assert.equal(await page.$eval('#manualPrev', n => n.disabled) && await page.$eval('#manualNext', n => n.disabled), true);
    await page.fill('#manualSearch', 'nessuna parola cosi');
    assert.equal(await text(page, '#manualContent .manual-empty p'), 'Nessun risultato nel manuale.');
    await page.click('#manualContent .manual-empty button');
    assert.equal(await page.$eval('#manualSearch', n => n.value), '');
    assert.equal(await text(page, '#manualNav .manual-nav-btn.active .title'), MANUAL.it.sections[5].title);
    // A section's title brings all its blocks.
    await page.fill('#manualSearch', MANUAL.it.sections[3].title.toUpperCase());
    assert.equal(await page.$$eval('#manualContent .manual-card', l => l.length), MANUAL.it.sections[3].blocks.length);

    await page.click('#manualLang');
    assert.equal(await text(page, '#manualLang'), 'EN');
    await page.click('#manualNav .manual-nav-btn[data-id="start"]');
    assert.equal(await text(page, '#manualSubtitle'), MANUAL.en.subtitle);
    assert.equal(await text(page, '#manualContent .manual-sec-title'), '01 ' + MANUAL.en.sections[0].title);
    assert.equal(await text(page, '#viewTabs .tab[data-mode="viewer"]'), 'Catalog', 'the whole page switched');

    // A click outside the box closes the manual; a reopening starts at the first section.
    await page.mouse.click(5, 450);
    assert.ok(!(await isOpen(page, 'manualModal')));
    await page.evaluate(() => window.sfShortcut('open_manual'));
    await until(page, () => document.querySelector('#manualNav .manual-nav-btn.active')?.dataset.id === 'start');
    assert.equal(stub.count('/api/manual'), 1, 'the manual is kept once loaded');
    await page.click('#manualSettings');
    assert.ok(!(await isOpen(page, 'manualModal')));
    assert.ok(await isOpen(page, 'settingsModal'));
    await page.click('#setManualBtn');
    assert.ok(await isOpen(page, 'manualModal'));
    await page.keyboard.press('Escape');
    assert.ok(!(await isOpen(page, 'manualModal')));
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('in a narrow window the manual sections become a strip above the content', async () => {
    const s = await openSession(chrome.browser, undefined, () => {}, { width: 700, height: 800 });
    const { page } = s;
    await page.click('#manualBtn');
    await until(page, () => document.querySelectorAll('#manualNav .manual-nav-btn').length === 6);
    const box = sel => page.$eval(sel, n => { const r = n.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; });
    const nav = await box('#manualNav');
    const content = await box('#manualContent');
    assert.ok(nav.bottom <= content.top, 'the strip is above the content');
    assert.equal(await page.$eval('#manualNav', n => getComputedStyle(n).flexDirection), 'row');
    await s.close();
  });

  test('a manual with one language is refused and asked for again at the next opening', async () => {
    const s = await openSession(chrome.browser, undefined, stub => { stub.manual = { ok: true, it: MANUAL.it }; });
    const { page, stub } = s;
    await page.click('#manualBtn');
    await until(page, () => document.getElementById('manualContent').textContent === 'Impossibile caricare il manuale.');
    assert.equal(await page.$eval('#manualPrev', n => n.disabled) && await page.$eval('#manualNext', n => n.disabled), true);
    await page.click('#manualClose');
    stub.manual = undefined;
    await page.click('#manualBtn');
    await until(page, () => document.querySelectorAll('#manualNav .manual-nav-btn').length === 6);
    assert.equal(stub.count('/api/manual'), 2);
    await s.close();
  });
});
