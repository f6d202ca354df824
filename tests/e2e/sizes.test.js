// The page at the sizes the window allows, and the small things an operator meets there:
// toolbars, drop-downs and the keyboard, pictures that cannot be shown, tooltips.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, until, screenshot } = require('./browser.js');
const { openSession, text, stubUntil, pushDownload } = require('./session.js');

const MASTER = '/srv/gara/Master';

let chrome;
// A second browser that gives the scroll bars their room, started once for the cases that need it.
let chromeWithBars;
before(async () => { chrome = await launch(); });
after(async () => {
  await chrome.close();
  if (chromeWithBars) await chromeWithBars.close();
});
const withScrollbars = async () => (chromeWithBars ??= await launch({ scrollbars: true }));

const session = (photos, setup, viewport) => openSession(chrome.browser, photos, setup, viewport);

// The controls of a toolbar that are shown but cannot be clicked where they are: outside the
// window, or covered by something else at their centre.
function unreachableControls(toolbarId) {
  const out = [];
  for (const n of document.getElementById(toolbarId).querySelectorAll('button, select, input')) {
    const r = n.getBoundingClientRect();
    if (!r.width && !r.height) continue; // not shown
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
    const hit = inside ? document.elementFromPoint(x, y) : null;
    if (!hit || !(hit === n || n.contains(hit) || hit.closest('label')?.contains(n))) out.push(n.id || n.textContent);
  }
  return out;
}

// The lines a node's text takes.
function textLines(id) {
  const range = document.createRange();
  range.selectNodeContents(document.getElementById(id));
  return new Set([...range.getClientRects()].map(r => Math.round(r.top))).size;
}

const SIZES = [{ width: 1024, height: 680 }, { width: 1280, height: 800 }];

