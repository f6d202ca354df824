// The Tethering view's focus, selected set and anchor, and the rules that move them.
// A list is { order: [rel...], pos: Map(rel -> index) } built once per state by index().
const KSelection = (() => {
  function index(photos) {
    const order = new Array(photos.length);
    const pos = new Map();
    for (let i = 0; i < photos.length; i++) {
      order[i] = photos[i].rel_path;
      if (!pos.has(order[i])) pos.set(order[i], i);
    }
    return { order, pos };
  }

  function create() {
    return { focus: '', selected: new Set(), anchor: '', lastNewest: '' };
  }

  function only(sel, rel) {
    sel.selected = new Set(rel ? [rel] : []);
    sel.anchor = rel;
    sel.focus = rel;
  }

  // Targets of an action: the selected photos in list order; else the focused photo alone.
  function targets(sel, list) {
    const picked = [];
    for (const rel of sel.selected) if (list.pos.has(rel)) picked.push(rel);
    if (picked.length) return picked.sort((a, b) => list.pos.get(a) - list.pos.get(b));
    return sel.focus && list.pos.has(sel.focus) ? [sel.focus] : [];
  }

  function click(sel, rel) { only(sel, rel); }

  function shiftClick(sel, list, rel, additive) {
    const start = sel.anchor || sel.focus || rel;
    if (!additive) sel.selected = new Set();
    const a = list.pos.has(start) ? list.pos.get(start) : list.pos.get(rel);
    const b = list.pos.get(rel);
    if (a === undefined || b === undefined) return;
    const [lo, hi] = a <= b ? [a, b] : [b, a];
    for (let i = lo; i <= hi; i++) sel.selected.add(list.order[i]);
    sel.anchor = start;
    sel.focus = rel;
  }

  function toggleClick(sel, list, rel) {
    if (sel.selected.has(rel) && sel.selected.size > 1) {
      sel.selected.delete(rel);
      if (sel.focus === rel) {
        const rest = targets({ selected: sel.selected, focus: '' }, list);
        sel.focus = rest.length ? rest[rest.length - 1] : '';
      }
    } else {
      sel.selected.add(rel);
      sel.focus = rel;
    }
    sel.anchor = rel;
  }

  function selectAll(sel, list) {
    sel.selected = new Set(list.order);
    if (!sel.focus && list.order.length) sel.focus = list.order[0];
    sel.anchor = list.order.length ? list.order[0] : '';
  }

  function clear(sel) { only(sel, sel.focus || ''); }

  // After every full state: the selection follows the new list and, with auto-follow, the
  // newest shot. Returns true when the newest shot took the focus.
  function reconcile(sel, list, newest, autofollow) {
    for (const rel of [...sel.selected]) if (!list.pos.has(rel)) sel.selected.delete(rel);
    if (sel.anchor && !list.pos.has(sel.anchor)) sel.anchor = '';
    let followed = false;
    newest = newest || '';
    if (newest !== sel.lastNewest) {
      sel.lastNewest = newest;
      if (autofollow !== false && sel.selected.size <= 1 && newest) {
        only(sel, newest);
        followed = true;
      }
    }
    if ((!sel.focus || !list.pos.has(sel.focus)) && list.order.length) {
      sel.focus = list.pos.has(newest) ? newest : list.order[0];
    }
    if (!list.order.length) {
      sel.focus = '';
      sel.selected = new Set();
      sel.anchor = '';
    }
    if (!sel.selected.size && sel.focus) only(sel, sel.focus);
    return followed;
  }

  function step(sel, list, delta, shift) {
    const n = list.order.length;
    if (!n) return;
    if (!list.pos.has(sel.focus)) {
      only(sel, list.order[0]);
      return;
    }
    const at = list.pos.get(sel.focus);
    if (!shift) {
      only(sel, list.order[((at + delta) % n + n) % n]);
      return;
    }
    const to = Math.min(n - 1, Math.max(0, at + delta));
    const rel = list.order[to];
    const start = list.pos.has(sel.anchor) ? sel.anchor : (sel.focus || rel);
    const a = list.pos.get(start);
    const [lo, hi] = a <= to ? [a, to] : [to, a];
    sel.selected = new Set(list.order.slice(lo, hi + 1));
    sel.anchor = start;
    sel.focus = rel;
  }

  // Where the focus goes when these files are deleted: the first photo after the focus that
  // stays, else the nearest one before it, else none.
  function nextFocusAfterDelete(list, focus, deleting) {
    const gone = new Set(deleting);
    const at = list.pos.has(focus) ? list.pos.get(focus) : -1;
    if (at < 0) return list.order.find(r => !gone.has(r)) || '';
    for (let i = at + 1; i < list.order.length; i++) if (!gone.has(list.order[i])) return list.order[i];
    for (let i = at - 1; i >= 0; i--) if (!gone.has(list.order[i])) return list.order[i];
    return '';
  }

  // The value a toggle writes, from the focused photo (the photo records by rel).
  function ratingToggle(sel, focused, n) {
    return sel.selected.size <= 1 && focused && Number(focused.rating) === n ? 0 : n;
  }

  function colorToggle(sel, focused, color) {
    return sel.selected.size <= 1 && focused && focused.color_label === color ? '' : color;
  }

  function flagToggle(focused, member) {
    return !(focused && focused[member] === true);
  }

  return { index, create, targets, click, shiftClick, toggleClick, selectAll, clear, reconcile,
    step, nextFocusAfterDelete, ratingToggle, colorToggle, flagToggle };
})();

if (typeof module !== 'undefined') module.exports = KSelection;
