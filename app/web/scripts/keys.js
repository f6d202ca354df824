// Keyboard handling and the page side of the application menu: the bindings, the shortcuts
// dialog, the one key handler and sfShortcut.

const Keys = {
  bindings: KKeys.loadBindings(Store.get(STORAGE_KEYS.shortcuts)),
  capturing: '', // the id waiting for its new key, '' when none
};

// What the key router and the menu call, by group. The Catalogue view registers `viewer`
// (hasItems, selectedCount, focusedItem, selectAll, clearSelection, openLightbox, step(d, shift),
// stepRows(d, shift), togglePicksOnly, mark(values), openFolder), the lightbox registers
// `lightbox` (isOpen, item, close, step(d), mark(values, advance)) and the competitor list
// registers `list` (rowCount, tagText, step(d), applyRow, applyTyped, importList, clearList,
// applyTag, clearTag). A missing group or operation does nothing.
const keyTargets = {
  delete: { confirm: () => confirmDelete(), cancel: () => closeDeleteFlow(), request: () => requestDelete() },
  dialog: { open: name => openDialog(name), close: name => closeDialog(name) },
  capture: { end: () => endCapture(), bind: key => bindCaptured(key) },
  view: { show: mode => switchMode(mode) },
  tether: {
    selectAll: () => selectAllTether(),
    clearSelection: () => clearTetherSelection(),
    step: (d, shift) => stepTetherPhoto(d, shift),
    resume: () => resumeFollow(),
    tool: id => toggleTool(id),
    compare: () => toggleCompare(),
    rating: n => setTetherRating(n),
    ratingToggle: n => toggleTetherRating(n),
    color: c => setTetherColor(c),
    colorToggle: c => toggleTetherColor(c),
    flagToggle: member => toggleTetherFlag(member),
  },
};

function targetCall(group, op, ...args) {
  const target = keyTargets[group];
  const fn = target && target[op];
  return typeof fn === 'function' ? fn.apply(target, args) : undefined;
}

function runKeyOps(ops) {
  for (const [name, ...args] of ops) {
    const dot = name.indexOf('.');
    targetCall(name.slice(0, dot), name.slice(dot + 1), ...args);
  }
}

function lightboxOpen() {
  return targetCall('lightbox', 'isOpen') === true;
}

// Dialogs of the other views say whether they are open and close themselves:
// dialogControls[name] = { isOpen, close } for settings, update, exportSelected, manual,
// newSession.
const dialogControls = {
  shortcuts: { isOpen: () => isModalOpen('shortcutsModal'), close: () => closeShortcuts() },
};

function dialogOpen(name) {
  const c = dialogControls[name];
  return !!c && typeof c.isOpen === 'function' && c.isOpen() === true;
}

function closeDialog(name) {
  const c = dialogControls[name];
  if (c && typeof c.close === 'function') c.close();
}

const TEXT_INPUTS = new Set(['', 'text', 'search', 'number', 'email', 'password', 'url', 'tel']);

function isTextField(node) {
  if (!node || !node.tagName) return false;
  if (node.tagName === 'TEXTAREA' || node.tagName === 'SELECT' || node.isContentEditable) return true;
  return node.tagName === 'INPUT' && TEXT_INPUTS.has((node.getAttribute('type') || '').toLowerCase());
}

// A snapshot of what a key press may reach.
function keyContext(target) {
  const lbOpen = lightboxOpen();
  return {
    dialogs: {
      delete: isModalOpen('deleteModal'),
      settings: dialogOpen('settings'),
      update: dialogOpen('update'),
      exportSelected: dialogOpen('exportSelected'),
      manual: dialogOpen('manual'),
      shortcuts: dialogOpen('shortcuts'),
      newSession: dialogOpen('newSession'),
    },
    capturing: Keys.capturing,
    inTextField: isTextField(target),
    view: Page.view,
    lightboxOpen: lbOpen,
    lightboxItem: lbOpen ? targetCall('lightbox', 'item') || null : null,
    tetherSelCount: Tether.sel.selected.size,
    listRows: Number(targetCall('list', 'rowCount')) || 0,
    tagText: String(targetCall('list', 'tagText') || ''),
    viewerHasItems: targetCall('viewer', 'hasItems') === true,
    viewerSelCount: Number(targetCall('viewer', 'selectedCount')) || 0,
    viewerFocused: targetCall('viewer', 'focusedItem') || null,
    bindings: Keys.bindings,
  };
}

function onKeyDown(e) {
  const r = KKeys.route(keyContext(e.target), e);
  if (r.prevent) e.preventDefault();
  runKeyOps(r.ops);
}

// Menu commands by id; the views may add or replace theirs. An unknown id does nothing.
function showTetherTool(fn) {
  if (Page.view !== 'tether') switchMode('tether');
  fn();
}

