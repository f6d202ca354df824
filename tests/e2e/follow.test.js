// Auto-follow and the photo a key acts on, against the real korvane program: shots land in the
// Master folder while the operator works on the page.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, openPage, until } = require('./browser.js');
const { Korvane } = require('./korvane-process.js');

let chrome;
let korvane;
let address;
let serial = 0;

before(async () => {
  chrome = await launch();
  korvane = new Korvane().start();
  address = await korvane.address();
});

after(async () => {
  await chrome.close();
  await korvane.dispose(!!process.exitCode);
});

// A shot lands in the Master folder under the next number; its name. A big shot is noisy, so
// that its file is as large as a camera's.
function shoot({ size = '320x200', folder = korvane.master } = {}) {
  const name = `R${String(++serial).padStart(5, '0')}.JPG`;
  const grey = 40 + (serial * 37) % 180;
  const tmp = path.join(korvane.root, 'landing-' + name);
  const noise = size === '320x200' ? [] : ['-attenuate', '0.4', '+noise', 'Gaussian'];
  execFileSync('convert', ['-size', size, `xc:rgb(${grey},${grey},${grey})`, ...noise, tmp]);
  // Whole at once, as the camera helper moves a finished file into place.
  fs.renameSync(tmp, path.join(folder, name));
  return name;
}

