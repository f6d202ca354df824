// The Tethering view's focus, selected set and anchor, and the rules that move them.
// A list is { order: [rel...], pos: Map(rel -> index) } built once per state by index().
const KSelection = (() => {
  // Position of each relative path: a map to a stored number plus an offset, so that shots
  // added at the head of the list shift every position at once.
  class Positions {
    constructor(map, offset) {
      this.map = map;
      this.offset = offset;
    }

    has(rel) { return this.map.has(rel); }

    get(rel) {
      const v = this.map.get(rel);
      return v === undefined ? undefined : v + this.offset;
    }
  }

  function fullIndex(order) {
    const map = new Map();
    for (let i = 0; i < order.length; i++) if (!map.has(order[i])) map.set(order[i], i);
    return new Positions(map, 0);
  }

  // prev: the index of the previous list, reused (and then no longer valid) when the new list
  // is the old one with shots added at the head or at the end, the common case of a new shot.
  function index(photos, prev) {
    const n = photos.length;
    const order = new Array(n);
    for (let i = 0; i < n; i++) order[i] = photos[i].rel_path;
    const m = prev && prev.pos instanceof Positions ? prev.order.length : -1;
    const added = n - m;
    if (m > 0 && added >= 0) {
      const same = at => { for (let i = 0; i < m; i++) if (order[at + i] !== prev.order[i]) return false; return true; };
      const map = prev.pos.map;
      const fresh = (from, to) => { for (let i = from; i < to; i++) if (map.has(order[i])) return false; return new Set(order.slice(from, to)).size === to - from; };
      if (same(added) && fresh(0, added)) {
        const offset = prev.pos.offset + added;
        for (let i = 0; i < added; i++) map.set(order[i], i - offset);
        return { order, pos: new Positions(map, offset) };
      }
      if (same(0) && fresh(m, n)) {
        const offset = prev.pos.offset;
        for (let i = m; i < n; i++) map.set(order[i], i - offset);
        return { order, pos: new Positions(map, offset) };
      }
    }
    return { order, pos: fullIndex(order) };
  }

  // A shot's name: its file's base name without the extension (a RAW and its JPEG share it).
  function shotName(rel) {
    const base = String(rel || '').split('/').pop();
    const dot = base.lastIndexOf('.');
    return dot > 0 ? base.slice(0, dot) : base;
  }

  // follow: the operator is with the newest shot, so auto-follow may take the next one onto
  // the stage; arrived: shots that landed while it was paused.
  function create() {
    return { focus: '', selected: new Set(), anchor: '', lastNewest: '', follow: true, arrived: 0 };
  }

  // After the operator picked a photo: auto-follow goes on only when that is the newest shot.
  function settle(sel) {
    sel.follow = !!sel.focus && sel.focus === sel.lastNewest;
    if (sel.follow) sel.arrived = 0;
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

  function click(sel, rel) {
    only(sel, rel);
    settle(sel);
  }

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
    settle(sel);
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
    settle(sel);
  }

  function selectAll(sel, list) {
    sel.selected = new Set(list.order);
    if (!sel.focus && list.order.length) sel.focus = list.order[0];
    sel.anchor = list.order.length ? list.order[0] : '';
  }

  function clear(sel) {
    only(sel, sel.focus || '');
    settle(sel);
  }

  // Back to the newest shot: auto-follow goes on again.
  function resume(sel, list) {
    if (!sel.lastNewest || !list.pos.has(sel.lastNewest)) return false;
    take(sel, sel.lastNewest);
    return true;
  }

  // The newest shot takes the stage (once its picture is ready to be drawn).
  function take(sel, rel) {
    only(sel, rel);
    sel.follow = true;
    sel.arrived = 0;
  }

  // The one rule of auto-follow: a new shot goes onto the stage only while the operator is with
  // the newest shot: auto-follow on, no other photo picked, no multi-selection, no tag being
  // typed (`hold`). The shot to take, or '' when the stage stays.
  function followTarget(sel, list, autofollow, hold) {
    const n = sel.lastNewest;
    if (autofollow === false || !sel.follow || hold || sel.selected.size > 1) return '';
    return n && list.pos.has(n) && sel.focus !== n ? n : '';
  }

  // Whether the page shows auto-follow as paused: the operator left the newest shot, or shots
  // landed while a multi-selection or typing held it.
  function paused(sel, autofollow) {
    if (autofollow === false || !sel.lastNewest) return false;
    return !sel.follow || sel.selected.size > 1 || sel.arrived > 0;
  }

  // After every full state: the selection follows the new list. Returns the newest shot when
  // auto-follow wants it on the stage (the caller takes it once its picture can be drawn), else
  // ''. `fresh`: the files the previous list lacked (shots that landed, however many came
  // between two states), or whether the newest shot is one of them.
  function reconcile(sel, list, newest, autofollow, hold = false, fresh = true) {
    for (const rel of [...sel.selected]) if (!list.pos.has(rel)) sel.selected.delete(rel);
    if (sel.anchor && !list.pos.has(sel.anchor)) sel.anchor = '';
    newest = newest || '';
    const added = Array.isArray(fresh) ? fresh : null;
    const landed = newest !== sel.lastNewest && !!newest && (added ? added.includes(newest) : !!fresh);
    // The second file of a RAW+JPEG pair is the same shot: counted once, as the back end does.
    const newShot = landed && shotName(newest) !== shotName(sel.lastNewest);
    let shots = 1;
    if (added) {
      const names = new Set(added.map(shotName));
      names.delete(shotName(sel.lastNewest));
      shots = Math.max(1, names.size);
    }
    sel.lastNewest = newest;
    if ((!sel.focus || !list.pos.has(sel.focus)) && list.order.length) {
      sel.focus = list.pos.has(newest) ? newest : list.order[0];
    }
    if (!list.order.length) {
      sel.focus = '';
      sel.selected = new Set();
      sel.anchor = '';
    }
    if (!sel.selected.size && sel.focus) only(sel, sel.focus);
    const want = followTarget(sel, list, autofollow, hold);
    if (newShot && !want && sel.focus !== newest && autofollow !== false) sel.arrived += shots;
    return want;
  }

  function step(sel, list, delta, shift) {
    const n = list.order.length;
    if (!n) return;
    if (!list.pos.has(sel.focus)) {
      only(sel, list.order[0]);
      settle(sel);
      return;
    }
    const at = list.pos.get(sel.focus);
    if (!shift) {
      only(sel, list.order[((at + delta) % n + n) % n]);
      settle(sel);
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
    settle(sel);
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

  return { index, create, targets, click, shiftClick, toggleClick, selectAll, clear, resume, take,
    followTarget, paused, settle, reconcile, step, nextFocusAfterDelete, ratingToggle, colorToggle, flagToggle };
})();

if (typeof module !== 'undefined') module.exports = KSelection;
