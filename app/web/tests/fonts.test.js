// Every symbol the window shows, from the page's sources and from the texts the program sends
// it (the studio's status, the preset names), has an installed font that draws it; without
// one the window shows a box.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const WEB = path.join(__dirname, '..');
const SENT_BY_THE_PROGRAM = ['\u{1F3F7}', '\u{1F3A8}', '\u{1F33F}', '\u{1F39E}', '\u2022', '\u2264'];

function pageSymbols() {
  const out = new Set(SENT_BY_THE_PROGRAM);
  const walk = dir => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) { if (e.name !== 'tests') walk(p); continue; }
      if (!/\.(js|css|html|json)$/.test(e.name)) continue;
      for (const ch of fs.readFileSync(p, 'utf8')) {
        const cp = ch.codePointAt(0);
        // Symbols and pictographs; variation selectors and the byte-order mark draw nothing.
        if (cp >= 0x2000 && !(cp >= 0xFE00 && cp <= 0xFE0F) && cp !== 0xFEFF) out.add(ch);
      }
    }
  };
  walk(WEB);
  return [...out];
}

function hasFont(ch) {
  const hex = ch.codePointAt(0).toString(16);
  return execFileSync('fc-list', [`:charset=${hex}`, 'family'], { encoding: 'utf8' }).trim() !== '';
}

test('every symbol of the window has a font that draws it', { skip: !fs.existsSync('/usr/bin/fc-list') && 'no fontconfig' }, () => {
  const missing = pageSymbols().filter(ch => !hasFont(ch));
  assert.deepEqual(missing.map(ch => ch + ' U+' + ch.codePointAt(0).toString(16).toUpperCase()), [],
    'scripts/install-deps installs the fonts the window needs');
});