const post = async (route, body) => (await fetch(new URL(route, address), {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json();
const photosOf = async () => {
  const s = await (await fetch(new URL('/api/state', address))).json();
  return new Map(s.photos.map(p => [p.rel_path, p]));
};

// Waits until the program's state satisfies fn (given the photos by path); its last value.
async function stateUntil(page, fn, what) {
  for (let i = 0; i < 300; i++) {
    const photos = await photosOf();
    const v = fn(photos);
    if (v) return v;
    await page.waitForTimeout(50);
  }
  throw new Error('the program never got there: ' + what);
}

// What the stage shows: the focused thumbnail, the name and the photo whose picture is drawn.
const stage = page => page.evaluate(() => {
  const img = document.getElementById('stageImg');
  const drawn = !img.classList.contains('hidden') && img.style.visibility !== 'hidden' && img.complete && img.naturalWidth > 0;
  return {
    focused: document.querySelector('#filmstrip .thumb.focused')?.dataset.rel || '',
    badge: document.getElementById('fileBadge').textContent,
    drawn: drawn ? img.dataset.rel : '',
  };
});

// The page has rendered a state holding this shot.
const landed = (page, rel) => until(page, r => document.querySelector(`#filmstrip .thumb[data-rel="${r}"]`), rel, 30000);

// The stage shows this photo with its preview drawn (no thumbnail standing in any more).
const onStage = (page, rel) => until(page, r => {
  const img = document.getElementById('stageImg');
  return document.getElementById('fileBadge').textContent === r && img.dataset.rel === r && img.dataset.kind === 'preview' &&
    img.style.visibility !== 'hidden' && img.complete && img.naturalWidth > 0;
}, rel, 30000);

async function pick(page, rel) {
  await page.click(`#filmstrip .thumb[data-rel="${rel}"] img`);
  await onStage(page, rel);
}

const pillText = page => page.$eval('#followPill', n => (n.classList.contains('hidden') ? '' : n.querySelector('#followState').textContent));

async function freshPage(viewport) {
  const opened = await openPage(chrome.browser, address, viewport);
  await until(opened.page, m => document.getElementById('masterPath').textContent === m, korvane.master, 30000);
  return opened;
}

test('the stage and the toolbar keep their place when the first shots of a session arrive', { timeout: 180000 }, async t => {
  // The journeys after this one work in the program's first Master folder.
  t.after(() => post('/api/set-folders', { cartella_remote: korvane.master }));
  for (const width of [1280, 1440]) {
    // A new session: an empty Master folder.
    const folder = path.join(korvane.root, 'Sessione' + width);
    fs.mkdirSync(folder);
    assert.equal((await post('/api/set-folders', { cartella_remote: folder })).ok, true);
    const { page, context, errors } = await openPage(chrome.browser, address, { width, height: 900 });
    await until(page, m => document.getElementById('masterPath').textContent === m, folder, 30000);
    const place = () => page.evaluate(() => {
      const r = document.getElementById('stage').getBoundingClientRect();
      return { top: r.top, height: r.height, toolbar: document.getElementById('stageToolbar').getBoundingClientRect().height };
    });
    await page.evaluate(() => document.fonts.ready);
    const empty = await place();
    const at = [];
    for (let i = 0; i < 2; i++) {
      const rel = shoot({ folder });
      await landed(page, rel);
      await onStage(page, rel);
      at.push(await place());
    }
    assert.deepEqual(at, [empty, empty], `width ${width}: the stage moved`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('a key, a typed bib or a list row acts on the older photo the operator picked, not on a shot landing meanwhile', { timeout: 300000 }, async () => {
  const list = path.join(korvane.root, 'iscritti.csv');
  fs.writeFileSync(list, 'Pettorale,Nome\n' + Array.from({ length: 30 }, (_, i) => `${101 + i},Atleta ${i}`).join('\n') + '\n');
  const { page, context, errors } = await freshPage();
  await page.evaluate(p => window.onNativeDropPaths([p]), list);
  await until(page, () => document.querySelectorAll('#excelSheet tbody tr').length > 0, null, 30000);
  // Older photos to pick, one per trial.
  const older = [];
  for (let i = 0; i < 24; i++) older.push(shoot());
  await landed(page, older[older.length - 1]);

  const labels = (await (await fetch(new URL('/api/state', address))).json()).excel.rows.map(r => r.label);
  // Photos acted on in earlier trials keep their marks; they are left out.
  const acted = new Set();
  const holders = (photos, test) => [...photos.values()].filter(x => !acted.has(x.rel_path) && test(x)).map(x => x.rel_path);
  // Each path: what the operator does, and what it leaves on the photo it acted on.
  const paths = [
    ['rating key 3', async () => { await page.keyboard.press('3'); }, () => x => x.rating === 3],
    ['typed bib + Enter', async trial => {
      await page.fill('#tagInput', String(900 + trial));
      await page.press('#tagInput', 'Enter');
    }, trial => x => x.tag === String(900 + trial)],
    ['list row + Enter', async trial => {
      await page.click(`#excelSheet tbody tr[data-index="${trial}"]`);
      await until(page, i => document.querySelector(`#excelSheet tbody tr[data-index="${i}"]`)?.classList.contains('active'), trial);
      await page.keyboard.press('Enter');
    }, trial => x => x.tag === labels[trial]],
  ];
  let k = 0;
  for (const [name, act, left] of paths) {
    for (let trial = 0; trial < 8; trial++) {
      const rel = older[k++];
      await pick(page, rel);
      const shot = shoot();
      await landed(page, shot);
      assert.deepEqual(await stage(page), { focused: rel, badge: rel, drawn: rel }, `${name} #${trial}: the stage stays`);
      await act(trial);
      const photos = await stateUntil(page, p => (holders(p, left(trial)).length ? p : null), `${name} #${trial}`);
      assert.deepEqual(holders(photos, left(trial)), [rel], `${name} #${trial}: only the picked photo`);
      assert.equal(photos.get(shot).rating, 0, `${name} #${trial}: the new shot is untouched`);
      assert.equal(photos.get(shot).tag, '', `${name} #${trial}: the new shot is untouched`);
      acted.add(rel);
    }
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('auto-follow pauses on an older photo, counts the shots and resumes at the newest', { timeout: 180000 }, async () => {
  const { page, context, errors } = await freshPage();
  const first = shoot();
  const second = shoot();
  await landed(page, second);
  await onStage(page, second);
  assert.equal(await pillText(page), '');

  await pick(page, first);
  assert.equal(await pillText(page), 'Auto-follow in pausa');
  const a = shoot();
  await landed(page, a);
  const b = shoot();
  await landed(page, b);
  await until(page, () => document.getElementById('followState').textContent === 'Auto-follow in pausa · 2 nuovi scatti');
  assert.equal((await stage(page)).badge, first);

  // End goes back to the newest shot, and the next one is followed again.
  await page.keyboard.press('End');
  await onStage(page, b);
  assert.equal(await pillText(page), '');
  const c = shoot();
  await landed(page, c);
  await onStage(page, c);

  // The control on the stage does the same; so does a click on the newest thumbnail.
  await pick(page, a);
  const d = shoot();
  await landed(page, d);
  await page.click('#followResume');
  await onStage(page, d);
  await pick(page, a);
  await pick(page, d);
  const e = shoot();
  await landed(page, e);
  await onStage(page, e);
  assert.equal(await pillText(page), '');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a typed tag is applied to the photo on the stage and the next shots are followed all the same', { timeout: 180000 }, async () => {
  const { page, context, errors } = await freshPage();
  const first = shoot();
  await landed(page, first);
  await onStage(page, first);
  await page.fill('#tagInput', '243');
  // A shot landing while the bib is typed waits for the Enter.
  const second = shoot();
  await landed(page, second);
  assert.equal((await stage(page)).badge, first);
  await page.press('#tagInput', 'Enter');
  await stateUntil(page, p => p.get(first).tag === '243', 'the tag on the first shot');
  await onStage(page, second);
  assert.equal((await photosOf()).get(second).tag, '');
  // The field keeps its text (and the focus): it holds nothing.
  assert.equal(await page.$eval('#tagInput', n => n.value), '243');
  for (let i = 0; i < 2; i++) {
    const next = shoot();
    await landed(page, next);
    await onStage(page, next);
  }
  // A new page on the same program follows as well.
  await context.close();
  const again = await freshPage();
  const last = shoot();
  await landed(again.page, last);
  await onStage(again.page, last);
  assert.deepEqual(errors, []);
  assert.deepEqual(again.errors, []);
  await again.context.close();
});

test('a rating key pressed while a new shot is on its way acts on the photo whose picture is drawn', { timeout: 180000 }, async () => {
  const { page, context, errors } = await freshPage();
  const base = shoot();
  await landed(page, base);
  await onStage(page, base);
  for (let trial = 0; trial < 8; trial++) {
    const shot = shoot();
    // The key goes in on the frame the page first holds the new shot, whatever is drawn then.
    const seen = await until(page, r => {
      if (!document.querySelector(`#filmstrip .thumb[data-rel="${r}"]`)) return null;
      const img = document.getElementById('stageImg');
      const drawn = img.style.visibility !== 'hidden' && img.complete && img.naturalWidth > 0 ? img.dataset.rel : '';
      const badge = document.getElementById('fileBadge').textContent;
      document.dispatchEvent(new KeyboardEvent('keydown', { key: '2', bubbles: true }));
      return { drawn, badge };
    }, shot, 30000);
    assert.equal(seen.badge, seen.drawn, `#${trial}: the name on the stage is the picture's`);
    const photos = await stateUntil(page, p => ([...p.values()].some(x => x.rating === 2) ? p : null), `#${trial}`);
    assert.deepEqual([...photos.values()].filter(x => x.rating === 2).map(x => x.rel_path), [seen.drawn], `#${trial}`);
    await post('/api/viewer/mark', { folder: korvane.master, rel_path: seen.drawn, rating: 0 });
    await onStage(page, shot);
    await stateUntil(page, p => ![...p.values()].some(x => x.rating === 2), 'rating cleared');
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('the lightbox shows a big photo as a screen-sized picture and never under another photo\'s name', { timeout: 240000 }, async () => {
  const small = shoot();
  const big = shoot({ size: '6000x4000' });
  const { page, context, errors } = await freshPage();
  await landed(page, big);
  await page.click('#viewTabs [data-mode="viewer"]');
  await until(page, r => document.querySelector(`#viewerGrid .vcard[data-rel="${r}"]`), small, 30000);
  await page.dblclick(`#viewerGrid .vcard[data-rel="${small}"]`);
  await until(page, r => {
    const i = document.getElementById('lbImg');
    return document.getElementById('lbBadge').textContent === r && i.complete && i.naturalWidth > 0 && !i.classList.contains('unseen');
  }, small, 30000);
  const order = await page.evaluate(() => Catalog.filtered.map(i => i.rel_path));
  const step = order.indexOf(big) > order.indexOf(small) ? 'ArrowRight' : 'ArrowLeft';

  // Every frame from the step on: the name on the badge belongs to the picture on screen.
  await page.evaluate(() => {
    window.lbFrames = [];
    const relOf = src => new URLSearchParams(src.split('?')[1] || '').get('rel') || '';
    const look = () => {
      const i = document.getElementById('lbImg');
      const hidden = i.classList.contains('unseen');
      const shown = i.complete && i.naturalWidth > 0 ? relOf(i.getAttribute('src')) : '';
      window.lbFrames.push({ badge: document.getElementById('lbBadge').textContent, shown, hidden });
      if (!window.lbStop) requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  const pressed = await page.evaluate(k => {
    document.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
    const i = document.getElementById('lbImg');
    const badge = document.getElementById('lbBadge').textContent;
    const shown = i.complete && i.naturalWidth > 0 && !i.classList.contains('unseen') ? new URLSearchParams(i.getAttribute('src').split('?')[1]).get('rel') : '';
    // The rating key right after the step acts on what is on screen.
    document.dispatchEvent(new KeyboardEvent('keydown', { key: '4', bubbles: true }));
    return { badge, shown };
  }, step);
  assert.equal(pressed.badge, pressed.shown, 'the key was pressed on a drawn picture');
  await until(page, r => {
    const i = document.getElementById('lbImg');
    return document.getElementById('lbBadge').textContent === r && i.complete && i.naturalWidth > 0 && !i.classList.contains('unseen');
  }, big, 60000);
  const frames = await page.evaluate(() => { window.lbStop = true; return window.lbFrames; });
  const wrong = frames.filter(f => !f.hidden && f.shown !== f.badge);
  assert.deepEqual(wrong.slice(0, 3), [], `${wrong.length} of ${frames.length} frames`);
  assert.ok(await page.$eval('#lbImg', i => i.naturalWidth <= 1920), 'a preview, not the 6000-pixel original');
  const photos = await stateUntil(page, p => ([...p.values()].some(x => x.rating === 4) ? p : null), 'the rating');
  assert.deepEqual([...photos.values()].filter(x => x.rating === 4).map(x => x.rel_path), [pressed.shown]);
  assert.deepEqual(errors, []);
  await context.close();
});

// The list of the race in a file of its own; its path.
function raceList(name, rows) {
  const file = path.join(korvane.root, name);
  fs.writeFileSync(file, 'Pettorale,Nome,Cognome\n' + rows.map(r => r.join(',')).join('\n') + '\n');
  return file;
}

const labelsOf = async () => (await (await fetch(new URL('/api/state', address))).json()).excel.rows.map(r => r.label);
const newShots = n => 'Auto-follow in pausa · ' + (n === 1 ? '1 nuovo scatto' : `${n} nuovi scatti`);

test('a competitor chosen from the list, or a confirmation open, holds the photo on the stage while shots land', { timeout: 300000 }, async () => {
  const list = raceList('sheet.csv', Array.from({ length: 20 }, (_, i) => [301 + i, 'Nome' + i, 'Cognome' + i]));
  const { page, context, errors } = await freshPage();
  await page.evaluate(p => window.onNativeDropPaths([p]), list);
  await until(page, () => document.querySelectorAll('#excelSheet tbody tr').length > 0, null, 30000);
  const labels = await labelsOf();
  let rel = shoot();
  await landed(page, rel);
  await onStage(page, rel);
  const active = i => until(page, n => document.querySelector(`#excelSheet tbody tr[data-index="${n}"]`)?.classList.contains('active'), i);
  // Each way of choosing: what the operator does, and the row it leaves active.
  const ways = [
    ['a row clicked', async () => { await page.click('#excelSheet tbody tr[data-index="3"]'); return 3; }],
    ['ArrowDown', async () => {
      await page.click('#stage');
      await page.keyboard.press('ArrowDown');
      return 5;
    }],
    ['ArrowUp', async () => {
      await page.click('#stage');
      await page.keyboard.press('ArrowUp');
      return 5;
    }],
  ];
  for (const [name, choose] of ways) {
    const row = await choose();
    await active(row);
    // Two shots land: they wait in the filmstrip, the stage stays with the photo chosen for.
    const shots = [];
    for (let n = 1; n <= 2; n++) {
      shots.push(shoot());
      await landed(page, shots[shots.length - 1]);
      await until(page, w => document.getElementById('followState').textContent === w, newShots(n));
    }
    assert.deepEqual(await stage(page), { focused: rel, badge: rel, drawn: rel }, name);
    await page.keyboard.press('Enter');
    const photos = await stateUntil(page, p => (p.get(rel).tag === labels[row] ? p : null), `${name}: the tag on the photo chosen for`);
    for (const shot of shots) assert.equal(photos.get(shot).tag, '', `${name}: ${shot} is untouched`);
    // Applied: the newest shot takes the stage (at once, with its thumbnail), and the list's row
    // moves on once the tag's answer is in.
    await onStage(page, shots[1]);
    await active(row + 1);
    rel = shots[1];
  }

  // The delete confirmation names the photo on the stage: the stage stays with it while it is open.
  await page.click('#stage');
  await page.keyboard.press('Delete');
  await until(page, () => !document.getElementById('deleteModal').classList.contains('hidden'));
  const label = await page.$eval('#deleteLabel', n => n.textContent);
  assert.ok(label.includes(rel), label);
  const shot = shoot();
  await landed(page, shot);
  await until(page, w => document.getElementById('followState').textContent === w, newShots(1));
  assert.deepEqual(await stage(page), { focused: rel, badge: rel, drawn: rel });
  await page.keyboard.press('Escape');
  await onStage(page, shot);
  assert.ok(fs.existsSync(path.join(korvane.master, rel)));
  assert.deepEqual(errors, []);
  await context.close();
});

test('a code match is the one of the list in use when Enter takes it, and none once the list is cleared', { timeout: 300000 }, async () => {
  const first = raceList('prima.csv', [['7A', 'Bruno', 'Neri'], ['8A', 'Anna', 'Blu']]);
  const second = raceList('seconda.csv', [['7A', 'Zeno', 'Gialli'], ['9A', 'Ugo', 'Rosa']]);
  const { page, context, errors } = await freshPage();
  assert.equal((await post('/api/excel/load', { path: first })).ok, true);
  await until(page, () => document.getElementById('listName').textContent.startsWith('prima.csv'), null, 30000);
  const [bruno] = await labelsOf();
  const shot = shoot();
  await landed(page, shot);
  await onStage(page, shot);
  const pill = () => page.$eval('#codeMatchPill', n => (n.classList.contains('hidden') ? '' : n.textContent));
  await page.fill('#tagInput', '7a');
  assert.equal(await pill(), `Code Match: ${bruno} (Tab / Invio)`);
  // The list is replaced while the code stands in the field: the pill says the new list's row.
  assert.equal((await post('/api/excel/load', { path: second })).ok, true);
  await until(page, () => document.getElementById('listName').textContent.startsWith('seconda.csv'), null, 30000);
  const [zeno] = await labelsOf();
  await until(page, w => document.getElementById('codeMatchPill').textContent === w, `Code Match: ${zeno} (Tab / Invio)`);
  await page.press('#tagInput', 'Enter');
  await stateUntil(page, p => p.get(shot).tag === zeno, 'the new list\'s row');

  // Cleared: the pill goes, and Enter writes the code as typed, nothing from the old list.
  await page.fill('#tagInput', '7a');
  await until(page, w => document.getElementById('codeMatchPill').textContent === w, `Code Match: ${zeno} (Tab / Invio)`);
  assert.equal((await post('/api/excel/clear', {})).ok, true);
  await until(page, () => document.getElementById('listName').textContent === 'Nessuna lista caricata', null, 30000);
  await until(page, () => document.getElementById('codeMatchPill').classList.contains('hidden'));
  await page.press('#tagInput', 'Enter');
  await stateUntil(page, p => p.get(shot).tag.toLowerCase() === '7a', 'the code as typed');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a picked photo shows its thumbnail at once and takes every key before its preview is drawn', { timeout: 300000 }, async () => {
  const { page, context, errors } = await freshPage();
  const older = shoot();
  for (let i = 0; i < 6; i++) shoot();
  const newest = shoot();
  await landed(page, newest);
  await onStage(page, newest);
  // The picked photo's preview is held back until the keys are in.
  const held = [];
  let holding = true;
  await page.route(u => u.pathname === '/api/photo/enhance-preview' && u.searchParams.get('rel') === older,
    r => (holding ? held.push(r) : r.continue()));
  // A pick after a pause, not a quick step through the strip.
  await page.evaluate(() => { Stage.lastChange = -Infinity; });
  await page.click(`#filmstrip .thumb[data-rel="${older}"] img`);
  // At once something of it: its thumbnail stands in.
  await until(page, r => {
    const img = document.getElementById('stageImg');
    return document.getElementById('fileBadge').textContent === r && img.dataset.rel === r && img.dataset.kind === 'thumb' &&
      !img.classList.contains('hidden') && img.style.visibility !== 'hidden' && img.complete && img.naturalWidth > 0;
  }, older);
  // A shot lands meanwhile and waits in the filmstrip.
  const shot = shoot();
  await landed(page, shot);
  await page.keyboard.press('3');
  await stateUntil(page, p => p.get(older).rating === 3, 'the rating on the picked photo');
  await page.fill('#tagInput', '512');
  await page.press('#tagInput', 'Enter');
  const photos = await stateUntil(page, p => (p.get(older).tag === '512' ? p : null), 'the bib on the picked photo');
  for (const rel of [shot, newest]) {
    assert.equal(photos.get(rel).rating, 0, rel);
    assert.equal(photos.get(rel).tag, '', rel);
  }
  assert.ok(held.length > 0, 'the preview was asked for');
  assert.equal(await page.$eval('#stageImg', i => i.dataset.kind), 'thumb');
  // The preview then takes the thumbnail's place.
  holding = false;
  for (const r of held) await r.continue();
  await onStage(page, older);
  assert.deepEqual(errors, []);
  await context.close();
});
