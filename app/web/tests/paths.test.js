const test = require('node:test');
const assert = require('node:assert/strict');
const KPaths = require('../logic/paths.js');

test('list files and photos are told by the text after the last dot, in any case', () => {
  const cases = [
    ['/a/iscritti.xlsx', true, false], ['/a/ISCRITTI.CSV', true, false], ['x.tsv', true, false],
    ['/a/b.ARW', false, true], ['/a/b.nrw', false, true], ['/a/b.heif', false, true],
    ['/a/folder', false, false], ['/a/v1.2/folder', false, false], ['/a/list.xls', false, false],
  ];
  for (const [p, list, photo] of cases) {
    assert.equal(KPaths.isListFile(p), list, p);
    assert.equal(KPaths.isPhoto(p), photo, p);
  }
});

test('a drop on the Tethering view loads lists in order and stops at the first folder', () => {
  assert.deepEqual(KPaths.tetherDrop(['/x/a.csv', '/x/p.jpg', '/x/Gara', '/x/b.xlsx', '/x/Other']),
    { lists: ['/x/a.csv'], folder: '/x/Gara' });
  assert.deepEqual(KPaths.tetherDrop(['/x/a.JPG', '/x/b.tsv']), { lists: ['/x/b.tsv'], folder: '' });
  assert.deepEqual(KPaths.tetherDrop([]), { lists: [], folder: '' });
});

test('the Catalogue view scans the first path that is neither a list nor a photo', () => {
  assert.equal(KPaths.catalogueFolder(['/x/ISCRITTI.CSV', '/x/a.jpg']), '');
  assert.equal(KPaths.catalogueFolder(['/x/a.jpg', '/x/Gara', '/x/Other']), '/x/Gara');
});

test('the delete dialog names one file by its path and several by count and names', () => {
  assert.equal(KPaths.deleteLabel(['sub/DSC01.ARW']), 'sub/DSC01.ARW');
  assert.equal(KPaths.deleteLabel(['a/1.jpg', 'b\\2.jpg']), '2 foto (1.jpg, 2.jpg)');
  assert.equal(KPaths.deleteLabel(['1.jpg', '2.jpg', '3.jpg']), '3 foto (1.jpg, 2.jpg, 3.jpg)');
  assert.equal(KPaths.deleteLabel(['1.jpg', '2.jpg', '3.jpg', 'x/4.jpg']), '4 foto (1.jpg, 2.jpg, 3.jpg, ...)');
});
