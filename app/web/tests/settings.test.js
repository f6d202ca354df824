const test = require('node:test');
const assert = require('node:assert/strict');
const KSettings = require('../logic/settings.js');

const CONFIG = { live_autofollow: true, ordine_discendente: false, direct_tether_enabled: true,
  direct_store_mode: 'pc_only', enhancement_preset: 'medium', author_text: 'Ostrana', copyright_text: '© 2026' };

test('the dialog fills from the configuration, with defaults for what is missing', () => {
  assert.deepEqual(KSettings.fromConfig(CONFIG), { live_autofollow: true, ordine_discendente: false,
    direct_tether_enabled: true, direct_store_mode: 'pc_only', enhancement_on: true, author_text: 'Ostrana',
    copyright_text: '© 2026' });
  assert.deepEqual(KSettings.fromConfig({}), { live_autofollow: true, ordine_discendente: true,
    direct_tether_enabled: true, direct_store_mode: 'pc_and_card', enhancement_on: true, author_text: '',
    copyright_text: '' });
  assert.equal(KSettings.fromConfig({ enhancement_preset: 'off' }).enhancement_on, false);
  assert.equal(KSettings.fromConfig({ direct_store_mode: 'PC_ONLY' }).direct_store_mode, 'pc_and_card');
});

test('a save sends only what the operator changed', () => {
  const filled = KSettings.fromConfig(CONFIG);
  const cases = [
    { name: 'nothing changed', edit: {}, want: {} },
    { name: 'one box', edit: { live_autofollow: false }, want: { live_autofollow: false } },
    { name: 'enhancement off', edit: { enhancement_on: false }, want: { enhancement_preset: 'off' } },
    { name: 'blanks around a name do not count', edit: { author_text: '  Ostrana ' }, want: {} },
    { name: 'texts go trimmed', edit: { copyright_text: ' © Ostrana ', direct_store_mode: 'pc_and_card' },
      want: { copyright_text: '© Ostrana', direct_store_mode: 'pc_and_card' } },
  ];
  for (const c of cases) assert.deepEqual(KSettings.changes(filled, { ...filled, ...c.edit }), c.want, c.name);
  // Switched on again, enhancement comes back as the low level.
  const off = KSettings.fromConfig({ enhancement_preset: 'off' });
  assert.deepEqual(KSettings.changes(off, { ...off, enhancement_on: true }), { enhancement_preset: 'low' });
});

test('update texts: the date by language, highlights with fallback, versions', () => {
  const dates = [['2026-05-17', 'it', '17/05/2026'], ['2026-05-17', 'en', '2026-05-17'],
    ['17 maggio 2026', 'it', '17 maggio 2026'], ['2026-5-17', 'it', '2026-5-17'], [undefined, 'it', '']];
  for (const [d, lang, want] of dates) assert.equal(KSettings.releaseDate(d, lang), want);

  const both = { highlights_it: ['Più veloce'], highlights_en: ['Faster'] };
  const cases = [[both, 'it', ['Più veloce']], [both, 'en', ['Faster']],
    [{ highlights_it: [], highlights_en: ['Faster'] }, 'it', ['Faster']],
    [{ highlights_it: ['Più veloce'] }, 'en', ['Più veloce']], [{}, 'it', []], [{ highlights_it: 'x' }, 'it', []]];
  for (const [upd, lang, want] of cases) assert.deepEqual(KSettings.highlights(upd, lang), want);

  assert.deepEqual(KSettings.versions({ current_version: '1.0.0', latest_version: '1.2.0' }), { CUR: '1.0.0', NEW: '1.2.0' });
  assert.deepEqual(KSettings.versions({ current_version: '1.0.0' }), { CUR: '1.0.0', NEW: '1.0.0' });
  assert.deepEqual(KSettings.versions(undefined), { CUR: '--', NEW: '--' });
});