const menuActions = {
  new_session: () => { switchMode('tether'); openDialog('newSession'); },
  open_viewer_folder: () => { switchMode('viewer'); targetCall('viewer', 'openFolder'); },
  load_excel: () => { switchMode('tether'); targetCall('list', 'importList'); },
  clear_excel: () => { switchMode('tether'); targetCall('list', 'clearList'); },
  export_provini: () => exportByKind('provini'),
  export_2000: () => exportByKind('2000'),
  apply_tag: () => targetCall('list', 'applyTag'),
  clear_tag: () => targetCall('list', 'clearTag'),
  delete_photo: () => requestDelete(),
  mode_tether: () => switchMode('tether'),
  mode_viewer: () => switchMode('viewer'),
  mode_watermark: () => switchMode('watermark'),
  toggle_usb: () => toggleCameraLink(),
  toggle_loupe: () => showTetherTool(() => toggleTool('loupe')),
  toggle_peaking: () => showTetherTool(() => toggleTool('peaking')),
  toggle_blinkies: () => showTetherTool(() => toggleTool('blinkies')),
  toggle_compare: () => showTetherTool(toggleCompare),
  rescan: () => rescanSession(),
  viewer_fav_only: () => { switchMode('viewer'); targetCall('viewer', 'togglePicksOnly'); },
  open_export_selected: () => {
    if (Page.view === 'viewer') {
      openDialog('exportSelected');
      return;
    }
    switchMode('viewer');
    // the Catalogue lays out its scan first
    setTimeout(() => openDialog('exportSelected'), 120);
  },
  open_settings: () => openDialog('settings'),
  show_shortcuts: () => openDialog('shortcuts'),
  open_manual: () => openDialog('manual'),
  // Edit > Select all does what Ctrl+A does where the focus is.
  select_all: () => {
    const r = KKeys.route(keyContext(document.activeElement),
      { key: 'a', ctrlKey: true, metaKey: false, altKey: false, shiftKey: false });
    if (r.prevent) runKeyOps(r.ops);
    else document.execCommand('selectAll');
  },
};
for (const id of ['star_0', 'star_1', 'star_2', 'star_3', 'star_4', 'star_5', 'col_red', 'col_yellow', 'col_green',
  'col_blue', 'col_clear', 'pick', 'reject']) {
  menuActions[id] = () => runKeyOps(KKeys.menuMarkOps(keyContext(null), id));
}

function sfShortcut(id) {
  const action = typeof id === 'string' && Object.prototype.hasOwnProperty.call(menuActions, id) ? menuActions[id] : null;
  if (typeof action === 'function') action();
}

// Texts that show bindings.
function keyLabel(id) {
  return KKeys.formatKeyLabel(KKeys.bindingOf(Keys.bindings, id));
}

function shortcutRowLabel(item) {
  return item.star ? item.star + ' ★ (' + t('sc_star_n') + ')' : t(item.label);
}

// The lightbox's foot legend, as runs of plain and bold text.
function legendRuns() {
  const colors = ['col_red', 'col_yellow', 'col_green', 'col_blue'].map(keyLabel).join('/');
  const names = ['c_red_short', 'c_yel_short', 'c_grn_short', 'c_blu_short'].map(k => t(k)).join('/');
  return [
    [false, t('lb_foot_sc') + ': '],
    [true, keyLabel('star_1') + '–' + keyLabel('star_5')], [false, ' ' + t('sc_star_n') + ' · '],
    [true, keyLabel('star_0')], [false, ' · '],
    [true, colors], [false, ' ' + names + ' · '],
    [true, keyLabel('col_clear')], [false, ' ⊘ · '],
    [true, keyLabel('pick') + ' / Space'], [false, ' ♥ · '],
    [true, keyLabel('reject')], [false, ' ✕ · '],
    [true, '⌫'], [false, ' ' + t('sc_legend_delete')],
  ];
}

function renderBindingTexts() {
  const legend = $('lbFootKeys');
  if (legend) legend.replaceChildren(...legendRuns().map(([bold, text]) => (bold ? el('b', {}, text) : document.createTextNode(text))));
  const tabIds = { tether: 'mode_tether', viewer: 'mode_catalog', watermark: 'mode_watermark' };
  for (const tab of document.querySelectorAll('#viewTabs .tab')) {
    const id = tabIds[tab.dataset.mode];
    if (id) tab.title = tab.textContent + ' (' + keyLabel(id) + ')';
  }
}

// The shortcuts dialog.
function renderShortcutsDialog() {
  const grid = $('scGrid');
  if (!grid) return;
  const rows = [];
  for (const item of KKeys.SHORTCUT_ITEMS) {
    const capturing = Keys.capturing === item.id;
    const btn = el('button', { className: 'btn sc-key' + (capturing ? ' capturing' : ''), type: 'button' },
      capturing ? t('sc_press_key') : keyLabel(item.id));
    btn.dataset.id = item.id;
    btn.addEventListener('click', () => startCapture(item.id));
    rows.push(el('span', { className: 'sc-label' }, shortcutRowLabel(item)), btn);
  }
  grid.replaceChildren(...rows);
}

function openShortcuts() {
  Keys.capturing = '';
  if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
  renderShortcutsDialog();
  openModal('shortcutsModal');
}

function closeShortcuts() {
  Keys.capturing = '';
  closeModal('shortcutsModal');
  renderShortcutsDialog();
}

function startCapture(id) {
  Keys.capturing = id;
  // the clicked button would otherwise take Space and Enter as a click
  if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
  renderShortcutsDialog();
}

function endCapture() {
  Keys.capturing = '';
  renderShortcutsDialog();
}

function saveBindings() {
  Store.set(STORAGE_KEYS.shortcuts, JSON.stringify(Keys.bindings));
}

function bindCaptured(key) {
  const id = Keys.capturing;
  if (!id) return;
  Keys.bindings = KKeys.rebind(Keys.bindings, id, key);
  saveBindings();
  Keys.capturing = '';
  renderShortcutsDialog();
  renderBindingTexts();
}

function resetBindings() {
  Keys.capturing = '';
  Keys.bindings = { ...KKeys.DEFAULT_SHORTCUTS };
  saveBindings();
  renderShortcutsDialog();
  renderBindingTexts();
}

function wireKeys() {
  dialogOpeners.shortcuts = openShortcuts;
  $('scReset').addEventListener('click', resetBindings);
  $('shortcutsX').addEventListener('click', closeShortcuts);
  document.addEventListener('keydown', onKeyDown);
}

languageHooks.push(renderBindingTexts, () => { if (isModalOpen('shortcutsModal')) renderShortcutsDialog(); });
