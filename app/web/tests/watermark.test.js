const test = require('node:test');
const assert = require('node:assert/strict');
const KWatermark = require('../logic/watermark.js');

const CONTROLS = {
  size: '600', edge: 'long_edge', maxKb: '60', enhance: true, enabled: true, dashes: true, text: '', opacity: '1',
  scale: '1', logoPath: '', customOut: '', destSub: true, preserveTree: true, suffix: '', onlyTagged: false,
};

test('the job record built from the controls', () => {
  const config = { author_text: 'Anna Rossi', copyright_text: '© Anna', tag_map_target: 'iptc_caption' };
  const job = KWatermark.buildWmJobConfig({
    ...CONTROLS, size: '1200', edge: 'width', maxKb: '150', enhance: false, enabled: true, dashes: false,
    text: '  GP ROMA  ', opacity: '0.75', scale: '1.2', logoPath: '/l/logo.png', customOut: '/out', destSub: false,
    preserveTree: false, suffix: ' _web ', onlyTagged: true,
  }, config, true);
  assert.deepEqual(job, {
    targetPx: 1200, resizeMode: 'width', maxKb: 150, enhancement: 'off', vignette: 0,
    watermark: { enabled: true, text: 'GP ROMA', showDiagonals: false, showDashes: false, opacityScale: 0.75, sizeScale: 1.2,
      logoPngPath: '/l/logo.png' },
    metadata: { preserveOriginal: true, author: 'Anna Rossi', copyright: '© Anna', tagTarget: 'iptc_caption' },
    outputDir: '/out', subfolderMode: false, subfolderName: 'Provini', preserveTree: false, filenameSuffix: '_web',
    onlyTagged: true, overwrite: true,
  });
});

test('fields that are empty, not numbers or 0 take their defaults', () => {
  const cases = [
    // [size, maxKb, opacity, scale] -> [targetPx, maxKb, opacityScale, sizeScale]
    [['0', '0', '0', '0'], [600, 60, 1, 1]],
    [['', '', '', ''], [600, 60, 1, 1]],
    [['abc', '12kb', 'x', ' '], [600, 60, 1, 1]],
    [['800.9', ' 45 ', '0.1', '1.4'], [800, 45, 0.1, 1.4]],
    [['-5', '3000', '1.5', '0.6'], [-5, 3000, 1.5, 0.6]],
  ];
  for (const [[size, maxKb, opacity, scale], want] of cases) {
    const job = KWatermark.buildWmJobConfig({ ...CONTROLS, size, maxKb, opacity, scale }, {}, false);
    assert.deepEqual([job.targetPx, job.maxKb, job.watermark.opacityScale, job.watermark.sizeScale], want, size);
  }
  const job = KWatermark.buildWmJobConfig({ ...CONTROLS, edge: '' }, null, false);
  assert.equal(job.resizeMode, 'long_edge');
  assert.equal(job.overwrite, false);
  assert.equal(job.subfolderMode, true);
  // Before any state: the built-in author; with a state whose texts are empty: empty texts.
  assert.deepEqual(job.metadata, { preserveOriginal: true, author: 'Ostrana', copyright: '© Ostrana', tagTarget: 'exif_desc' });
  assert.deepEqual(KWatermark.buildWmJobConfig(CONTROLS, {}, false).metadata,
    { preserveOriginal: true, author: '', copyright: '', tagTarget: 'exif_desc' });
});

test('the byte-limit hint and the slider percentages', () => {
  const cases = [['60', 'en-US', 'KB (≤ 60,000 B)'], ['', 'en-US', 'KB (≤ 60,000 B)'], ['5', 'en-US', 'KB (≤ 15,000 B)'],
    ['2000', 'it-IT', 'KB (≤ 2.000.000 B)'], ['0', 'it-IT', 'KB (≤ 60.000 B)']];
  for (const [v, locale, want] of cases) assert.equal(KWatermark.maxKbHint(v, locale), want, v);
  assert.equal(KWatermark.percentLabel('1'), '100%');
  assert.equal(KWatermark.percentLabel('0.15'), '15%');
  assert.equal(KWatermark.percentLabel('1.35'), '135%');
});

