const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const KManual = require('../logic/manual.js');

// A small manual where each word sits in one place only.
const MANUAL = {
  sections: [
    { id: 'start', num: '01', title: 'Primi passi', lead: 'Crea la sessione.',
      blocks: [
        { heading: 'Sessione', items: ['Premi il pulsante', 'Scegli la cartella padre'] },
        { heading: 'Rinomina', items: ['Tre modelli'], tip: 'Usa la cartella dell\'evento già pronta' },
      ] },
    { id: 'tagging', num: '02', title: 'Tag e lista', lead: 'Il pettorale nelle foto.',
      blocks: [{ heading: 'Lista', items: ['Importa il file Excel'], tip: 'Scrivi 007 per la riga sette' }] },
    { id: 'shortcuts', num: '03', title: 'Scorciatoie', lead: 'I tasti.',
      blocks: [{ heading: 'Impostazioni', items: ['Apri con la rotella'] }],
      shortcuts: [{ keys: 'Z / P', desc: 'Lente, fuoco' }, { keys: '⌘N', desc: 'Nuova sessione' }] },
  ],
};

const summary = results => results.map(r => [r.section.id, r.blocks.map(b => b.heading), r.rows.map(x => x.keys), r.count]);

test('folding drops case, accents, apostrophes and outer blanks', () => {
  const cases = [['  PERCHÉ ', 'perche'], ["dell'evento", 'dellevento'], ['Già’', 'gia'], ['Ñandú', 'nandu'], [null, '']];
  for (const [input, want] of cases) assert.equal(KManual.fold(input), want);
});

test('manual search', () => {
  const cases = [
    { q: '', want: [] },
    { q: '   ', want: [] },
    { name: 'a word only in a tip finds that one block', q: 'sette', want: [['tagging', ['Lista'], [], 1]] },
    { name: "a section's title lists all its blocks and rows", q: 'scorciatoie',
      want: [['shortcuts', ['Impostazioni'], ['Z / P', '⌘N'], 3]] },
    { name: 'the lead matches the whole section', q: 'pettorale', want: [['tagging', ['Lista'], [], 1]] },
    { name: 'without accents finds accented text', q: 'gia pronta', want: [['start', ['Rinomina'], [], 1]] },
    { name: 'with an apostrophe finds the text without it', q: "cartella dell'evento", want: [['start', ['Rinomina'], [], 1]] },
    { name: 'a shortcut row by its description, across sections', q: 'sessione',
      want: [['start', ['Sessione', 'Rinomina'], [], 2], ['shortcuts', [], ['⌘N'], 1]] },
    { name: 'a row by its keys', q: 'z / p', want: [['shortcuts', [], ['Z / P'], 1]] },
    { name: 'case does not matter', q: 'EXCEL', want: [['tagging', ['Lista'], [], 1]] },
    { name: 'nothing found', q: 'maratona', want: [] },
  ];
  for (const c of cases) assert.deepEqual(summary(KManual.search(MANUAL, c.q)), c.want, c.name || c.q);
});

test('stepping between sections stops at the ends', () => {
  const cases = [['start', 1, 'tagging'], ['tagging', -1, 'start'], ['start', -1, 'start'],
    ['shortcuts', 1, 'shortcuts'], ['missing', 1, 'tagging']];
  for (const [from, delta, want] of cases) assert.equal(KManual.step(MANUAL, from, delta), want);
  assert.equal(KManual.step({ sections: [] }, 'start', 1), null);
});

test('a manual is used only with both languages', () => {
  assert.ok(KManual.usable({ it: MANUAL, en: MANUAL }));
  for (const doc of [{ it: MANUAL }, { en: MANUAL }, { ok: false, error: 'x' }, null, { it: 'x', en: 'y' }]) {
    assert.ok(!KManual.usable(doc), JSON.stringify(doc));
  }
});

test('the built-in manual: six sections in both languages, searchable', () => {
  const doc = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'manual.json'), 'utf8'));
  assert.ok(KManual.usable(doc));
  for (const lang of ['it', 'en']) {
    const ids = KManual.sections(doc[lang]).map(s => [s.id, s.num]);
    assert.deepEqual(ids, [['start', '01'], ['tether', '02'], ['tagging', '03'], ['catalog', '04'],
      ['watermark', '05'], ['shortcuts', '06']], lang);
    assert.equal(KManual.rows(doc[lang].sections[5]).length, 9);
    // The code match tip is found from its example.
    assert.deepEqual(summary(KManual.search(doc[lang], '007')).map(r => r[0]), ['tagging'], lang);
  }
});

test('the manual names Ctrl where the window is not on a Mac', () => {
  const doc = { it: { sections: [{ title: 'Tasti', lead: '⌘N nuova sessione', shortcuts: [{ keys: '⌘, / ? / ⌘/', desc: 'x' }],
    blocks: [{ items: ['⌘+clic aggiunge', 'Invio ↵'], tip: null, n: 3 }] }] }, en: { sections: [] } };
  const cases = [
    [false, 'Ctrl+N nuova sessione', 'Ctrl+, / ? / Ctrl+/', ['Ctrl+clic aggiunge', 'Invio ↵']],
    [true, '⌘N nuova sessione', '⌘, / ? / ⌘/', ['⌘+clic aggiunge', 'Invio ↵']],
  ];
  for (const [mac, lead, keys, items] of cases) {
    const out = KManual.platformKeys(doc, mac);
    const s = out.it.sections[0];
    assert.equal(s.lead, lead);
    assert.equal(s.shortcuts[0].keys, keys);
    assert.deepEqual(s.blocks[0].items, items);
    assert.equal(s.blocks[0].tip, null);
    assert.equal(s.blocks[0].n, 3);
    assert.ok(KManual.usable(out));
  }
  // The built-in manual itself has no Command key left on Linux.
  const real = require('../manual.json');
  assert.ok(JSON.stringify(real).includes('\u2318'));
  assert.ok(!JSON.stringify(KManual.platformKeys(real, false)).includes('\u2318'));
});
