// Browser storage of presentation preferences. Storage may be missing or refuse: the defaults
// then apply and nothing is said.
const Store = {
  get(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  },
  set(key, value) {
    try { window.localStorage.setItem(key, String(value)); } catch (e) { /* defaults apply */ }
  },
  json(key) {
    try { return JSON.parse(Store.get(key)); } catch (e) { return null; }
  },
};

const STORAGE_KEYS = {
  lang: 'korvane_lang',
  guide: 'korvane_guide_mode',
  autoAdvance: 'korvane_lb_autoadvance',
  viewerSortBy: 'korvane_viewer_sort_by',
  viewerSortDesc: 'korvane_viewer_sort_desc',
  viewerThumbMin: 'korvane_viewer_thumb_min',
  shortcuts: 'korvane_shortcuts_v2',
};
