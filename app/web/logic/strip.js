// The filmstrip: which slice of the list it shows, and each thumbnail's content key.
const KStrip = (() => {
  const LIMIT = 2500;

  // The strip shows at most `limit` photos. It starts at the list's head and moves only when
  // the focus leaves the shown slice, then centres on it, so with an ascending order the new
  // shots at the end stay reachable. Returns the first shown index.
  function windowStart(count, focusIdx, prevStart, limit = LIMIT) {
    if (count <= limit) return 0;
    const maxStart = count - limit;
    let start = Math.min(Math.max(0, prevStart | 0), maxStart);
    if (focusIdx >= 0 && (focusIdx < start || focusIdx >= start + limit)) {
      start = Math.min(maxStart, Math.max(0, focusIdx - Math.floor(limit / 2)));
    }
    return start;
  }

  // What a thumbnail shows; the node is rebuilt only when this changes. Focus and selection
  // are not part of it.
  function signature(p) {
    return [p.tag || '', Number(p.rating) || 0, p.favorite === true ? 1 : 0, p.color_label || '',
      p.rejected === true ? 1 : 0].join('\u0001');
  }

  // The badge along the bottom of a thumbnail.
  function badge(p) {
    const fav = p.favorite === true ? '♥ ' : '';
    const n = Math.max(0, Math.min(5, Number(p.rating) || 0));
    const stars = n ? '★'.repeat(n) + ' ' : '';
    return (fav + stars + (p.tag || '')).trim();
  }

  // A thumbnail's name in at most `max` characters (what its label holds): the end, where shots
  // differ ("…131.JPG"), rather than the start they share.
  function shortName(name, max = 8) {
    const chars = [...String(name == null ? '' : name)];
    return chars.length <= max ? chars.join('') : '\u2026' + chars.slice(chars.length - (max - 1)).join('');
  }

  return { LIMIT, windowStart, signature, badge, shortName };
})();

if (typeof module !== 'undefined') module.exports = KStrip;
