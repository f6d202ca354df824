// Key bindings, the shortcuts dialog and the menu's action ids, against the stand-in API.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Stub } = require('./stub.js');
const { launch, openPage, until, screenshot } = require('./browser.js');
const { stubUntil } = require('./session.js');

const PAGE = process.env.KORVANE_PAGE || path.join(__dirname, '..', '..', 'build', 'web', 'index.html');

let chrome;
before(async () => { chrome = await launch(); });
after(async () => { await chrome.close(); });

const toastText = page => until(page, () => {
  const t = document.getElementById('toast');
  return !t.classList.contains('hidden') && t.textContent;
});

async function session(photos = ['DSC0003.ARW', 'DSC0002.ARW', 'DSC0001.ARW']) {
  const stub = await new Stub(PAGE).start();
  stub.setPhotos(photos);
  stub.newest = photos[0] || '';
  const opened = await openPage(chrome.browser, stub.url);
  await until(opened.page, n => document.querySelectorAll('#filmstrip .thumb').length === n, photos.length);
  return { stub, ...opened, async close() { await opened.context.close(); await stub.stop(); } };
}

// Stand-ins for the Catalogue, the lightbox, the competitor list and the other views' dialogs,
// recording every call into window.calls.
function installFakes(page, { lightboxOpen = false, viewerFocused = null, viewerSelCount = 1 } = {}) {
  return page.evaluate(opts => {
    window.calls = [];
    const rec = name => (...args) => { window.calls.push([name, ...args]); };
    const group = (g, ops) => Object.fromEntries(ops.map(op => [op, rec(g + '.' + op)]));
    window.fakeLightbox = { open: opts.lightboxOpen };
    keyTargets.viewer = {
      ...group('viewer', ['selectAll', 'clearSelection', 'openLightbox', 'step', 'stepRows', 'togglePicksOnly', 'mark', 'openFolder']),
      hasItems: () => true, selectedCount: () => opts.viewerSelCount, focusedItem: () => opts.viewerFocused,
    };
    keyTargets.lightbox = {
      ...group('lightbox', ['step', 'mark']),
      isOpen: () => window.fakeLightbox.open,
      item: () => ({ rating: 4, color_label: '', favorite: false, rejected: false }),
      close: () => { window.calls.push(['lightbox.close']); window.fakeLightbox.open = false; },
    };
    keyTargets.list = { ...group('list', ['step', 'applyRow', 'applyTyped', 'importList', 'clearList', 'applyTag', 'clearTag']),
      rowCount: () => 0, tagText: () => '' };
    for (const name of ['settings', 'update', 'exportSelected', 'manual', 'newSession']) dialogOpeners[name] = rec('open.' + name);
    deleteHandlers.viewerRequest = rec('viewer.requestDelete');
  }, { lightboxOpen, viewerFocused, viewerSelCount });
}

const calls = page => page.evaluate(() => window.calls.splice(0));
const shortcutKey = (page, id) => page.$eval(`#scGrid .sc-key[data-id="${id}"]`, b => b.textContent);

