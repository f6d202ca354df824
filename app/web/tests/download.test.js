const test = require('node:test');
const assert = require('node:assert/strict');
const KDownload = require('../logic/download.js');

test('the download box while shots come in', () => {
  const cases = [
    ['idle', {}, false, 0, 'cam_dl_idle', {}, 0],
    ['idle with a count', { direct_downloaded_count: 12 }, false, 0, 'cam_dl_total_fmt', { N: 12 }, 0],
    ['one shot at 0 %', { downloading: true, download_percent: 0, current_file: ' DSC1.ARW ' }, true, 4,
      'cam_dl_active_one', { FILE: ' DSC1.ARW', PCT: 4 }, 1],
    ['one shot at 100 %', { downloading: true, download_percent: 100 }, true, 99,
      'cam_dl_active_one', { FILE: '', PCT: 99 }, 1],
    ['percent out of range', { downloading: true, download_percent: -20 }, true, 4,
      'cam_dl_active_one', { FILE: '', PCT: 4 }, 1],
    ['pending without the flag', { pending_count: 3, batch_done: 1, batch_total: 2, download_percent: 40, current_file: 'B.ARW' },
      true, 40, 'cam_dl_active_multi', { CUR: 2, TOT: 4, FILE: ' · B.ARW', PCT: 40 }, 3],
    ['burst of five', { downloading: true, batch_done: 2, batch_total: 5, pending_count: 3, download_percent: 55 },
      true, 55, 'cam_dl_active_multi', { CUR: 3, TOT: 5, FILE: '', PCT: 55 }, 3],
    ['done beyond total', { downloading: true, batch_done: 5, batch_total: 5, pending_count: 0 },
      true, 4, 'cam_dl_active_multi', { CUR: 6, TOT: 6, FILE: '', PCT: 4 }, 1],
    ['negative pending', { pending_count: -4 }, false, 0, 'cam_dl_idle', {}, 0],
  ];
  for (const [name, rec, hl, bar, key, vars, remaining] of cases) {
    const v = KDownload.view(rec, KDownload.newMemory(), 1000);
    assert.equal(v.highlight, hl, name);
    assert.equal(v.barPct, bar, name);
    assert.equal(v.label.key, key, name);
    assert.deepEqual(v.label.vars, vars, name);
    assert.deepEqual(v.remaining, { key: 'cam_dl_rem_fmt', vars: { N: remaining } }, name);
  }
});

test('after a run the box shows the total with a full bar for 2.2 s, then goes idle by itself', () => {
  const mem = KDownload.newMemory();
  KDownload.view({ downloading: true, batch_done: 0, batch_total: 3, pending_count: 3 }, mem, 10000);
  KDownload.view({ downloading: true, batch_done: 2, batch_total: 3, pending_count: 1 }, mem, 10500);
  const end = { downloading: false, pending_count: 0, direct_downloaded_count: 3 };
  let v = KDownload.view(end, mem, 11000);
  assert.deepEqual([v.highlight, v.barPct, v.label.key, v.label.vars.TOT], [false, 100, 'cam_dl_done_fmt', 3]);
  assert.equal(v.rerenderIn, 2250);
  v = KDownload.view(end, mem, 13100);
  assert.equal(v.label.key, 'cam_dl_done_fmt');
  assert.equal(v.rerenderIn, 150);
  v = KDownload.view(end, mem, 13190);
  assert.equal(v.rerenderIn, 80, 'never sooner than 80 ms');
  v = KDownload.view(end, mem, 13250);
  assert.deepEqual([v.barPct, v.label.key, v.label.vars, v.rerenderIn], [0, 'cam_dl_total_fmt', { N: 3 }, null]);
});

