// The user manual: which sections, blocks and shortcut rows a search finds.
const KManual = (() => {
  // Lower case without accents and apostrophes, so "perche" finds "perché" and "dell'app"
  // finds "dellapp".
  function fold(text) {
    return String(text ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '')
      .replace(/['’‘`´]/g, '').toLowerCase().trim();
  }

  const list = v => (Array.isArray(v) ? v.filter(x => x && typeof x === 'object') : []);
  const has = (text, q) => fold(text).includes(q);

  // Both languages present, each with its sections: the only manual the viewer accepts.
  function usable(doc) {
    return !!doc && typeof doc === 'object' && !!doc.it && typeof doc.it === 'object' &&
      !!doc.en && typeof doc.en === 'object';
  }

  const sections = manual => list(manual && manual.sections);
  const blocks = section => list(section && section.blocks);
  const rows = section => list(section && section.shortcuts);

  // [{ section, blocks, rows, count }] for every section the search finds, in order.
  function search(manual, query) {
    const q = fold(query);
    if (!q) return [];
    const out = [];
    for (const section of sections(manual)) {
      const whole = has(section.title, q) || has(section.lead, q);
      const found = blocks(section).filter(b => whole || has(b.heading, q) || has(b.tip, q) ||
        (Array.isArray(b.items) && b.items.some(item => has(item, q))));
      const keys = rows(section).filter(r => whole || has(r.keys, q) || has(r.desc, q));
      if (whole || found.length || keys.length) out.push({ section, blocks: found, rows: keys, count: found.length + keys.length });
    }
    return out;
  }

  // The neighbouring section's id, clamped at the ends; from the first when id is unknown.
  function step(manual, id, delta) {
    const all = sections(manual);
    if (!all.length) return null;
    let at = all.findIndex(s => s.id === id);
    if (at < 0) at = 0;
    return all[Math.max(0, Math.min(all.length - 1, at + delta))].id;
  }

  // The manual is written with the Mac's Command key; elsewhere the same shortcuts use Ctrl, as
  // the window's menus show. Every text of the document, at any depth, is rewritten.
  function platformKeys(doc, mac) {
    if (mac) return doc;
    const keys = text => text.replace(/\u2318\+?/g, 'Ctrl+');
    const walk = v => {
      if (typeof v === 'string') return keys(v);
      if (Array.isArray(v)) return v.map(walk);
      if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x)]));
      return v;
    };
    return walk(doc);
  }

  return { fold, usable, sections, blocks, rows, search, step, platformKeys };
})();

if (typeof module !== 'undefined') module.exports = KManual;