test('a stored preset sets the controls; a missing logo path keeps the current logo', () => {
  assert.deepEqual(KWatermark.presetControls({
    targetPx: 1600, resizeMode: 'height', maxKb: 200, enhancement: 'off',
    watermark: { enabled: false, showDashes: false, text: 'EVENTO', opacityScale: 0.5, sizeScale: 1.25, logoPngPath: '/a/b.png' },
  }), { size: '1600', edge: 'height', maxKb: '200', enhance: false, enabled: false, dashes: false, text: 'EVENTO',
    opacity: 0.5, scale: 1.25, logoPath: '/a/b.png' });
  assert.deepEqual(KWatermark.presetControls({ watermark: {} }),
    { size: '600', edge: 'long_edge', maxKb: '60', enhance: true, enabled: true, dashes: true, text: '', opacity: 1, scale: 1 });
  // Without a watermark member the style controls are left alone.
  assert.deepEqual(KWatermark.presetControls({ targetPx: 900, resizeMode: 'diagonal' }),
    { size: '900', edge: 'long_edge', maxKb: '60', enhance: true });
  assert.ok(!('logoPath' in KWatermark.presetControls({ watermark: { logoPngPath: '' } })));
});

test('the preview frame: image with title and figures, or the error; only a JPEG data URL is shown', () => {
  const jpeg = 'data:image/jpeg;base64,/9j/4AAQ';
  const cases = [
    [{ ok: true, dataUrl: jpeg, name: 'DSC1.JPG', fileName: 'x', bytes: 51302, sizeKb: '9.9', width: 600, height: 400, quality: 82 },
      { image: true, dataUrl: jpeg, title: 'DSC1.JPG', figures: '600×400px · 50.1 KB · Q82' }],
    [{ ok: true, dataUrl: jpeg, fileName: 'F.JPG', bytes: 0, sizeKb: '12.5', width: 10, height: 20, quality: 70 },
      { image: true, dataUrl: jpeg, title: 'F.JPG', figures: '10×20px · 12.5 KB · Q70' }],
    [{ ok: true, dataUrl: jpeg, width: 1, height: 2, quality: 3 },
      { image: true, dataUrl: jpeg, title: '', figures: '1×2px · -- KB · Q3' }],
    [{ ok: false, error: 'Impossibile leggere a.jpg: boom' }, { image: false, error: 'Impossibile leggere a.jpg: boom' }],
    [{ ok: true }, { image: false, error: '' }],
    [{ ok: true, dataUrl: 'javascript:alert(1)' }, { image: false, error: '' }],
    [{ ok: true, dataUrl: 'data:image/svg+xml;base64,PHN2Zz4=' }, { image: false, error: '' }],
    [{ ok: true, dataUrl: 'data:image/jpeg;base64,AA"onerror=x' }, { image: false, error: '' }],
    [null, { image: false, error: '' }],
  ];
  for (const [reply, want] of cases) assert.deepEqual(KWatermark.previewView(reply), want, JSON.stringify(reply));
});

test('progress replies', () => {
  const cases = [
    [{ ok: false, running: false }, { skip: true }],
    [{ running: true }, { skip: true }],
    [{ ok: true, running: true, total: 3, done: 1, statusText: '1/3 DSC1.JPG' }, { skip: false, status: '1/3 DSC1.JPG', pct: 33, ended: false }],
    [{ ok: true, running: true, total: 0, done: 0, statusText: '' }, { skip: false, status: '--', pct: 0, ended: false }],
    [{ ok: true, running: false, total: 4, done: 4, statusText: 'Completato: 4', summary: { succeeded: 4 } },
      { skip: false, status: 'Completato: 4', pct: 100, ended: true, toast: 'Completato: 4' }],
    [{ ok: true, running: false, total: 4, done: 2, statusText: '', summary: { succeeded: 2 } },
      { skip: false, status: '--', pct: 50, ended: true, toast: '2' }],
    [{ ok: true, running: false, total: 0, done: 0, summary: null }, { skip: false, status: '--', pct: 0, ended: true }],
  ];
  for (const [reply, want] of cases) assert.deepEqual(KWatermark.progressView(reply), want, JSON.stringify(reply));
});