test('a burst that ended short of its total says what was not saved, never complete', () => {
  const pulled = 'Download USB: dispositivo scollegato';
  const cases = [
    // name, records while downloading, end record, saved, total, shown error
    ['cable pulled during the only shot',
      [{ downloading: true, batch_total: 1, download_percent: 40, direct_downloaded_count: 7 }],
      { downloading: false, batch_done: 0, batch_total: 0, direct_downloaded_count: 7, direct_error: pulled },
      0, 1, ' · ' + pulled],
    ['two of three saved, no error text yet',
      [{ downloading: true, batch_done: 0, batch_total: 3, pending_count: 3, direct_downloaded_count: 10 },
        { downloading: true, batch_done: 2, batch_total: 3, pending_count: 1, direct_downloaded_count: 12 }],
      { downloading: false, batch_done: 0, batch_total: 0, direct_downloaded_count: 12 },
      2, 3, ''],
    ['end record without any batch figures',
      [{ downloading: true, pending_count: 2 }],
      { downloading: false, direct_error: '  ' },
      0, 2, ''],
  ];
  for (const [name, during, end, saved, total, err] of cases) {
    const mem = KDownload.newMemory();
    let now = 1000;
    for (const rec of during) KDownload.view(rec, mem, now += 100);
    for (const later of [0, 60000]) {
      const v = KDownload.view(end, mem, now + later);
      assert.notEqual(v.label.key, 'cam_dl_done_fmt', name);
      assert.equal(v.label.key, 'cam_dl_failed_fmt', name);
      assert.deepEqual(v.label.vars, { DONE: saved, TOT: total, ERR: err }, name);
      assert.equal(v.barPct, 0, name);
      assert.equal(v.failed, true, name);
      assert.equal(v.rerenderIn, null, name);
    }
  }
});

test('the error that reaches the page after the end is added; a failure stays through later bursts until dismissed', () => {
  const mem = KDownload.newMemory();
  KDownload.view({ downloading: true, batch_total: 1, current_file: 'DSC0007.ARW' }, mem, 1000);
  let v = KDownload.view({ downloading: false }, mem, 1100);
  assert.equal(v.label.vars.ERR, '');
  v = KDownload.view({ downloading: false, direct_error: 'Disco pieno' }, mem, 1500);
  assert.deepEqual(v.label.vars, { DONE: 0, TOT: 1, ERR: ' · Disco pieno' });
  assert.deepEqual(v.problems, [{ file: 'DSC0007.ARW', why: '', key: 'cam_dl_why_failed' }]);
  // The next shot runs with the failure still in view, and ends without erasing it.
  v = KDownload.view({ downloading: true, batch_total: 1, download_percent: 50 }, mem, 2000);
  assert.equal(v.label.key, 'cam_dl_active_one');
  assert.equal(v.problems.length, 1);
  v = KDownload.view({ downloading: false, batch_done: 1, batch_total: 1, download_percent: 100 }, mem, 2500);
  assert.equal(v.failed, true);
  assert.equal(v.problems.length, 1);
  for (const later of [3000, 600000]) {
    v = KDownload.view({ downloading: false, batch_done: 1, batch_total: 1, download_percent: 100 }, mem, later);
    assert.equal(v.label.key, 'cam_dl_failed_fmt');
    assert.equal(v.problems.length, 1);
  }
  // Dismissed, the box is back to the count.
  KDownload.dismiss(mem);
  v = KDownload.view({ downloading: false, batch_done: 1, batch_total: 1, direct_downloaded_count: 1 }, mem, 700000);
  assert.deepEqual([v.label.key, v.failed, v.problems], ['cam_dl_total_fmt', undefined, undefined]);
});

test('a cut transfer the page never saw running is a failure at once, named, and counted once', () => {
  const mem = KDownload.newMemory();
  const idle = { downloading: false, connected: true, batch_done: 3, batch_total: 3, direct_downloaded_count: 3 };
  let v = KDownload.view(idle, mem, 1000);
  assert.equal(v.failed, undefined);
  // Between two looks a shot started and its transfer was cut: the camera's record says so.
  const cut = { downloading: false, connected: true, batch_done: 0, batch_total: 1, direct_downloaded_count: 3,
    skipped_files: ['DSC0008.ARW: trasferimento interrotto'] };
  for (const now of [1900, 2800, 90000]) {
    v = KDownload.view(cut, mem, now);
    assert.deepEqual([v.label.key, v.label.vars.DONE, v.label.vars.TOT, v.failed], ['cam_dl_failed_fmt', 0, 1, true]);
    assert.deepEqual(v.problems, [{ file: 'DSC0008.ARW', why: 'trasferimento interrotto' }]);
  }
  // Dismissed, the same record does not bring it back.
  KDownload.dismiss(mem);
  v = KDownload.view(cut, mem, 91000);
  assert.deepEqual([v.failed, v.problems], [undefined, undefined]);
});

