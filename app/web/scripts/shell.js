// The page functions the window calls, menu actions, keys and start-up.

// Dialogs of the views, opened from the top bar, the menu and the panels; each view's script
// registers its opener here.
const dialogOpeners = {};

function openDialog(name) {
  if (dialogOpeners[name]) dialogOpeners[name]();
}

// Menu actions by id; views add theirs. An unknown id does nothing.
const menuActions = {
  new_session: () => { switchMode('tether'); openDialog('newSession'); },
  open_settings: () => openDialog('settings'),
  show_shortcuts: () => openDialog('shortcuts'),
  open_manual: () => openDialog('manual'),
  mode_tether: () => switchMode('tether'),
  mode_viewer: () => switchMode('viewer'),
  mode_watermark: () => switchMode('watermark'),
  export_provini: () => exportByKind('provini'),
  export_2000: () => exportByKind('2000'),
  delete_photo: () => requestDelete(),
  toggle_usb: () => toggleCameraLink(),
  rescan: () => rescanSession(),
  toggle_compare: () => { switchMode('tether'); toggleCompare(); },
  toggle_loupe: () => { switchMode('tether'); toggleTool('loupe'); },
  toggle_peaking: () => { switchMode('tether'); toggleTool('peaking'); },
  toggle_blinkies: () => { switchMode('tether'); toggleTool('blinkies'); },
  star_0: () => setTetherRating(0),
  col_red: () => toggleTetherColor('red'),
  col_yellow: () => toggleTetherColor('yellow'),
  col_green: () => toggleTetherColor('green'),
  col_blue: () => toggleTetherColor('blue'),
  col_clear: () => setTetherColor(''),
  pick: () => toggleTetherFlag('favorite'),
  reject: () => toggleTetherFlag('rejected'),
};
for (let n = 1; n <= 5; n++) menuActions['star_' + n] = () => toggleTetherRating(n);

function sfShortcut(id) {
  const action = typeof id === 'string' && Object.prototype.hasOwnProperty.call(menuActions, id) ? menuActions[id] : null;
  if (action) action();
}

// Paths dropped on the window or opened with the application.
const dropHandlers = {};

async function onNativeDropPaths(paths) {
  if (!Array.isArray(paths) || !paths.length) return;
  if (Page.view === 'watermark') {
    const box = $('wmSubfolders');
    const out = $('wmCustomOut');
    const r = await api('/api/wm/add-paths', {
      paths, recursive: box ? box.checked : true, customOutDir: out ? out.value : '', replace: false,
    });
    if (r.ok === true && Array.isArray(r.items) && dropHandlers.watermark) dropHandlers.watermark(r);
    return;
  }
  if (Page.view === 'viewer') {
    const folder = KPaths.catalogueFolder(paths);
    if (folder && dropHandlers.viewer) dropHandlers.viewer(folder);
    return;
  }
  const { lists, folder } = KPaths.tetherDrop(paths);
  let posted = false;
  for (const path of lists) {
    const r = await api('/api/excel/load', { path });
    if (r.ok !== true) toast(apiError(r));
    posted = true;
  }
  if (folder) {
    const r = await api('/api/set-folders', { cartella_remote: folder });
    if (r.ok !== true) toast(apiError(r));
    posted = true;
  }
  if (posted) await refreshState();
}

// The window pushes the camera status record while a download runs.
function onLiveCameraDownload(rec) {
  if (!rec || typeof rec !== 'object' || Array.isArray(rec)) return;
  Page.pushSentAt = stateCycle.nextSeq();
  if (Page.state) Page.state.sony_status = Object.assign({}, Page.state.sony_status, rec);
  renderCameraDownloadBar(rec);
}

