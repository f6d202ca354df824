const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const KText = require('../logic/text.js');

const i18nDir = path.join(__dirname, '..', 'i18n');
const tables = fs.readdirSync(i18nDir).filter(f => f.endsWith('.js'))
  .map(f => ({ file: f, table: require(path.join(i18nDir, f)) }));

test('every text table has the same keys and placeholders in Italian and English', () => {
  assert.ok(tables.length >= 3);
  for (const { file, table } of tables) {
    assert.deepEqual(Object.keys(table.en).sort(), Object.keys(table.it).sort(), file);
    for (const key of Object.keys(table.it)) {
      assert.deepEqual(KText.placeholders(table.en[key]), KText.placeholders(table.it[key]), `${file} ${key}`);
      assert.ok(String(table.it[key]).length > 0 && String(table.en[key]).length > 0, `${file} ${key}`);
    }
  }
});

test('no key is defined by two tables', () => {
  const seen = new Map();
  for (const { file, table } of tables) {
    for (const key of Object.keys(table.it)) {
      assert.ok(!seen.has(key), `${key} in ${file} and ${seen.get(key)}`);
      seen.set(key, file);
    }
  }
});

test('the texts the page must show word for word', () => {
  const all = KText.mergeTables(tables.map(x => x.table));
  const want = [
    ['err_server', 'Errore di comunicazione con il server locale', 'Local server communication error'],
    ['cam_wait_usb', 'USB in attesa', 'Waiting for Camera'],
    ['cam_dl_idle', 'Download foto: pronto', 'Photo download: ready'],
    ['cam_dl_rem_fmt', 'Da scaricare: {N}', 'To download: {N}'],
    ['cam_dl_active_one', 'Download{FILE} ({PCT}%)', 'Downloading{FILE} ({PCT}%)'],
    ['cam_dl_active_multi', 'Download {CUR}/{TOT}{FILE} ({PCT}%)', 'Downloading {CUR}/{TOT}{FILE} ({PCT}%)'],
    ['cam_dl_done_fmt', 'Download completato ({TOT}/{TOT})', 'Download complete ({TOT}/{TOT})'],
    // A burst that did not save every file never reads as complete.
    ['cam_dl_skipped_fmt', 'Download incompleto: salvate {DONE}/{TOT} · non salvati {N}',
      'Download incomplete: saved {DONE}/{TOT} · not saved {N}'],
    ['cam_dl_total_fmt', 'Foto scaricate: {N}', 'Downloaded: {N}'],
    ['store_both', 'PC + SD', 'Computer + Card'],
    ['store_pc', 'Solo PC', 'Computer Only'],
    ['toast_export_proofs', 'Export Provini avviato', 'Proof export started'],
    ['toast_deleted', 'Foto eliminata', 'Photo deleted'],
    ['stage_err_title', 'Anteprima non disponibile', 'Preview unavailable'],
    ['v_empty_title', 'Catalogo Korvane', 'Korvane Catalog'],
  ];
  for (const [key, it, en] of want) {
    assert.equal(all.it[key], it, key);
    assert.equal(all.en[key], en, key);
  }
});

test('lookup falls back to Italian, then to the key', () => {
  const tables = { it: { a: 'uno', b: 'due' }, en: { a: 'one' } };
  assert.equal(KText.lookup(tables, 'en', 'a'), 'one');
  assert.equal(KText.lookup(tables, 'en', 'b'), 'due');
  assert.equal(KText.lookup(tables, 'en', 'zzz'), 'zzz');
  assert.equal(KText.lookup(tables, 'en', 'constructor'), 'constructor');
});

test('placeholders are filled once, values are never read as placeholders or markup', () => {
  assert.equal(KText.format('Da scaricare: {N}', { N: 3 }), 'Da scaricare: 3');
  assert.equal(KText.format('{A} {B}', { A: '{B}', B: 'x' }), '{B} x');
  assert.equal(KText.format('{TOT}/{TOT}', { TOT: 4 }), '4/4');
  assert.equal(KText.format('{N} left', {}), '{N} left');
  const runs = KText.richRuns('Installata: <b>v{CUR}</b> → <b>v{NEW}</b>', { CUR: '1.0', NEW: '<img src=x onerror=alert(1)>' });
  assert.deepEqual(runs, [
    { bold: false, text: 'Installata: ' },
    { bold: true, text: 'v1.0' },
    { bold: false, text: ' → ' },
    { bold: true, text: 'v<img src=x onerror=alert(1)>' },
  ]);
});