test('a new session during a burst sets the count to zero without losing the burst\'s saved shots', () => {
  const cases = [
    // name, counts while downloading, count at the end, ended complete, saved shown
    ['reset between two shots, all saved', [10, 11, 0], 1, true, null],
    ['reset between two shots, one never saved', [10, 11, 0], 0, false, 1],
    ['reset before the first shot', [10, 0], 0, false, 0],
    ['no reset, two of three saved', [10, 11], 12, false, 2],
  ];
  for (const [name, counts, endCount, complete, saved] of cases) {
    const mem = KDownload.newMemory();
    let now = 1000;
    for (const c of counts) {
      KDownload.view({ downloading: true, batch_total: 3, pending_count: 3, direct_downloaded_count: c }, mem, now += 100);
    }
    const end = complete
      ? { downloading: false, batch_done: 2, batch_total: 2, direct_downloaded_count: endCount }
      : { downloading: false, direct_downloaded_count: endCount };
    const v = KDownload.view(end, mem, now + 100);
    if (saved === null) {
      assert.equal(v.label.key, 'cam_dl_done_fmt', name);
    } else {
      assert.equal(v.label.key, 'cam_dl_failed_fmt', name);
      assert.deepEqual(v.label.vars, { DONE: saved, TOT: 3, ERR: '' }, name);
    }
  }
  // Afterwards the box shows the new session's own count.
  const mem = KDownload.newMemory();
  KDownload.view({ downloading: true, batch_total: 1, direct_downloaded_count: 40 }, mem, 1000);
  KDownload.view({ downloading: false, batch_done: 1, batch_total: 1, direct_downloaded_count: 0 }, mem, 1100);
  const v = KDownload.view({ downloading: false, direct_downloaded_count: 1 }, mem, 60000);
  assert.deepEqual([v.label.key, v.label.vars], ['cam_dl_total_fmt', { N: 1 }]);
});

test('a camera gone before its burst finished says the download stopped and what of it was saved', () => {
  const gone = { downloading: false, connected: false, direct_connected: false, batch_done: 0, batch_total: 0 };
  const cases = [
    // name, records while downloading, end record, label, saved, total
    ['cable pulled between shots, every announced shot saved',
      [{ connected: true, downloading: true, batch_done: 0, batch_total: 1, pending_count: 1, direct_downloaded_count: 20 },
        { connected: true, downloading: true, batch_done: 354, batch_total: 355, pending_count: 1, direct_downloaded_count: 374 }],
      { ...gone, direct_downloaded_count: 375, direct_error: 'USB scollegato' },
      'cam_dl_stopped_fmt', 355, 355, ' · USB scollegato'],
    ['cable pulled during a shot',
      [{ connected: true, downloading: true, batch_done: 4, batch_total: 9, pending_count: 5, direct_downloaded_count: 4 }],
      { ...gone, direct_downloaded_count: 6 },
      'cam_dl_stopped_fmt', 6, 9, ''],
    // The page opened part-way through the burst: the shots saved before it count as well.
    ['burst first seen part-way',
      [{ connected: true, downloading: true, batch_done: 300, batch_total: 320, pending_count: 20, direct_downloaded_count: 900 }],
      { ...gone, direct_downloaded_count: 910 },
      'cam_dl_stopped_fmt', 310, 320, ''],
    // With no sign that the camera was there during the burst, nothing says it went away.
    ['camera never seen online, a shot never saved',
      [{ downloading: true, batch_done: 1, batch_total: 3, pending_count: 2, direct_downloaded_count: 1 }],
      { ...gone, direct_downloaded_count: 2 },
      'cam_dl_failed_fmt', 2, 3, ''],
    ['still connected, a shot never saved',
      [{ connected: true, downloading: true, batch_done: 1, batch_total: 3, pending_count: 2, direct_downloaded_count: 1 }],
      { connected: true, downloading: false, direct_downloaded_count: 2 },
      'cam_dl_failed_fmt', 2, 3, ''],
  ];
  for (const [name, during, end, key, saved, total, err] of cases) {
    const mem = KDownload.newMemory();
    let now = 1000;
    for (const rec of during) KDownload.view(rec, mem, now += 100);
    for (const later of [100, 60000]) {
      const v = KDownload.view(end, mem, now + later);
      assert.deepEqual([v.label.key, v.label.vars, v.failed], [key, { DONE: saved, TOT: total, ERR: err }, true], name);
    }
  }
  // A burst the camera finished before the cable went is complete; so is one that ended with
  // the camera still there and every shot saved.
  for (const end of [{ connected: false, downloading: false, batch_done: 3, batch_total: 3, direct_downloaded_count: 3 },
    { connected: true, downloading: false, direct_downloaded_count: 3 }]) {
    const mem = KDownload.newMemory();
    KDownload.view({ connected: true, downloading: true, batch_done: 2, batch_total: 3, pending_count: 1, direct_downloaded_count: 2 }, mem, 1000);
    const v = KDownload.view(end, mem, 1100);
    assert.deepEqual([v.label.key, v.failed], ['cam_dl_done_fmt', undefined], JSON.stringify(end));
  }
});

