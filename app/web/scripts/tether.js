// The Tethering view: the photo list of the held state, its selection and the left panel.
const Tether = {
  sel: KSelection.create(),
  photos: [],
  list: { order: [], pos: new Map() },
  // Photo records by relative path, through the list's one index.
  byRel: { get: rel => (Tether.list.pos.has(rel) ? Tether.photos[Tether.list.pos.get(rel)] : undefined) },
  showOriginal: false,
  tools: { loupe: false, peaking: false, blinkies: false },
  choosing: '',  // the photo a competitor is being chosen for (a tag typed, a list row picked)
};

function tetherConfig() {
  return (Page.state && Page.state.config) || {};
}

function tetherDescending() {
  return tetherConfig().ordine_discendente !== false;
}

function tetherTargets() {
  return KSelection.targets(Tether.sel, Tether.list);
}

function focusedPhoto() {
  return Tether.list.pos.has(Tether.sel.focus) ? Tether.byRel.get(Tether.sel.focus) : null;
}

function thumbURL(rel) {
  return '/api/photo/thumb?' + query({ rel, v: Page.cacheTag });
}

function previewURL(rel, preset) {
  return '/api/photo/enhance-preview?' + query({ rel, preset, wm: '0' });
}

// What holds a new shot off the stage without the operator leaving the newest: a competitor
// being chosen for the photo on the stage (a tag typed, a list row clicked or stepped to, until
// the tag is applied or the choice is left; the text the field keeps after Enter holds nothing),
// a confirmation open on it, and the loupe or the focus mask on it.
function followHeld() {
  return (!!Tether.choosing && Tether.choosing === Tether.sel.focus) || tetherConfirmOpen() ||
    Tether.tools.loupe || Tether.tools.peaking;
}

// A competitor is being chosen for the photo on the stage: it stays there.
function beginChoice() {
  Tether.choosing = Tether.sel.focus || '';
}

// The choice was applied or left: a shot that waited may take the stage.
function endChoice() {
  if (!Tether.choosing) return;
  Tether.choosing = '';
  rerenderTether();
}

function renderTether(s) {
  // Read before the list is indexed again: the files the old list lacked have just landed.
  const before = Tether.list.pos;
  Tether.photos = Array.isArray(s.photos) ? s.photos.filter(p => p && typeof p.rel_path === 'string') : [];
  const fresh = Tether.list.order.length ? Tether.photos.map(p => p.rel_path).filter(r => !before.has(r)) : !before.has(s.newest_file);
  Tether.list = KSelection.index(Tether.photos, Tether.list);
  markQueue.overlay(Tether.byRel);
  renderTetherFields(s.config || {});
  const want = KSelection.reconcile(Tether.sel, Tether.list, s.newest_file, (s.config || {}).live_autofollow,
    followHeld(), fresh);
  if (want) followWhenDrawn(want);
  renderFilmstrip();
  renderSelectionBar();
  updateStagePhoto();
}

// Auto-follow moves the stage to a new shot only once its preview is ready to be drawn: until
// then the stage, its name and every key stay with the photo the operator sees.
function followWhenDrawn(rel) {
  const url = previewURL(rel, stagePreset());
  if (Follow.url === url) return;
  Follow.url = url;
  const pre = new Image();
  const done = () => {
    if (Follow.url !== url) return;
    Follow.url = '';
    const cfg = tetherConfig();
    if (KSelection.followTarget(Tether.sel, Tether.list, cfg.live_autofollow, followHeld()) !== rel) return;
    KSelection.take(Tether.sel, rel);
    Follow.ready = url;
    Follow.picture = pre;
    rerenderTether();
  };
  pre.src = url;
  pre.decode().then(done, done);
}

const Follow = {
  url: '',    // the preview being readied for auto-follow
  ready: '',  // a preview readied that way: the stage shows it at once
  picture: null,  // its decoded picture, drawn while the stage's own loads
};

function renderFollowPill() {
  const pill = $('followPill');
  if (!pill) return;
  const on = KSelection.paused(Tether.sel, tetherConfig().live_autofollow) && Tether.photos.length > 0;
  show(pill, on);
  if (!on) return;
  const n = Tether.sel.arrived;
  const key = n > 1 ? 'follow_paused_n' : n === 1 ? 'follow_paused_1' : 'follow_paused';
  setText($('followState'), t(key, { N: n }));
}