test('queue replies and labels', () => {
  assert.deepEqual(KWatermark.queueItems({ ok: true, items: null }), []);
  assert.deepEqual(KWatermark.queueItems({ ok: true, items: [{ relPath: 'a' }, null, 3] }), [{ relPath: 'a' }]);
  assert.equal(KWatermark.queueItems({ ok: true, canceled: true }), undefined);
  assert.equal(KWatermark.queueItems({ ok: true, items: 'x' }), undefined);
  assert.deepEqual(KWatermark.queueLabel({ relPath: 'Cat A/1.jpg', srcPath: '/s/Cat A/1.jpg', tag: '104' }), { text: 'Cat A/1.jpg', tag: '104' });
  assert.deepEqual(KWatermark.queueLabel({ srcPath: '/s/2.jpg' }), { text: '/s/2.jpg', tag: '' });
  assert.equal(KWatermark.baseName('C:\\logos\\club.png'), 'club.png');
  assert.equal(KWatermark.baseName('/a/b/c.png'), 'c.png');
});

test('entering the view: fill from the session, rescan, or leave the queue', () => {
  const base = { batchFollowed: false, queueLength: 5, followsSession: true, stateVersion: 7, syncedVersion: 7,
    masterFolder: '/m', syncedFolder: '/m' };
  const cases = [
    ['nothing moved', {}, 'none'],
    // An empty queue of the page asks the studio's own first, and takes one that holds photos.
    ['empty queue: the studio is asked', { queueLength: 0 }, 'ask'],
    ['first entry: the studio is asked', { queueLength: 0, syncedVersion: -1, syncedFolder: '' }, 'ask'],
    ['empty queue, the studio\'s empty too', { queueLength: 0, studioQueueLength: 0 }, 'fill'],
    ['first entry, the studio\'s empty too', { queueLength: 0, syncedVersion: -1, syncedFolder: '', studioQueueLength: 0 }, 'fill'],
    ['a fresh page, the studio holds photos', { queueLength: 0, followsSession: false, syncedVersion: 0, studioQueueLength: 100 }, 'adopt'],
    ['the studio holds photos, the session moved', { queueLength: 0, stateVersion: 8, studioQueueLength: 3 }, 'adopt'],
    ['following, version moved', { stateVersion: 8 }, 'fill'],
    ['following, folder changed', { masterFolder: '/n' }, 'fill'],
    ['own sources, version moved', { followsSession: false, stateVersion: 8 }, 'rescan'],
    ['own sources, folder changed only', { followsSession: false, masterFolder: '/n' }, 'none'],
    ['a followed batch leaves the queue alone', { batchFollowed: true, queueLength: 0 }, 'none'],
  ];
  for (const [name, over, want] of cases) assert.equal(KWatermark.entryPlan({ ...base, ...over }), want, name);
});

test('the characters of a watermark text that the lettering cannot draw', () => {
  const cases = [
    ['GARA D\'AUTUNNO', []],
    ['città · 3/4 (U23) #12, Rossi & Bianchi: ok’', []],
    ['ÀÉÌÒÙ àéìòù çñäöü ÇÑÄÖÜ ŁØĐ łøđ ıſ Ǖǖ', []],
    ['ÂÊÎÔÛ ÃÕ ÅĚŠŽČŘ ŐŰ ĀĒ ĂĞ ĖŻ ĄĘ ȘȚ Nguyễn', []],
    // A mark the lettering lacks would leave the bare letter: named too.
    ['Thị Ọ ơ Ư', ['ị', 'Ọ', 'ơ', 'Ư']],
    ['  spazi ai lati  ', []],
    ['Gara! 2026?', ['!', '?']],
    ['Straße', ['ß']],
    ['🏁 Finale 🏁', ['🏁']],
    ['Жук Ω 中', ['Ж', 'у', 'к', 'Ω', '中']],
    ['a\tb', ['\t']],
    ['', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(KWatermark.undrawable(text), want, text);
  assert.deepEqual(KWatermark.undrawable(null), []);
});