describe('keys and menu actions', { timeout: 600000 }, () => {
  test('rebinding a key swaps with the one holding it, persists, and drives the keys and texts', async () => {
    const s = await session();
    const { page, stub } = s;
    await page.keyboard.press('?');
    await until(page, () => !document.getElementById('shortcutsModal').classList.contains('hidden'));
    assert.equal(await page.$$eval('#scGrid .sc-key', l => l.length), 22);
    assert.equal(await page.$$eval('#scGrid .sc-label', l => l[6].textContent), '4 ★ (stelle)');
    assert.equal(await shortcutKey(page, 'pick'), 'H');
    assert.equal(await page.$eval('#viewTabs .tab[data-mode="viewer"]', n => n.title), 'Catalogo (C)');

    await page.click('#scGrid .sc-key[data-id="pick"]');
    assert.equal(await shortcutKey(page, 'pick'), 'Premi un tasto…');
    assert.ok(await page.$eval('#scGrid .sc-key[data-id="pick"]', b => b.classList.contains('capturing')));
    await screenshot(page, 'shortcuts-capture');
    // A modifier alone waits for the real key; t does not switch views while capturing.
    await page.keyboard.down('Shift');
    await page.keyboard.up('Shift');
    assert.equal(await shortcutKey(page, 'pick'), 'Premi un tasto…');
    await page.keyboard.press('x');
    assert.equal(await shortcutKey(page, 'pick'), 'X');
    assert.equal(await shortcutKey(page, 'reject'), 'H');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('korvane_shortcuts_v2'))),
      { ...(await page.evaluate(() => KKeys.DEFAULT_SHORTCUTS)), pick: 'x', reject: 'h' });

    // ⌘K while capturing records k; Escape ends a capture without a change.
    await page.click('#scGrid .sc-key[data-id="compare"]');
    await page.keyboard.press('Meta+K');
    assert.equal(await shortcutKey(page, 'compare'), 'K');
    await page.click('#scGrid .sc-key[data-id="loupe"]');
    await page.keyboard.press('Escape');
    assert.equal(await shortcutKey(page, 'loupe'), 'Z');
    assert.ok(await page.$eval('#shortcutsModal', m => !m.classList.contains('hidden')));
    await page.keyboard.press('Escape');
    await until(page, () => document.getElementById('shortcutsModal').classList.contains('hidden'));

    // After a reload the stored bindings drive the keys: x is now the favourite.
    await page.reload();
    await until(page, () => document.querySelectorAll('#filmstrip .thumb').length === 3);
    await page.keyboard.press('x');
    await until(page, () => document.querySelector('#filmstrip .thumb.focused .badge')?.textContent === '♥');
    const deadline = Date.now() + 5000;
    while (!stub.posts('/api/viewer/mark').length && Date.now() < deadline) await page.waitForTimeout(50);
    assert.deepEqual(stub.posts('/api/viewer/mark')[0], { folder: '/srv/gara/Master', rel_path: 'DSC0003.ARW', favorite: true });
    await page.keyboard.press('k');
    assert.equal(await page.evaluate(() => Tether.showOriginal), true);

    // The legend follows the bindings and the language.
    await page.evaluate(() => {
      document.body.append(Object.assign(document.createElement('div'), { id: 'lbFootKeys' }));
      applyLanguage('en');
    });
    assert.equal(await page.$eval('#lbFootKeys', n => n.textContent),
      'Shortcuts: 1–5 stars · 0 · 6/7/8/9 Red/Yellow/Green/Blue · Q ⊘ · X / Space ♥ · H ✕ · ⌫ Delete');
    assert.deepEqual(await page.$$eval('#lbFootKeys b', l => l.map(b => b.textContent)),
      ['1–5', '0', '6/7/8/9', 'Q', 'X / Space', 'H', '⌫']);

    // Reset puts every default back and stores it.
    await page.click('#shortcutsBtn');
    await page.click('#scReset');
    assert.equal(await shortcutKey(page, 'pick'), 'H');
    assert.equal(await shortcutKey(page, 'compare'), 'O');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('korvane_shortcuts_v2'))).reject, 'x');
    assert.match(await page.$eval('#lbFootKeys', n => n.textContent), /H \/ Space ♥ · X ✕/);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a stored binding object that cannot be read leaves the defaults', async () => {
    const s = await session();
    const { page } = s;
    await page.evaluate(() => localStorage.setItem('korvane_shortcuts_v2', '{"pick": 7, "reject": "'));
    await page.reload();
    await until(page, () => document.querySelectorAll('#filmstrip .thumb').length === 3);
    await page.keyboard.press('h');
    await until(page, () => document.querySelector('#filmstrip .thumb.focused .badge')?.textContent === '♥');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('every menu action id reaches its action', async () => {
    const s = await session();
    const { page, stub } = s;
    await installFakes(page, { viewerFocused: { rating: 3, color_label: '', favorite: false, rejected: false } });
    // [id, view before, what must happen: recorded calls, a request to the stub, the view after]
    const cases = [
      ['new_session', 'viewer', { calls: [['open.newSession']], view: 'tether' }],
      ['open_viewer_folder', 'tether', { calls: [['viewer.openFolder']], view: 'viewer' }],
      ['load_excel', 'watermark', { calls: [['list.importList']], view: 'tether' }],
      ['clear_excel', 'viewer', { calls: [['list.clearList']], view: 'tether' }],
      ['apply_tag', 'tether', { calls: [['list.applyTag']] }],
      ['clear_tag', 'tether', { calls: [['list.clearTag']] }],
      ['export_provini', 'tether', { request: '/api/export/provini' }],
      ['export_2000', 'tether', { request: '/api/export/jpeg2000' }],
      ['delete_photo', 'viewer', { calls: [['viewer.requestDelete']] }],
      ['mode_tether', 'viewer', { view: 'tether' }],
      ['mode_viewer', 'tether', { view: 'viewer' }],
      ['mode_watermark', 'tether', { view: 'watermark' }],
      ['toggle_usb', 'tether', { request: '/api/sony-direct/config' }],
      ['toggle_loupe', 'viewer', { view: 'tether', check: () => document.getElementById('loupeBtn').classList.contains('active') }],
      ['toggle_peaking', 'watermark', { view: 'tether', check: () => document.getElementById('peakingBtn').classList.contains('active') }],
      ['toggle_blinkies', 'tether', { view: 'tether', check: () => document.getElementById('blinkiesBtn').classList.contains('active') }],
      ['toggle_compare', 'viewer', { view: 'tether', check: () => Tether.showOriginal === true }],
      ['rescan', 'tether', { request: '/api/rescan' }],
      ['viewer_fav_only', 'tether', { calls: [['viewer.togglePicksOnly']], view: 'viewer' }],
      ['open_export_selected', 'viewer', { calls: [['open.exportSelected']] }],
      ['open_export_selected', 'tether', { calls: [['open.exportSelected']], view: 'viewer' }],
      ['open_settings', 'tether', { calls: [['open.settings']] }],
      ['show_shortcuts', 'tether', { check: () => !document.getElementById('shortcutsModal').classList.contains('hidden') }],
      ['open_manual', 'tether', { calls: [['open.manual']] }],
      ['star_3', 'viewer', { calls: [['viewer.mark', { rating: 0 }]] }],
      ['star_0', 'viewer', { calls: [['viewer.mark', { rating: 0 }]] }],
      ['col_yellow', 'viewer', { calls: [['viewer.mark', { color_label: 'yellow' }]] }],
      ['col_clear', 'viewer', { calls: [['viewer.mark', { color_label: '' }]] }],
      ['pick', 'viewer', { calls: [['viewer.mark', { favorite: true }]] }],
      ['reject', 'viewer', { calls: [['viewer.mark', { rejected: true }]] }],
      ['star_2', 'tether', { mark: { rating: 2 } }],
      ['col_blue', 'tether', { mark: { color_label: 'blue' } }],
      ['pick', 'tether', { mark: { favorite: true } }],
      ['no_such_action', 'tether', { view: 'tether' }],
    ];
    for (const [id, from, want] of cases) {
      await page.evaluate(m => { closeShortcuts(); switchMode(m); window.calls.length = 0; }, from);
      const before = stub.requests.length;
      await page.evaluate(a => window.sfShortcut(a), id);
      if (want.calls) await until(page, n => window.calls.length >= n, want.calls.length, 3000).catch(() => {});
      const seen = stub.requests.slice(before);
      if (want.calls) assert.deepEqual(await calls(page), want.calls, id);
      else assert.deepEqual(await calls(page), [], id);
      if (want.view) assert.equal(await page.evaluate(() => Page.view), want.view, id);
      if (want.check) assert.ok(await page.evaluate(want.check), id);
      if (want.request) {
        const deadline = Date.now() + 3000;
        while (!stub.requests.slice(before).some(r => r.path === want.request) && Date.now() < deadline) await page.waitForTimeout(20);
        assert.ok(stub.requests.slice(before).some(r => r.path === want.request), id);
      }
      if (want.mark) {
        const deadline = Date.now() + 3000;
        let marks = [];
        while (!marks.length && Date.now() < deadline) {
          marks = stub.requests.slice(before).filter(r => r.path === '/api/viewer/mark');
          if (!marks.length) await page.waitForTimeout(20);
        }
        assert.deepEqual(marks.map(r => r.body), [{ folder: '/srv/gara/Master', rel_path: 'DSC0003.ARW', ...want.mark }], id);
      }
      if (!want.request && !want.mark) assert.ok(!seen.some(r => r.path === '/api/viewer/mark'), id);
    }
    // With the lightbox open the marks and the delete go to it.
    await page.evaluate(() => { switchMode('viewer'); window.fakeLightbox.open = true; window.calls.length = 0; });
    for (const id of ['star_4', 'star_5', 'pick', 'delete_photo']) await page.evaluate(a => window.sfShortcut(a), id);
    assert.deepEqual(await calls(page), [
      ['lightbox.mark', { rating: 0 }, false], ['lightbox.mark', { rating: 5 }, true],
      ['lightbox.mark', { favorite: true }, true], ['viewer.requestDelete'],
    ]);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('Escape in the delete dialog leaves the lightbox open; the next Escape closes it', async () => {
    const s = await session();
    const { page } = s;
    await installFakes(page, { lightboxOpen: true });
    await page.evaluate(() => {
      switchMode('viewer');
      deleteHandlers.viewerRequest = () => openDeleteFlow('viewer', '/srv/gara', ['a/DSC1.JPG']);
    });
    await page.keyboard.press('Backspace');
    await until(page, () => !document.getElementById('deleteModal').classList.contains('hidden'));
    await page.keyboard.press('4');
    await page.keyboard.press('Escape');
    assert.ok(await page.$eval('#deleteModal', m => m.classList.contains('hidden')));
    assert.deepEqual(await calls(page), []);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('4');
    await page.keyboard.press('Escape');
    await page.keyboard.press('c');
    assert.deepEqual(await calls(page), [['lightbox.step', 1], ['lightbox.mark', { rating: 4 }, true], ['lightbox.close']]);
    // Closed: keys reach the Catalogue again.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('f');
    assert.deepEqual(await calls(page), [['viewer.stepRows', 1, false], ['viewer.togglePicksOnly']]);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('text fields keep their keys', async () => {
    const s = await session();
    const { page } = s;
    await page.click('#authorInput');
    await page.keyboard.type('t w 3');
    assert.equal(await page.evaluate(() => Page.view), 'tether');
    assert.match(await page.$eval('#authorInput', i => i.value), /t w 3$/);
    await page.evaluate(() => document.getElementById('authorInput').blur());
    await page.keyboard.press('w');
    assert.equal(await page.evaluate(() => Page.view), 'watermark');
    await s.close();
  });
  test('a key on a picked photo whose picture is not drawn yet acts on it at once, never on another', async () => {
    const names = Array.from({ length: 60 }, (_, i) => `DSC${String(60 - i).padStart(4, '0')}.ARW`);
    const s = await session(names);
    const { page, stub } = s;
    await until(page, r => {
      const img = document.getElementById('stageImg');
      return img.dataset.rel === r && img.dataset.kind === 'preview' && img.complete && img.naturalWidth > 0;
    }, names[0]);
    // The last photo's thumbnail and preview were never asked for: they are held back now (in the
    // browser, so the held requests take none of the connections the keys' requests need).
    const last = names[names.length - 1];
    const held = [];
    let holding = true;
    await page.route(u => /^\/api\/photo\/(thumb|enhance-preview)$/.test(u.pathname) && u.searchParams.get('rel') === last,
      r => (holding ? held.push(r) : r.continue()));
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.$eval('#fileBadge', n => n.textContent), last);
    // No other photo's picture stands in for it: the stage is hidden, or shows this photo's own
    // thumbnail when the filmstrip had loaded it already (a busy machine may have reached it).
    assert.equal(await page.$eval('#stageImg', (i, rel) => (i.dataset.rel !== rel ? 'another photo'
      : i.style.visibility === 'hidden' || new URL(i.src).searchParams.get('rel') === rel ? 'its own' : 'shown: ' + i.src), last), 'its own');
    const marks = stub.count('/api/viewer/mark');
    for (const key of ['3', 'x', '7']) await page.keyboard.press(key);
    await stubUntil(page, () => stub.count('/api/viewer/mark') === marks + 3);
    assert.deepEqual(stub.posts('/api/viewer/mark').slice(marks).map(b => [b.rel_path, b.rating ?? b.rejected ?? b.color_label]),
      [[last, 3], [last, true], [last, 'yellow']]);
    await page.keyboard.press('Delete');
    assert.equal(await page.$eval('#deleteLabel', n => n.textContent.includes('DSC0001.ARW')), true);
    await page.keyboard.press('Escape');
    await page.fill('#tagInput', '12');
    await page.press('#tagInput', 'Enter');
    await stubUntil(page, () => stub.count('/api/tag') === 1);
    assert.deepEqual(stub.posts('/api/tag')[0].files, [last]);

    // Its pictures come: the stage shows them.
    assert.ok(held.length > 0);
    holding = false;
    for (const r of held) await r.continue();
    await until(page, r => {
      const img = document.getElementById('stageImg');
      return img.dataset.rel === r && img.dataset.kind === 'preview' && img.style.visibility !== 'hidden' && img.naturalWidth > 0;
    }, last);
    assert.deepEqual(s.errors, []);
    await s.close();
  });
  test('Edit > Seleziona tutto selects what Ctrl+A selects where the focus is', async () => {
    const s = await session();
    const { page } = s;
    // In the Tethering view: every photo, not the page's text.
    await page.click('#stage');
    await page.evaluate(() => window.sfShortcut('select_all'));
    await until(page, () => document.getElementById('selPill').textContent === '3 sel.');
    assert.equal(await page.evaluate(() => String(window.getSelection())), '');
    // In a text field: the field's text, and the photos stay as they were.
    await page.fill('#tagInput', 'Rossi 12');
    await page.evaluate(() => { const f = document.getElementById('tagInput'); f.focus(); f.setSelectionRange(2, 2); });
    await page.evaluate(() => window.sfShortcut('select_all'));
    assert.deepEqual(await page.$eval('#tagInput', f => [f.selectionStart, f.selectionEnd]), [0, 8]);
    assert.equal(await page.$eval('#selPill', n => n.textContent), '3 sel.');
    // In the Catalogue the view's own selection gets it.
    await page.evaluate(() => document.activeElement.blur());
    await installFakes(page);
    await page.evaluate(() => switchMode('viewer'));
    await page.evaluate(() => window.sfShortcut('select_all'));
    assert.deepEqual(await calls(page), [['viewer.selectAll']]);
    assert.deepEqual(s.errors, []);
    await s.close();
  });
});
