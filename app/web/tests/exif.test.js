const test = require('node:test');
const assert = require('node:assert/strict');
const KExif = require('../logic/exif.js');

test('the information line of the stage', () => {
  const cases = [
    [{ model: 'ILCE-9M3', shutter: '1/2000s', aperture: 'f/2.8', iso: 'ISO 400', focal: '200mm' },
      'ILCE-9M3 · 1/2000s · f/2.8 · ISO 400 · 200mm'],
    [{ model: 'ILCE-1', shutter: '-', aperture: '', iso: '100', focal: '-' }, 'ILCE-1 · ISO 100'],
    [{ model: '-', shutter: '1/250s', aperture: 'f/8', iso: '-', focal: '-' }, '1/250s · f/8'],
    [{ model: '  Z9  ', shutter: '-', aperture: '-', iso: '-', focal: '-' }, 'Z9'],
    [{ model: '-', shutter: '-', aperture: '-', iso: '-', focal: '-' }, '--'],
    [{}, '--'],
    [null, '--'],
    [{ model: 'X', iso: 'iso-200' }, 'X · iso-200'],
    [{ model: 'X', iso: 'ISO' }, 'X · ISO'],
    [{ model: 'X', iso: 'ISO_800' }, 'X · ISO ISO_800'],
    [{ model: 'X', iso: 'ISOx' }, 'X · ISO ISOx'],
    [{ model: 'X', iso: '  3200 ' }, 'X · ISO 3200'],
  ];
  for (const [exif, want] of cases) assert.equal(KExif.line(exif), want, JSON.stringify(exif));
});