test('a burst whose camera sent files too small to be photos is a failure naming each file and why, until dismissed', () => {
  const cases = [
    // name, end record, shown vars, files listed, unnamed
    ['five of fifteen skipped, all named',
      { downloading: false, batch_done: 10, batch_total: 15, batch_skipped: 5, direct_downloaded_count: 10,
        skipped_files: ['A.JPG: 12 byte', 'B.JPG: 12 byte', 'C.JPG: 12 byte', 'D.JPG: 12 byte', 'E.JPG: 12 byte'] },
      { DONE: 10, TOT: 15, N: 5 }, ['A.JPG', 'B.JPG', 'C.JPG', 'D.JPG', 'E.JPG'], 0],
    ['more skipped than named',
      { downloading: false, batch_done: 1, batch_total: 4, batch_skipped: 3, direct_downloaded_count: 1,
        skipped_files: ['A.JPG: 12 byte'] },
      { DONE: 1, TOT: 4, N: 3 }, ['A.JPG'], 2],
  ];
  for (const [name, end, vars, files, unnamed] of cases) {
    const mem = KDownload.newMemory();
    KDownload.view({ downloading: true, batch_done: 0, batch_total: end.batch_total, pending_count: end.batch_total }, mem, 1000);
    for (const later of [100, 60000]) {
      const v = KDownload.view(end, mem, 1000 + later);
      assert.equal(v.label.key, 'cam_dl_skipped_fmt', name);
      assert.deepEqual(v.label.vars, vars, name);
      assert.equal(v.failed, true, name);
      assert.deepEqual(v.problems.map(p => [p.file, p.why]), files.map(f => [f, '12 byte']), name);
      assert.equal(v.unnamed, unnamed, name);
    }
    // The next burst adds its own, erasing none.
    let v = KDownload.view({ downloading: true, batch_total: 1, download_percent: 50 }, mem, 70000);
    assert.equal(v.label.key, 'cam_dl_active_one', name);
    assert.equal(v.problems.length, files.length, name);
    v = KDownload.view({ downloading: false, batch_done: 0, batch_total: 1, batch_skipped: 1, direct_downloaded_count: end.direct_downloaded_count,
      skipped_files: ['Z.JPG: 100 byte, troppo piccolo per una foto'] }, mem, 70500);
    assert.deepEqual(v.problems.map(p => p.file), [...files, 'Z.JPG'], name);
    assert.equal(v.problems.at(-1).why, '100 byte, troppo piccolo per una foto', name);
    // A new session keeps the list in view; dismissing it clears it.
    const next = KDownload.forSession(mem);
    v = KDownload.view({ downloading: false }, next, 80000);
    assert.deepEqual([v.label.key, v.problems.length], ['cam_dl_idle', files.length + 1], name);
    KDownload.dismiss(next);
    assert.equal(KDownload.view({ downloading: false }, next, 80001).problems, undefined, name);
  }
});
