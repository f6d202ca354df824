// Marks of the Tethering view: applied on screen at once, posted in order through one queue.
const MARK_MEMBERS = ['favorite', 'rating', 'color_label', 'rejected'];

const markQueue = new KMarkQueue(
  change => {
    const body = { folder: change.folder, ...change.values };
    if (change.files.length === 1) body.rel_path = change.files[0];
    else body.files = change.files;
    return api('/api/viewer/mark', body);
  },
  async (change, reply) => {
    if (reply.ok === true) return;
    toast(apiError(reply));
    // The back end may hold a mark it could not save: its state is the truth. Only when no
    // state comes are the previous values put back.
    const held = Page.state;
    await refreshState();
    if (Page.state !== held) return;
    KMarkQueue.revert(change, Tether.byRel);
    rerenderTether();
  });

function markTetherPhoto(values) {
  const files = tetherTargets();
  const folder = tetherConfig().cartella_remote;
  if (!files.length || !Page.state || !folder) return;
  const before = new Map();
  for (const rel of files) {
    const p = Tether.byRel.get(rel);
    if (!p) continue;
    const old = {};
    for (const k of MARK_MEMBERS) old[k] = p[k];
    before.set(rel, old);
    Object.assign(p, values);
  }
  renderMarks(focusedPhoto());
  rerenderTether();
  markQueue.push({ files, values, before, folder });
}

function toggleTetherRating(n) {
  const p = focusedPhoto();
  if (!p) return;
  markTetherPhoto({ rating: KSelection.ratingToggle(Tether.sel, p, n) });
}

function setTetherRating(n) {
  if (focusedPhoto()) markTetherPhoto({ rating: n });
}

function toggleTetherColor(color) {
  const p = focusedPhoto();
  if (!p) return;
  markTetherPhoto({ color_label: KSelection.colorToggle(Tether.sel, p, color) });
}

function setTetherColor(color) {
  if (focusedPhoto()) markTetherPhoto({ color_label: color });
}

function toggleTetherFlag(member) {
  const p = focusedPhoto();
  if (!p) return;
  markTetherPhoto({ [member]: KSelection.flagToggle(p, member) });
}