describe('the page at the window\'s sizes', { timeout: 600000 }, () => {
  for (const size of SIZES) {
    test(`at ${size.width} x ${size.height} every toolbar control is clickable and the file name shows`, async () => {
      const s = await session(undefined, stub => stub.setCatalog(MASTER, ['DSC0001.JPG', 'DSC0002.JPG']), size);
      const { page } = s;
      // Three photos selected: the select-all button, the pill and "Deselect" are all shown.
      await page.click('#filmstrip .thumb[data-rel="DSC0001.ARW"]');
      await page.click('#filmstrip .thumb[data-rel="DSC0003.ARW"]', { modifiers: ['Shift'] });
      assert.equal(await text(page, '#selPill'), '3 sel.');
      assert.deepEqual(await page.evaluate(unreachableControls, 'stageToolbar'), []);
      for (const id of ['sortSelect', 'sortDirBtn', 'deleteBtn', 'selAllBtn', 'selNoneBtn']) {
        assert.ok(await page.$eval('#' + id, n => n.getBoundingClientRect().width > 0), id);
      }
      // A selection appearing moves no control of the toolbars.
      const places = ids => page.evaluate(l => l.map(id => Math.round(document.getElementById(id).getBoundingClientRect().left)), ids);
      await page.click('#selNoneBtn');
      await until(page, () => getComputedStyle(document.getElementById('selPill')).visibility === 'hidden');
      const tetherIds = ['sortSelect', 'deleteBtn', 'selAllBtn', 'selNoneBtn'];
      const before = await places(tetherIds);
      await page.click('#selAllBtn');
      await until(page, () => getComputedStyle(document.getElementById('selPill')).visibility === 'visible');
      assert.deepEqual(await places(tetherIds), before);
      // The pill's count stays on one line.
      assert.equal(await page.evaluate(textLines, 'selPill'), 1);
      // The focused photo's name and the camera's download line are shown whole; so are the
      // information line, exposure included, and the tag.
      assert.equal(await text(page, '#fileBadge'), 'DSC0003.ARW');
      await until(page, () => document.getElementById('exifLine').textContent.includes('ISO'));
      for (const id of ['exifLine', 'hudTag']) {
        assert.ok(await page.$eval('#' + id, n => n.clientWidth > 0 && n.scrollWidth <= n.clientWidth), `${id} at ${size.width}`);
      }
      for (const id of ['fileBadge', 'dlLabel']) {
        assert.ok(await page.$eval('#' + id, n => n.clientWidth > 0 && n.scrollWidth <= n.clientWidth), id);
      }
      // Filmstrip names show, whole, the end that tells shots apart.
      assert.deepEqual(await page.$$eval('#filmstrip .thumb .name', l => l.map(n => [n.textContent, n.scrollWidth <= n.clientWidth])),
        [['…003.ARW', true], ['…002.ARW', true], ['…001.ARW', true]]);
      // The camera card keeps its height when a download with a long name starts.
      const cardHeight = () => page.$eval('#cardCamera', n => n.getBoundingClientRect().height);
      const idle = await cardHeight();
      await pushDownload(s, { downloading: true, batch_done: 1, batch_total: 12, pending_count: 11,
        download_percent: 40, current_file: 'Trofeo_Primavera_Finale_0131.ARW' });
      await until(page, () => document.getElementById('dlBox').classList.contains('active'));
      assert.equal(await cardHeight(), idle);
      await pushDownload(s, { downloading: false, batch_done: 12, batch_total: 12, download_percent: 100 });
      // The sort drop-down is clicked where it is and does its work.
      await page.selectOption('#sortSelect', 'date');
      await stubUntil(page, () => s.stub.config.tether_sort_by === 'date');
      await screenshot(page, `toolbar-${size.width}`);

      await page.click('#viewTabs [data-mode="viewer"]');
      await until(page, () => document.querySelectorAll('#viewerGrid .vcard').length === 2);
      const viewerIds = ['vSelAll', 'vLayoutGrid', 'vExportSel', 'vDelete'];
      const unselected = await places(viewerIds);
      await page.click('#vSelAll');
      assert.equal(await page.evaluate(textLines, 'vSelPill'), 1);
      assert.deepEqual(await places(viewerIds), unselected);
      assert.deepEqual(await page.evaluate(unreachableControls, 'viewerToolbar'), []);
      await s.close();
    });
  }

  for (const size of [{ width: 1024, height: 680 }, { width: 1480, height: 920 }]) {
    test(`at ${size.width} x ${size.height} catalogue badges never overlap each other or the name`, async () => {
      const long = 'Partenza_Categoria_Juniores_Femminile';
      const items = [
        { rel_path: `${long}/Trofeo_Primavera_Arrivo_Finale_Squadre.JPG`, rating: 5, rejected: true,
          subject: 'Niccolò Rossi Bianchi Verdi', photo_num: 'Trofeo_Primavera_Arrivo_Finale_Squadre' },
        { rel_path: `${long}/Trofeo_Primavera_Arrivo_Finale_0131.JPG`, rating: 3, favorite: true },
        { rel_path: 'Arrivo/DSC0210.JPG', rejected: true },
      ];
      const s = await session(undefined, stub => stub.setCatalog(MASTER, items), size);
      const { page } = s;
      await page.click('#viewTabs [data-mode="viewer"]');
      await until(page, () => document.querySelectorAll('#viewerGrid .vcard').length === 3);
      // Pairs of a card's shown parts whose boxes meet, and parts reaching outside the card.
      const clashes = () => page.$$eval('#viewerGrid .vcard', cards => cards.flatMap(card => {
        const c = card.getBoundingClientRect();
        const parts = ['vc-num', 'vc-name', 'vc-stars', 'vc-btns', 'vc-subject', 'vc-cat', 'vc-rej']
          .map(k => [k, card.querySelector('.' + k)])
          .filter(([, n]) => n && n.textContent && getComputedStyle(n).display !== 'none')
          .map(([k, n]) => [k, n.getBoundingClientRect()]);
        const out = [];
        for (const [k, r] of parts) {
          if (r.left < c.left || r.right > c.right || r.top < c.top || r.bottom > c.bottom) out.push(`${card.dataset.rel} ${k} outside`);
        }
        for (let i = 0; i < parts.length; i++) {
          for (let j = i + 1; j < parts.length; j++) {
            const [a, ra] = parts[i];
            const [b, rb] = parts[j];
            const meet = ra.left < rb.right && rb.left < ra.right && ra.top < rb.bottom && rb.top < ra.bottom;
            if (meet) out.push(`${card.dataset.rel} ${a}/${b}`);
          }
        }
        return out;
      }));
      for (const thumb of [150, 230, 420]) {
        await page.evaluate(v => setCatalogThumb(v, false), thumb);
        assert.deepEqual(await clashes(), [], `thumbnails of ${thumb} px`);
        // A short number stays whole beside a long name.
        assert.ok(await page.$eval('#viewerGrid .vcard[data-rel$="_0131.JPG"] .vc-num',
          n => n.textContent === '#0131' && n.scrollWidth <= n.clientWidth), `thumbnails of ${thumb} px`);
      }
      await screenshot(page, `catalog-badges-${size.width}`);
      assert.deepEqual(s.errors, []);
      await s.close();
    });
  }

  test('no side panel scrolls sideways at the window\'s sizes, with its scroll bars taking their room', async () => {
    const withBars = await withScrollbars();
    for (const size of [{ width: 1024, height: 680 }, { width: 1480, height: 920 }]) {
      const s = await openSession(withBars.browser, undefined, stub => {
        stub.config.cartella_remote = '/srv/gare/Trofeo_Primavera_Finale_Squadre_Giovanili/Master';
        stub.config.tag_map_target = 'iptc_all';
      }, size);
      const { page } = s;
      // A proof export and a download running make the left column as tall as it gets.
      Object.assign(s.stub.jobProvini, { running: true, current: 1, total: 3, percent: 33, message: 'Provini 1/3' });
      await until(page, () => !document.getElementById('jobBox').classList.contains('hidden'));
      await pushDownload(s, { downloading: true, batch_done: 1, batch_total: 12,
        pending_count: 11, download_percent: 40, current_file: 'Trofeo_Primavera_Finale_0131.ARW' });
      const sideways = () => page.$$eval('.panel-left, .rail-right, .wm-left', l => l
        .filter(n => n.clientWidth > 0 && n.scrollWidth > n.clientWidth)
        .map(n => `${n.className} ${n.scrollWidth} > ${n.clientWidth}`));
      assert.deepEqual(await sideways(), [], `${size.width} x ${size.height}, Tethering`);
      await page.click('#viewTabs [data-mode="watermark"]');
      assert.deepEqual(await sideways(), [], `${size.width} x ${size.height}, Watermark`);
      await s.close();
    }
  });

  test('at 1024 x 680 long paths, tags and key lists shorten without hiding what tells them apart', async () => {
    const withBars = await withScrollbars();
    const master = '/srv/gare/Trofeo_Primavera_Finale_Squadre_Giovanili/Trail dell\'Adda Città/Master';
    const longTag = '104 ROSSI BIANCHI VERDI GIALLI NERI MARRONI ARANCIONI VIOLA';
    const s = await openSession(withBars.browser, undefined, stub => {
      stub.config.cartella_remote = master;
      stub.wm.folders[master] = [{ srcPath: master + '/DSC0001.JPG', relPath: 'DSC0001.JPG', rootDir: master, fromDir: true, tag: longTag },
        { srcPath: master + '/DSC0002.JPG', relPath: 'DSC0002.JPG', rootDir: master, fromDir: true }];
    }, { width: 1024, height: 680 });
    const { page } = s;
    // A cut path keeps its last character in its box and loses its first one, slashes in place.
    const ends = () => page.$eval('#masterPath', n => {
      const box = n.getBoundingClientRect();
      const node = n.firstChild;
      const at = i => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1); return r.getBoundingClientRect(); };
      const first = at(0);
      const last = at(node.length - 1);
      const inside = r => r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
      return { cut: n.scrollWidth > n.clientWidth, first: inside(first), last: inside(last), order: first.left < last.left };
    });
    assert.equal(await text(page, '#masterPath'), master);
    assert.deepEqual(await ends(), { cut: true, first: false, last: true, order: true });

    // A side panel's room for its content is the same whether it fits or scrolls.
    const roomShortAndTall = sels => page.evaluate(l => l.map(sel => {
      const panel = document.querySelector(sel);
      const kids = [...panel.children];
      kids.forEach(k => { k.dataset.was = k.style.display; k.style.display = 'none'; });
      const short = panel.clientWidth;
      kids.forEach(k => { k.style.display = k.dataset.was; });
      const filler = document.createElement('div');
      filler.style.cssText = 'flex: none; height: 3000px';
      panel.append(filler);
      const tall = panel.clientWidth;
      filler.remove();
      return short === tall ? 'same' : `${sel} ${short} then ${tall}`;
    }), sels);
    assert.deepEqual(await roomShortAndTall(['.panel-left', '.rail-right']), ['same', 'same']);

    await page.click('#viewTabs [data-mode="watermark"]');
    await until(page, () => document.querySelectorAll('#wmQueueList .wm-item').length === 2);
    assert.deepEqual(await roomShortAndTall(['.wm-left']), ['same']);
    // A long tag shortens; the file name stays whole and nothing scrolls sideways.
    const queue = await page.$eval('#wmQueueList', list => ({
      sideways: list.scrollWidth > list.clientWidth,
      rows: [...list.querySelectorAll('.wm-item')].map(b => {
        const name = b.querySelector('.wm-item-path');
        const tag = b.querySelector('.wm-item-tag');
        return [name.scrollWidth <= name.clientWidth, tag ? tag.scrollWidth > tag.clientWidth && getComputedStyle(tag).textOverflow : null,
          b.getBoundingClientRect().right <= list.getBoundingClientRect().right + 0.5];
      }),
    }));
    assert.deepEqual(queue, { sideways: false, rows: [[true, 'ellipsis', true], [true, null, true]] });
    await screenshot(page, 'long-names-watermark-1024');

    // The shortcut cards keep their text readable beside the longest key list.
    await page.click('#manualBtn');
    await until(page, () => document.querySelectorAll('#manualNav .manual-nav-btn').length > 0);
    await page.click('#manualNav .manual-nav-btn[data-id="shortcuts"]');
    await until(page, () => document.querySelectorAll('#manualContent .manual-key-row').length > 0);
    const narrow = await page.$$eval('#manualContent .manual-key-row', l => l
      .map(row => [row.querySelector('span'), row.querySelector('kbd')])
      .filter(([span, kbd]) => span.getBoundingClientRect().width < 120 || kbd.scrollWidth > kbd.clientWidth)
      .map(([span, kbd]) => `${span.textContent} | ${kbd.textContent}`));
    assert.deepEqual(narrow, []);
    await screenshot(page, 'manual-keys-1024');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a drop-down lets go of the keyboard after a choice: a later arrow key is the view\'s', async () => {
    const s = await session();
    const { page, stub } = s;
    // [drop-down, choice, what the stub holds afterwards]
    const cases = [
      ['#metaTarget', 'iptc_caption', () => stub.config.tag_map_target],
      ['#namingSelect', '{date}_{seq4}', () => stub.config.next_capture_pattern],
      ['#sortSelect', 'date', () => stub.config.tether_sort_by],
    ];
    for (const [sel, value, held] of cases) {
      await page.focus(sel);
      await page.selectOption(sel, value);
      await stubUntil(page, () => held() === value);
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.waitForTimeout(300);
      assert.equal(await page.$eval(sel, n => n.value), value, sel);
      assert.equal(held(), value, sel);
      assert.notEqual(await page.evaluate(() => document.activeElement.id), sel.slice(1));
    }
    assert.equal(stub.posts('/api/tagmap/apply').length, 1);
    await s.close();
  });

  test('a photo without a thumbnail shows the placeholder, never a broken image', async () => {
    const s = await session(undefined, stub => {
      stub.broken.add('DSC0002.ARW');
      stub.setCatalog(MASTER, ['DSC0001.JPG', 'DSC0002.JPG']);
      stub.broken.add('DSC0002.JPG');
    });
    const { page } = s;
    // Shown pictures that did not load: the browser draws its broken-image icon for those.
    const broken = sel => page.$$eval(sel, l => l.filter(i => getComputedStyle(i).visibility !== 'hidden' &&
      i.complete && i.naturalWidth === 0).map(i => i.closest('[data-rel]').dataset.rel));
    const placeholder = sel => page.$eval(sel, n => n.classList.contains('no-preview') &&
      getComputedStyle(n, '::after').content);
    await until(page, () => document.querySelector('#filmstrip .thumb[data-rel="DSC0002.ARW"].no-preview'));
    assert.deepEqual(await broken('#filmstrip .thumb img'), []);
    assert.equal(await placeholder('#filmstrip .thumb[data-rel="DSC0002.ARW"]'), '"Anteprima non disponibile"');
    assert.equal(await placeholder('#filmstrip .thumb[data-rel="DSC0001.ARW"]'), false);
    await page.click('#langBtn');
    assert.equal(await placeholder('#filmstrip .thumb[data-rel="DSC0002.ARW"]'), '"Preview unavailable"');
    await screenshot(page, 'strip-placeholder');

    await page.click('#viewTabs [data-mode="viewer"]');
    await until(page, () => document.querySelector('#viewerGrid .vcard[data-rel="DSC0002.JPG"].no-preview'));
    assert.deepEqual(await broken('#viewerGrid .vcard img'), []);
    assert.equal(await placeholder('#viewerGrid .vcard[data-rel="DSC0002.JPG"]'), '"Preview unavailable"');
    await s.close();
  });

  test('the list sheet shows bibs of five digits whole, eight letters of each name and its headers whole', async () => {
    // A race list: short bibs and names first, the five-digit bibs and the longest names after
    // the first thousand rows.
    const rows = Array.from({ length: 1000 }, (_, i) => [String(i + 1), 'Ugo', 'Bo', 'Sci Club']);
    for (let i = 0; i < 500; i++) rows.push([String(20001 + i), 'Bartolomeo' + i, 'Castiglioni' + i, 'Squadra Giovanile Alpina ' + i]);
    const list = { filename: 'iscritti.csv', columns: ['Pettorale', 'Nome', 'Cognome', 'Squadra', 'Categoria'],
      rows: rows.map(r => [...r, 'Master Maschile 40']) };
    // What each drawn cell of a kind shows: a text of up to five digits whole, else at least its
    // first `letters` letters before the ellipsis.
    const cut = ([selector, letters]) => document.querySelectorAll(selector).length && [...document.querySelectorAll(selector)].filter(cell => {
      const text = cell.firstChild && cell.firstChild.nodeType === Node.TEXT_NODE ? cell.firstChild : null;
      if (!text) return true;
      const style = getComputedStyle(cell);
      const right = cell.getBoundingClientRect().right - parseFloat(style.paddingRight);
      const whole = /^\d{1,5}$/.test(text.data) || [...text.data].length <= letters + 1;
      const range = document.createRange();
      range.setStart(text, 0);
      range.setEnd(text, whole ? text.data.length : text.data.slice(0, letters).trimEnd().length);
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      return range.getBoundingClientRect().right + (whole ? 0 : ctx.measureText('…').width) > right + 0.5;
    }).map(cell => cell.textContent);
    // Headers whose text is laid out past the inside of their cell: cut by an ellipsis, or by
    // lines hidden below it.
    const hidden = () => [...document.querySelectorAll('#excelSheet thead th')].filter(cell => {
      const range = document.createRange();
      range.selectNodeContents(cell);
      const text = range.getBoundingClientRect();
      const box = cell.getBoundingClientRect();
      const style = getComputedStyle(cell);
      return text.right > box.right - parseFloat(style.paddingRight) + 0.5 ||
        text.bottom > box.bottom - parseFloat(style.paddingBottom) + 0.5;
    }).map(cell => cell.textContent);
    for (const size of [{ width: 1480, height: 920 }, { width: 1024, height: 680 }]) {
      const s = await openSession((await withScrollbars()).browser, undefined, stub => {
        stub.lists.set('/srv/gara/iscritti.csv', list);
        stub.route('/api/excel/load', new URLSearchParams(), { path: '/srv/gara/iscritti.csv' });
      }, size);
      const { page } = s;
      await until(page, () => document.querySelectorAll('#excelSheet tbody tr').length > 0);
      await page.evaluate(() => document.fonts.ready);
      const at = `${size.width} x ${size.height}`;
      assert.deepEqual(await page.evaluate(hidden), [], at + ': headers');
      assert.deepEqual(await page.$$eval('#excelSheet thead th', l => l.map(n => n.textContent)),
        ['#', 'Pettorale', 'Nome', 'Cognome', 'Squadra', 'Categoria'], at);
      assert.deepEqual(await page.evaluate(cut, ['#excelSheet tbody td', 8]), [], at + ': cells');
      // The last rows, with the five-digit bibs and the longest names.
      await page.$eval('#excelSheet', n => { n.scrollTop = n.scrollHeight; });
      await until(page, () => [...document.querySelectorAll('#excelSheet tbody td')].some(td => td.textContent === '20500'));
      assert.deepEqual(await page.evaluate(cut, ['#excelSheet tbody td', 8]), [], at + ': cells of the last rows');
      // No Mac key in the card's texts and tooltips.
      assert.deepEqual(await page.$$eval('#cardList, #cardList [title]', l => l.filter(n => /⌘/.test(n.textContent + (n.title || ''))).map(n => n.id || n.textContent)), [], at);
      await screenshot(page, `list-sheet-${size.width}`);
      await s.close();
    }
  });

  test('the code-match pill shortens a long label and keeps its keys whole', async () => {
    const list = { filename: 'iscritti.csv', columns: ['Pettorale', 'Nome', 'Squadra'],
      rows: [['7', 'Bartolomeo Castiglioni della Valle di Sopra', 'Squadra Giovanile Alpina della Valtellina']] };
    const s = await openSession(chrome.browser, undefined, stub => {
      stub.lists.set('/srv/gara/iscritti.csv', list);
      stub.route('/api/excel/load', new URLSearchParams(), { path: '/srv/gara/iscritti.csv' });
    }, { width: 1024, height: 680 });
    const { page } = s;
    await until(page, () => document.querySelectorAll('#excelSheet tbody tr').length > 0);
    await page.fill('#tagInput', '7');
    await until(page, () => !document.getElementById('codeMatchPill').classList.contains('hidden'));
    assert.match(await text(page, '#codeMatchPill'), /^Code Match: 7 .* \(Tab \/ Invio\)$/);
    // The keys' hint is drawn whole inside the pill.
    const keys = await page.$eval('#codeMatchPill', pill => {
      const range = document.createRange();
      range.selectNodeContents(pill);
      const box = pill.getBoundingClientRect();
      const text = [...pill.querySelectorAll('*')].find(n => n.textContent.includes('Tab')) || pill;
      const r = text.getBoundingClientRect();
      return { cut: pill.scrollWidth > pill.clientWidth, whole: text.scrollWidth <= text.clientWidth + 0.5 && r.right <= box.right + 0.5 };
    });
    assert.equal(keys.whole, true);
    await s.close();
  });

  test('the select-all tooltips name Ctrl+A in the page\'s language', async () => {
    const s = await session();
    const { page } = s;
    const titles = () => page.$$eval('#selAllBtn, #vSelAll', l => l.map(n => n.title));
    assert.deepEqual(await titles(), ['Seleziona tutte (Ctrl+A)', 'Seleziona tutte (Ctrl+A)']);
    await page.click('#langBtn');
    assert.deepEqual(await titles(), ['Select all (Ctrl+A)', 'Select all (Ctrl+A)']);
    await s.close();
  });

  test('compare says on the stage that the original is shown, in the page\'s language', async () => {
    const s = await session();
    const { page } = s;
    const pill = () => page.$eval('#comparePill', n => (n.classList.contains('hidden') ? '' : n.textContent));
    const preset = () => page.$eval('#stageImg', n => new URL(n.getAttribute('src'), location.href).searchParams.get('preset'));
    assert.equal(await pill(), '');
    await page.keyboard.press('o');
    await until(page, () => !document.getElementById('comparePill').classList.contains('hidden'));
    assert.equal(await pill(), 'Originale, senza miglioramento');
    await until(page, () => document.getElementById('stageImg').getAttribute('src').includes('preset=off'));
    // Another photo is compared as well, and the text follows the language.
    await page.keyboard.press('ArrowRight');
    await page.click('#langBtn');
    assert.equal(await pill(), 'Original, not enhanced');
    // Stepping quickly shows the thumbnail first; the preview that follows is the original.
    await until(page, () => document.getElementById('stageImg').dataset.kind === 'preview');
    assert.equal(await preset(), 'off');
    await page.keyboard.press('o');
    assert.equal(await pill(), '');
    await until(page, () => !document.getElementById('stageImg').getAttribute('src').includes('preset=off'));
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a manual section without a key table ends with its cards', async () => {
    const s = await session();
    const { page } = s;
    await page.click('#manualBtn');
    await until(page, () => document.querySelectorAll('#manualContent .manual-card').length > 0);
    const stray = () => page.$$eval('#manualContent', l => [...l[0].childNodes]
      .filter(n => n.nodeType === Node.TEXT_NODE).map(n => n.textContent));
    assert.deepEqual(await stray(), []);
    assert.doesNotMatch(await text(page, '#manualContent'), /null$/);
    await s.close();
  });

  test('the page declares its dark colour scheme and draws its own controls', async () => {
    const s = await session();
    const { page } = s;
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).colorScheme), 'dark');
    await page.click('#viewTabs [data-mode="watermark"]');
    // Unticked boxes and radios, drop-downs and sliders take the page's colours, not the
    // system's: their own drawing is off.
    const looks = await page.$$eval('select, input[type=checkbox], input[type=radio], input[type=range]',
      l => [...new Set(l.map(n => getComputedStyle(n).appearance))]);
    assert.deepEqual(looks, ['none']);
    const box = await page.$eval('#wmOnlyTagged', n => getComputedStyle(n).backgroundColor);
    assert.equal(box, 'rgb(18, 20, 23)');
    await s.close();
  });
});