// Keys of the Tethering view and the delete dialog with their built-in bindings.
const TETHER_KEYS = {
  '0': () => setTetherRating(0),
  '6': () => toggleTetherColor('red'),
  '7': () => toggleTetherColor('yellow'),
  '8': () => toggleTetherColor('green'),
  '9': () => toggleTetherColor('blue'),
  q: () => setTetherColor(''),
  h: () => toggleTetherFlag('favorite'),
  ' ': () => toggleTetherFlag('favorite'),
  x: () => toggleTetherFlag('rejected'),
  o: () => toggleCompare(),
  z: () => toggleTool('loupe'),
  p: () => toggleTool('peaking'),
  b: () => toggleTool('blinkies'),
  Backspace: () => requestDelete(),
  Delete: () => requestDelete(),
  ArrowUp: () => stepExcelRow(-1),
  ArrowDown: () => stepExcelRow(1),
  Enter: () => applyTag(),
};
for (let n = 1; n <= 5; n++) TETHER_KEYS[String(n)] = () => toggleTetherRating(n);

function onKeyDown(e) {
  if (isModalOpen('deleteModal')) {
    if (e.key === 'Enter') { e.preventDefault(); confirmDelete(); }
    else if (e.key === 'Escape') { e.preventDefault(); closeDeleteFlow(); }
    return;
  }
  // An open dialog takes the keys: Esc closes the topmost one, the rest stay in it.
  const dialogs = [...document.querySelectorAll('.modal:not(.hidden)')];
  if (dialogs.length) {
    if (e.key === 'Escape') { e.preventDefault(); closeModal(dialogs[dialogs.length - 1].id); }
    return;
  }
  const target = e.target;
  if (target && (target.tagName === 'INPUT' || target.tagName === 'SELECT' || target.tagName === 'TEXTAREA')) return;
  const mod = e.metaKey || e.ctrlKey;
  if (mod && !e.altKey && e.key.toLowerCase() === 'a') {
    if (Page.view === 'tether') { e.preventDefault(); selectAllTether(); }
    return;
  }
  if (mod || e.altKey) return;
  const key = e.key.length === 1 && e.key !== ' ' ? e.key.toLowerCase() : e.key;
  const modes = { t: 'tether', c: 'viewer', w: 'watermark' };
  if (modes[key]) { e.preventDefault(); switchMode(modes[key]); return; }
  if (Page.view !== 'tether') return;
  if (key === 'Escape') {
    if (Tether.sel.selected.size > 1) { e.preventDefault(); clearTetherSelection(); }
    return;
  }
  if (key === 'ArrowRight' || key === 'ArrowLeft') {
    e.preventDefault();
    stepTetherPhoto(key === 'ArrowRight' ? 1 : -1, e.shiftKey);
    return;
  }
  const action = TETHER_KEYS[key];
  if (action) { e.preventDefault(); action(); }
}

function startPage() {
  Page.cacheTag = Date.now();
  setInterval(heartbeatTick, HEARTBEAT_MS);
  wireViews();
  wireTetherPanel();
  wireFilmstrip();
  wireStage();
  wireDeleteFlow();
  wireCompetitors();
  wireDialogs();
  wireManual();
  $('langBtn').addEventListener('click', toggleLanguage);
  $('settingsBtn').addEventListener('click', () => openDialog('settings'));
  $('shortcutsBtn').addEventListener('click', () => openDialog('shortcuts'));
  $('manualBtn').addEventListener('click', () => openDialog('manual'));
  $('updBadge').addEventListener('click', () => openDialog('update'));
  $('newSessionBtn').addEventListener('click', () => openDialog('newSession'));
  // A logo that failed before the script ran has already fired its error.
  const logo = $('brandLogo');
  const hideLogo = () => { logo.style.visibility = 'hidden'; };
  logo.addEventListener('error', hideLogo);
  if (logo.complete && logo.naturalWidth === 0) hideLogo();
  document.addEventListener('keydown', onKeyDown);
  const guide = $('guideSelect');
  const stored = Store.get(STORAGE_KEYS.guide);
  if (stored && [...guide.options].some(o => o.value === stored)) guide.value = stored;
  Store.set(STORAGE_KEYS.guide, guide.value);
  guide.addEventListener('change', () => { Store.set(STORAGE_KEYS.guide, guide.value); guide.blur(); });
  applyLanguage(Store.get(STORAGE_KEYS.lang) || 'it');
  refreshState();
}

window.sfShortcut = sfShortcut;
window.refreshState = refreshState;
window.loadFullState = refreshState;
window.onNativeDropPaths = onNativeDropPaths;
window.onLiveCameraDownload = onLiveCameraDownload;

startPage();