function resumeFollow() {
  if (!KSelection.resume(Tether.sel, Tether.list)) return;
  rerenderTether();
}

function renderTetherFields(cfg) {
  setText($('masterPath'), cfg.cartella_remote || '--');
  $('masterPath').title = cfg.cartella_remote || '';
  setText($('proofsPath'), cfg.cartella_provini || '--');
  $('proofsPath').title = cfg.cartella_provini || '';
  setIfIdle($('namingSelect'), cfg.next_capture_pattern || '');
  setIfIdle($('metaTarget'), cfg.tag_map_target || 'exif_desc');
  setIfIdle($('authorInput'), cfg.author_text || '');
  setIfIdle($('copyrightInput'), cfg.copyright_text || '');
  setIfIdle($('sortSelect'), cfg.tether_sort_by || 'name');
  $('enhanceBtn').classList.toggle('active', cfg.enhancement_preset !== 'off');
  const desc = cfg.ordine_discendente !== false;
  setText($('sortDirBtn'), desc ? '↓' : '↑');
  $('sortDirBtn').title = t(desc ? 'sort_dir_desc_tip' : 'sort_dir_asc_tip');
}

function renderSelectionBar() {
  const n = Tether.sel.selected.size;
  reserve($('selAllBtn'), Tether.photos.length > 1);
  reserve($('selPill'), n > 1);
  reserve($('selNoneBtn'), n > 1);
  setText($('selPill'), n + t('sel_suffix'));
  renderFollowPill();
}

// Re-renders the view from the held state after a local change.
function rerenderTether() {
  if (Page.state) renderState(Page.state);
}

function selectAllTether() {
  KSelection.selectAll(Tether.sel, Tether.list);
  renderSelectionMarks();
}

function clearTetherSelection() {
  KSelection.clear(Tether.sel);
  renderSelectionMarks();
}

function stepTetherPhoto(delta, shift) {
  KSelection.step(Tether.sel, Tether.list, delta, !!shift);
  rerenderTether();
}

// Left panel and toolbar actions. Each checks the reply before saying it worked.
async function postAndReload(url, body) {
  const r = await api(url, body);
  // Done but not saved: the reply is ok and says why.
  if (r.ok !== true) toast(apiError(r));
  else if (typeof r.error === 'string' && r.error) toast(r.error);
  await refreshState();
  return r;
}

function toggleCameraLink() {
  return postAndReload('/api/sony-direct/config', { enabled: tetherConfig().direct_tether_enabled === false });
}

function toggleStoreMode() {
  const mode = tetherConfig().direct_store_mode === 'pc_only' ? 'pc_and_card' : 'pc_only';
  return postAndReload('/api/sony-direct/config', { store_mode: mode });
}

// Says whether a panel choice was saved; a refused one gives way to what is held.
async function sayPanelSaved(r, doneKey) {
  if (r.ok === true) {
    toast(doneWithError(t(doneKey), r));
    return;
  }
  toast(apiError(r));
  await refreshState();
}

async function saveNaming() {
  await sayPanelSaved(await api('/api/session/naming', { pattern: $('namingSelect').value }), 'toast_naming_saved');
}

// Each chooser says what it chooses and opens on the folder set now.
const BROWSE_TITLES = { cartella_remote: 'lbl_capture_folder', cartella_provini: 'lbl_output_folder' };
const BROWSE_BUTTONS = { cartella_remote: 'browseMaster', cartella_provini: 'browseProofs' };

async function browseFolder(member, typed) {
  // The proofs' folder is an output: its chooser never opens on the Master, which it may not be.
  const r = await pickPath('folder', t(BROWSE_TITLES[member] || 'btn_browse'), tetherConfig()[member], typed,
    member === 'cartella_remote' ? {} : { output: true });
  const dir = pickedPath(r, BROWSE_BUTTONS[member]);
  if (!dir) return;
  await postAndReload('/api/set-folders', { [member]: dir });
}

