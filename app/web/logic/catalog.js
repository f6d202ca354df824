// The Catalogue's rules without the DOM: search folding, filters, sorting, selection over the
// filtered list, and the export-selected criteria.
const KCatalog = (() => {
  const PAGE = 300;
  const COLOR_RANK = { red: 1, yellow: 2, green: 3, blue: 4 };
  const SORT_KEYS = ['name', 'date', 'tag', 'rating', 'color'];

  // Lower case, accents dropped, apostrophes and grave accents removed, trimmed.
  function fold(s) {
    return String(s == null ? '' : s).toLowerCase().normalize('NFD')
      .replace(/[\u0300-\u036f'\u2019`]/g, '').trim();
  }

  function searchWords(text) {
    const f = fold(text);
    return f ? f.split(/\s+/) : [];
  }

  // What a search looks in; folded once per scan by the caller.
  function searchText(item) {
    return fold([item.photo_num, item.file_name, item.category, item.subject].map(v => (v == null ? '' : v)).join(' '));
  }

  function colorRank(label) {
    const r = COLOR_RANK[String(label || '').toLowerCase()];
    return r === undefined ? 99 : r;
  }

  // Digit runs by value, case and accents ignored, in the page's language: the process's own
  // locale (C under LANG=C.UTF-8) would sort capitals first.
  function collator(lang) {
    return new Intl.Collator(lang === 'en' ? 'en' : 'it', { numeric: true, sensitivity: 'base' });
  }

  // filters: { words, picksOnly, hideRejected, minRating, color, category }; folded(item) the
  // item's folded search text.
  function passes(item, f, folded) {
    if (f.picksOnly && item.favorite !== true) return false;
    if (f.hideRejected && item.rejected === true) return false;
    if (f.minRating > 0 && !((Number(item.rating) || 0) >= f.minRating)) return false;
    if (f.color && item.color_label !== f.color) return false;
    if (f.category && item.category !== f.category) return false;
    if (f.words && f.words.length) {
      const text = folded(item);
      for (const w of f.words) if (!text.includes(w)) return false;
    }
    return true;
  }

  function filter(items, f, folded) {
    return items.filter(item => passes(item, f, folded));
  }

  function nameOf(item) {
    return item.rel_path || item.file_name || '';
  }

  function textCompare(coll) {
    return coll ? (a, b) => coll.compare(a, b) : (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  }

  // The comparison of a sort key before the name tie-break; null for "name". Marked items
  // (subject, rating, label) come first in both directions.
  function keyCompare(key, dir, cmpText) {
    if (key === 'date') return (a, b) => dir * ((Number(a.mod_unix) || 0) - (Number(b.mod_unix) || 0));
    if (key === 'tag') {
      const subj = i => String(i.subject || '').trim();
      return (a, b) => {
        const sa = subj(a);
        const sb = subj(b);
        if (!sa !== !sb) return sa ? -1 : 1;
        return sa ? dir * cmpText(sa, sb) : 0;
      };
    }
    if (key === 'rating') {
      const r = i => Number(i.rating) || 0;
      return (a, b) => {
        const ra = r(a);
        const rb = r(b);
        if ((ra > 0) !== (rb > 0)) return ra > 0 ? -1 : 1;
        return dir * (ra - rb);
      };
    }
    if (key === 'color') {
      return (a, b) => {
        const ca = colorRank(a.color_label);
        const cb = colorRank(b.color_label);
        if ((ca < 99) !== (cb < 99)) return ca < 99 ? -1 : 1;
        return dir * (ca - cb);
      };
    }
    return null;
  }

  // In place; ties of every key by name in the same direction. rankOf, when given, is each
  // item's place in the ascending name order, so that ties cost no collation.
  function sort(list, key, desc, coll, rankOf) {
    const cmpText = textCompare(coll);
    const dir = desc ? -1 : 1;
    const byName = rankOf ? (a, b) => dir * (rankOf(a) - rankOf(b)) : (a, b) => dir * cmpText(nameOf(a), nameOf(b));
    const first = keyCompare(key, dir, cmpText);
    return list.sort(first ? (a, b) => first(a, b) || byName(a, b) : byName);
  }

  // The same order as sort() for a list already in ascending name order (see nameOrder):
  // reversed when descending, then a stable sort by the key alone keeps the name order of ties.
  function sortNamed(list, key, desc, coll) {
    if (desc) list.reverse();
    const first = keyCompare(key, desc ? -1 : 1, textCompare(coll));
    return first ? list.sort(first) : list;
  }

  // The items in ascending natural name order, equal names in scan order. The collator, the
  // costly part, runs over a list presorted by plain lower-case text, which camera names
  // (zero-padded numbers) already put in nearly that order; there the merge sort gets by with
  // about one comparison per item.
  function nameOrder(items, coll) {
    const names = items.map(nameOf);
    const rough = names.map(s => s.toLowerCase());
    const idx = items.map((_, i) => i);
    idx.sort((a, b) => {
      const x = rough[a];
      const y = rough[b];
      return x < y ? -1 : x > y ? 1 : a - b;
    });
    const cmpText = textCompare(coll);
    idx.sort((a, b) => cmpText(names[a], names[b]) || a - b);
    return idx.map(i => items[i]);
  }

  function sortKey(stored) {
    return SORT_KEYS.includes(stored) ? stored : 'name';
  }

  function clampThumb(v) {
    const n = Number(v);
    if (v === '' || v == null || !Number.isFinite(n)) return 230;
    return Math.min(420, Math.max(150, Math.round(n)));
  }

  // Selection over the filtered list. sel: { focus, anchor, selected: Set(rel) }, positions
  // are indexes into `list` (the filtered items).
  function click(sel, list, index, { shift = false, mod = false } = {}) {
    const rel = list[index].rel_path;
    if (shift) {
      const start = sel.anchor >= 0 && sel.anchor < list.length ? sel.anchor
        : (sel.focus >= 0 && sel.focus < list.length ? sel.focus : index);
      if (!mod) sel.selected = new Set();
      const [lo, hi] = start <= index ? [start, index] : [index, start];
      for (let i = lo; i <= hi; i++) sel.selected.add(list[i].rel_path);
      if (sel.anchor < 0) sel.anchor = start;
    } else if (mod) {
      if (sel.selected.has(rel)) sel.selected.delete(rel); else sel.selected.add(rel);
      sel.anchor = index;
    } else {
      sel.selected = new Set([rel]);
      sel.anchor = index;
    }
    sel.focus = index;
  }

  function toggleCheck(sel, list, index) {
    const rel = list[index].rel_path;
    if (sel.selected.has(rel)) sel.selected.delete(rel); else sel.selected.add(rel);
    sel.anchor = index;
    sel.focus = index;
  }

  function selectAll(sel, list) {
    for (const item of list) sel.selected.add(item.rel_path);
    if (!(sel.focus >= 0 && sel.focus < list.length)) sel.focus = list.length ? 0 : -1;
    sel.anchor = 0;
  }

  function clearSelection(sel) {
    sel.selected = new Set();
    sel.anchor = -1;
  }

  // The position a step lands on, clamped to the list.
  function stepTarget(sel, list, delta) {
    const from = sel.focus >= 0 ? sel.focus : 0;
    return Math.min(list.length - 1, Math.max(0, from + delta));
  }

  // Selected items in filtered order; else the focused item alone; else none.
  function targets(sel, list, focusedRel) {
    const out = [];
    for (const item of list) if (sel.selected.has(item.rel_path)) out.push(item.rel_path);
    if (out.length) return out;
    return focusedRel && list.some(i => i.rel_path === focusedRel) ? [focusedRel] : [];
  }

  // Export-selected dialog: the ticks it opens with. f: the grid's filters.
  function initialCriteria(items, f) {
    const c = { fav: false, stars: false, minStars: 1, col: false, color: 'any', exclRej: true };
    if (f.picksOnly || f.minRating > 0 || f.color) {
      c.fav = !!f.picksOnly;
      if (f.minRating > 0) { c.stars = true; c.minStars = f.minRating; }
      if (f.color) { c.col = true; c.color = f.color; }
      return c;
    }
    const kept = items.filter(i => i.rejected !== true);
    const anyFav = kept.some(i => i.favorite === true);
    const anyRated = kept.some(i => (Number(i.rating) || 0) > 0);
    const anyLabel = kept.some(i => !!i.color_label);
    c.fav = anyFav || (!anyRated && !anyLabel);
    c.stars = !anyFav && anyRated;
    c.col = !anyFav && !anyRated && anyLabel;
    return c;
  }

  // Relative paths that the criteria pick, in scan order, regardless of the grid's filters.
  function matching(items, c) {
    if (!c.fav && !c.stars && !c.col) return [];
    const min = Number(c.minStars) || 1;
    const out = [];
    for (const i of items) {
      if (c.exclRej && i.rejected === true) continue;
      const ok = (c.fav && i.favorite === true)
        || (c.stars && (Number(i.rating) || 0) >= min)
        || (c.col && !!i.color_label && (c.color === 'any' || i.color_label === c.color));
      if (ok) out.push(i.rel_path);
    }
    return out;
  }

  function lastPathElement(p) {
    const parts = String(p || '').split(/[\\/]+/).filter(Boolean);
    return parts.length ? parts[parts.length - 1] : '';
  }

  return { PAGE, fold, searchWords, searchText, colorRank, collator, passes, filter, sort, sortNamed, nameOrder, sortKey,
    clampThumb, click, toggleCheck, selectAll, clearSelection, stepTarget, targets, initialCriteria,
    matching, lastPathElement };
})();

if (typeof module !== 'undefined') module.exports = KCatalog;