async function saveMetadata() {
  const r = await api('/api/tagmap/apply', {
    target: $('metaTarget').value,
    second_tag: '',
    author: $('authorInput').value.trim(),
    copyright: $('copyrightInput').value.trim(),
    insert_to_list: false,
  });
  await sayPanelSaved(r, 'toast_meta_saved');
}

async function exportByKind(kind) {
  const url = kind === '2000' ? '/api/export/jpeg2000' : '/api/export/provini';
  const r = await api(url, { files: tetherTargets(), export_all: true });
  if (r.ok !== true) {
    toast(apiError(r));
    return;
  }
  toast(t(kind === '2000' ? 'toast_export_2000' : 'toast_export_proofs'));
  heartbeatTick();
}

async function rescanSession() {
  await api('/api/rescan', {});
  await refreshState();
}

function toggleEnhancement() {
  Tether.showOriginal = false;
  const current = tetherConfig().enhancement_preset;
  return postAndReload('/api/set-options', { enhancement_preset: current === 'off' ? 'low' : 'off' });
}

function toggleCompare() {
  Tether.showOriginal = !Tether.showOriginal;
  updateStagePhoto();
}

function setSortKey(key) {
  const cfg = tetherConfig();
  cfg.tether_sort_by = key || 'name';
  return postAndReload('/api/set-sort', { tether_sort_by: cfg.tether_sort_by, ordine_discendente: tetherDescending() });
}

function toggleSortDirection() {
  const cfg = tetherConfig();
  const desc = !tetherDescending();
  cfg.ordine_discendente = desc;
  return postAndReload('/api/set-sort', { tether_sort_by: cfg.tether_sort_by || 'name', ordine_discendente: desc });
}

function toggleTool(name) {
  Tether.tools[name] = !Tether.tools[name];
  const ids = { loupe: 'loupeBtn', peaking: 'peakingBtn', blinkies: 'blinkiesBtn' };
  $(ids[name]).classList.toggle('active', Tether.tools[name]);
  // Shots that landed under the loupe or the focus mask leave auto-follow paused.
  if (name !== 'blinkies' && !Tether.tools[name]) {
    KSelection.settle(Tether.sel);
    rerenderTether();
  }
  stageHooks.forEach(h => h('tool'));
}

function wireTetherPanel() {
  $('usbToggle').addEventListener('click', toggleCameraLink);
  $('storeToggle').addEventListener('click', toggleStoreMode);
  $('dlDismiss').addEventListener('click', dismissDownloadProblems);
  $('namingSelect').addEventListener('change', saveNaming);
  $('browseMaster').addEventListener('click', () => browseFolder('cartella_remote'));
  $('browseProofs').addEventListener('click', () => browseFolder('cartella_provini'));
  for (const [member, id] of Object.entries(BROWSE_BUTTONS)) {
    addTypedPath(id, 'typed_ph_folder', typed => browseFolder(member, typed));
  }
  for (const id of ['metaTarget', 'authorInput', 'copyrightInput']) $(id).addEventListener('change', saveMetadata);
  $('saveMetaBtn').addEventListener('click', saveMetadata);
  $('exportProofsBtn').addEventListener('click', () => exportByKind('provini'));
  $('enhanceBtn').addEventListener('click', toggleEnhancement);
  $('sortSelect').addEventListener('change', e => setSortKey(e.target.value));
  $('sortDirBtn').addEventListener('click', toggleSortDirection);
  $('deleteBtn').addEventListener('click', requestDelete);
  $('selAllBtn').addEventListener('click', selectAllTether);
  $('selNoneBtn').addEventListener('click', clearTetherSelection);
  $('loupeBtn').addEventListener('click', () => toggleTool('loupe'));
  $('peakingBtn').addEventListener('click', () => toggleTool('peaking'));
  $('blinkiesBtn').addEventListener('click', () => toggleTool('blinkies'));
  $('followResume').addEventListener('click', resumeFollow);
  const tag = $('tagInput');
  tag.addEventListener('input', beginChoice);
  tag.addEventListener('blur', endChoice);
}

stateRenderers.push(renderTether);
languageHooks.push(renderFollowPill);
