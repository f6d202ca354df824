// The Watermark view: the studio's queue, the proof settings, the live preview and the batch.
const PREVIEW_DEBOUNCE_MS = 160;
const PROGRESS_POLL_MS = 450;

const Wm = {
  queue: [],
  selected: 0,
  customOut: '',
  logoPath: '',
  batchFollowed: false,
  presetLoaded: false,
  edited: false,          // the operator changed a control: the controls are the truth now
  followsSession: true,
  syncedVersion: -1,
  syncedFolder: '',
  previewTimer: null,
  previewSeq: 0,          // the newest preview asked for; older replies are dropped
  pollTimer: null,
  pollGen: 0,             // one generation per followed batch
  pollInFlight: false,
};

function wmControls() {
  return {
    size: $('wmSize').value,
    edge: $('wmEdge').value,
    maxKb: $('wmMaxKb').value,
    enhance: $('wmEnhance').checked,
    enabled: $('wmEnabled').checked,
    dashes: $('wmDash').checked,
    text: $('wmText').value,
    opacity: $('wmOpacity').value,
    scale: $('wmScale').value,
    logoPath: Wm.logoPath,
    customOut: Wm.customOut,
    destSub: $('wmDestSub').checked,
    preserveTree: $('wmPreserveTree').checked,
    suffix: $('wmSuffix').value,
    onlyTagged: $('wmOnlyTagged').checked,
  };
}

function buildWmJobConfig(regenerate) {
  return KWatermark.buildWmJobConfig(wmControls(), Page.state ? Page.state.config || {} : null, regenerate);
}

function renderWmHint() {
  setText($('wmMaxKbHint'), KWatermark.maxKbHint($('wmMaxKb').value));
}

// Characters the lettering cannot draw are named beside the field instead of printing as boxes.
function renderWmTextWarning() {
  const missing = KWatermark.undrawable($('wmText').value);
  setText($('wmTextWarn'), missing.length ? t('wm_text_undrawable', { CH: missing.join(' ') }) : '');
  show($('wmTextWarn'), missing.length > 0);
}

function renderWmSliders() {
  setText($('wmOpacityVal'), KWatermark.percentLabel($('wmOpacity').value));
  setText($('wmScaleVal'), KWatermark.percentLabel($('wmScale').value));
}

function renderWmLogo() {
  const box = $('wmLogoName');
  setFixedOrOwn(box, KWatermark.baseName(Wm.logoPath), 'wm_logo_none');
  box.title = Wm.logoPath;
}

function renderWmDestination() {
  $('wmCustomBox').style.opacity = $('wmDestSub').checked ? '0.5' : '1';
  const path = $('wmCustomPath');
  setFixedOrOwn(path, Wm.customOut, 'wm_dst_ph');
  path.title = Wm.customOut;
}

// The stored preset fills the controls once; after that the controls are the truth, since the
// file is written at most every 1.2 s and may hold an older state of them.
async function loadWmPreset() {
  const r = await api('/api/wm/preset');
  if (r.ok !== true || !r.preset || typeof r.preset !== 'object' || Wm.edited || Wm.presetLoaded) return;
  Wm.presetLoaded = true;
  const c = KWatermark.presetControls(r.preset);
  $('wmSize').value = c.size;
  $('wmEdge').value = c.edge;
  $('wmMaxKb').value = c.maxKb;
  $('wmEnhance').checked = c.enhance;
  if ('enabled' in c) {
    $('wmEnabled').checked = c.enabled;
    $('wmDash').checked = c.dashes;
    $('wmText').value = c.text;
    $('wmOpacity').value = String(c.opacity);
    $('wmScale').value = String(c.scale);
    if (c.logoPath) Wm.logoPath = c.logoPath;
  }
  renderWmSliders();
  renderWmTextWarning();
  renderWmLogo();
  renderWmHint();
}

// Preview.
function scheduleWmPreview() {
  clearTimeout(Wm.previewTimer);
  Wm.previewTimer = setTimeout(requestWmPreview, PREVIEW_DEBOUNCE_MS);
}

async function requestWmPreview() {
  clearTimeout(Wm.previewTimer);
  Wm.previewTimer = null;
  const seq = ++Wm.previewSeq;
  const index = Wm.queue.length ? Wm.selected : -1;
  const r = await api('/api/wm/preview', { index, job: buildWmJobConfig(false) });
  if (seq !== Wm.previewSeq) return;
  const v = KWatermark.previewView(r);
  const img = $('wmPrevImg');
  const msg = $('wmPrevMsg');
  if (!v.image) {
    show(img, false);
    img.removeAttribute('src');
    setFixedOrOwn(msg, v.error, 'wm_prev_loading');
    show(msg, true);
    return;
  }
  img.src = v.dataUrl;
  show(img, true);
  show(msg, false);
  setFixedOrOwn($('wmPrevTitle'), v.title, 'wm_prev_demo');
  setText($('wmPrevFigures'), v.figures);
}

// A text from a reply, or the table's text when there is none; only the latter follows the
// language.
function setFixedOrOwn(node, own, key) {
  if (own) {
    node.removeAttribute('data-i18n');
    setText(node, own);
  } else {
    node.dataset.i18n = key;
    setText(node, t(key));
  }
}

// Queue.
function renderWmQueue(items) {
  Wm.queue = items;
  const n = items.length;
  setText($('wmQueueCount'), '(' + n + ')');
  renderWmSourcesHint();
  if (n && Wm.selected >= n) Wm.selected = 0;
  renderWmQueueList();
  requestWmPreview();
}

function renderWmQueueList() {
  const list = $('wmQueueList');
  const rows = Wm.queue.slice(0, KWatermark.QUEUE_SHOWN).map((item, i) => {
    const label = KWatermark.queueLabel(item);
    const btn = el('button', { className: 'wm-item' + (i === Wm.selected ? ' selected' : ''), type: 'button', title: label.text },
      el('span', { className: 'wm-item-path' }, label.text),
      label.tag ? el('span', { className: 'wm-item-tag' }, label.tag) : null);
    btn.addEventListener('click', () => {
      Wm.selected = i;
      renderWmQueueList();
      requestWmPreview();
    });
    return btn;
  });
  list.replaceChildren(...rows);
  show($('wmQueueEmpty'), !Wm.queue.length);
}

function wmRecursive() {
  return $('wmSubfolders').checked;
}

async function wmPick(route, buttonId, typed) {
  const r = await api(route, { recursive: wmRecursive(), customOutDir: Wm.customOut, ...typedMember(typed) });
  if (pickFailed(r, buttonId)) return;
  const items = KWatermark.queueItems(r);
  if (r.canceled === true || items === undefined) return;
  Wm.followsSession = false;
  renderWmQueue(items);
}

async function clearWmQueue() {
  const r = await api('/api/wm/clear', {});
  if (r.ok !== true) return;
  Wm.followsSession = false;
  renderWmQueue([]);
}

async function rescanWmQueue() {
  const r = await api('/api/wm/rescan', { recursive: wmRecursive(), customOutDir: Wm.customOut });
  const items = KWatermark.queueItems(r);
  if (r.ok === true && items !== undefined) renderWmQueue(items);
}

async function useTetherForWm(silent) {
  const master = (Page.state && Page.state.config && Page.state.config.cartella_remote) || '';
  if (!master) {
    if (!silent) toast(t('toast_no_tether_dir'));
    return;
  }
  Wm.followsSession = true;
  Wm.syncedVersion = (Page.state && Page.state.state_version) || 0;
  Wm.syncedFolder = master;
  const r = await api('/api/wm/add-paths', { paths: [master], recursive: true, customOutDir: Wm.customOut, replace: true });
  const items = KWatermark.queueItems(r);
  if (r.ok === true && items !== undefined) renderWmQueue(items);
}

async function dropOnWm(paths) {
  const r = await api('/api/wm/add-paths', { paths, recursive: wmRecursive(), customOutDir: Wm.customOut, replace: false });
  const items = KWatermark.queueItems(r);
  if (r.ok !== true || items === undefined) return;
  Wm.followsSession = false;
  renderWmQueue(items);
}

async function pickWmOutput(typed) {
  const r = await api('/api/wm/pick-output', { ...startMember(Wm.customOut), ...typedMember(typed) });
  const dir = pickedPath(r, 'wmBrowseOut', 'dir');
  if (!dir) return;
  Wm.customOut = dir;
  // A folder chosen is the one the proofs go to: "Cartella personalizzata" is selected with it.
  $('wmDestCustom').checked = true;
  renderWmDestination();
}

async function pickWmLogo(typed) {
  const r = await api('/api/wm/pick-logo', { ...startMember(Wm.logoPath), ...typedMember(typed) });
  const path = pickedPath(r, 'wmLogoPick');
  if (!path) return;
  Wm.logoPath = path;
  Wm.edited = true;
  renderWmLogo();
  requestWmPreview();
}

function clearWmLogo() {
  Wm.logoPath = '';
  Wm.edited = true;
  renderWmLogo();
  requestWmPreview();
}

// Entering the view. The controls show only here, so the stored preset is asked for on the
// first entry rather than while the page starts.
async function enterWatermarkView() {
  if (!Wm.presetLoaded) await loadWmPreset();
  const s = Page.state || {};
  const facts = {
    batchFollowed: Wm.batchFollowed,
    queueLength: Wm.queue.length,
    followsSession: Wm.followsSession,
    stateVersion: s.state_version || 0,
    syncedVersion: Wm.syncedVersion,
    masterFolder: (s.config && s.config.cartella_remote) || '',
    syncedFolder: Wm.syncedFolder,
  };
  let plan = KWatermark.entryPlan(facts);
  let studioItems;
  if (plan === 'ask') {
    // The studio's own queue, not the page's copy (empty in a fresh page); unknown, it is left.
    const r = await api('/api/wm/state');
    studioItems = r.ok === true ? KWatermark.queueItems(r) : undefined;
    plan = studioItems === undefined || Wm.queue.length ? 'none'
      : KWatermark.entryPlan({ ...facts, studioQueueLength: studioItems.length });
  }
  if (plan === 'adopt') {
    // Sources the page did not choose: it does not follow the session with them.
    Wm.followsSession = false;
    Wm.syncedVersion = s.state_version || 0;
    renderWmQueue(studioItems);
  } else if (plan === 'fill') {
    await useTetherForWm(true);
  } else if (plan === 'rescan') {
    Wm.syncedVersion = s.state_version || 0;
    await rescanWmQueue();
  }
  requestWmPreview();
}

// Batch.
function setWmStatus(text, pct) {
  setText($('wmStatus'), text);
  $('wmBar').style.width = pct + '%';
}

async function startWmBatch(regenerate) {
  if (!Wm.queue.length) {
    toast(t('toast_wm_add_first'));
    return;
  }
  const r = await api('/api/wm/export', { job: buildWmJobConfig(regenerate), openWhenDone: $('wmOpenDone').checked, regenerate });
  if (r.ok !== true) {
    toast(apiError(r));
    return;
  }
  toast(doneWithError(t('toast_wm_started'), r));
  show($('wmCancel'), true);
  stopWmPolling();
  Wm.batchFollowed = true;
  const gen = ++Wm.pollGen;
  Wm.pollTimer = setInterval(() => pollWmProgress(gen), PROGRESS_POLL_MS);
}

function stopWmPolling() {
  clearInterval(Wm.pollTimer);
  Wm.pollTimer = null;
  Wm.pollGen++;
}

// One progress request at a time: a tick while one waits is skipped.
async function pollWmProgress(gen) {
  if (Wm.pollInFlight) return;
  Wm.pollInFlight = true;
  let r;
  try {
    r = await api('/api/wm/progress');
  } finally {
    Wm.pollInFlight = false;
  }
  if (gen !== Wm.pollGen) return;
  const v = KWatermark.progressView(r);
  if (v.skip) return;
  setWmStatus(v.status, v.pct);
  if (!v.ended) return;
  stopWmPolling();
  Wm.batchFollowed = false;
  show($('wmCancel'), false);
  if (v.toast !== undefined) toast(v.toast);
}

async function cancelWmBatch() {
  await api('/api/wm/cancel', {});
  toast(t('toast_wm_cancel'));
}

function wireWatermark() {
  const edited = () => { Wm.edited = true; };
  $('wmAddFolder').addEventListener('click', () => wmPick('/api/wm/pick-folder', 'wmAddFolder'));
  $('wmAddFiles').addEventListener('click', () => wmPick('/api/wm/pick-files', 'wmAddFiles'));
  $('wmClear').addEventListener('click', clearWmQueue);
  $('wmSubfolders').addEventListener('change', rescanWmQueue);
  for (const id of ['wmDestSub', 'wmDestCustom']) $(id).addEventListener('change', renderWmDestination);
  $('wmBrowseOut').addEventListener('click', () => pickWmOutput());
  $('wmMaxKb').addEventListener('input', renderWmHint);
  // A committed change and the boxes refresh the preview at once; typing and dragging
  // through the debounce.
  for (const id of ['wmSize', 'wmEdge', 'wmMaxKb', 'wmEnhance', 'wmEnabled', 'wmDash', 'wmText', 'wmOpacity', 'wmScale']) {
    $(id).addEventListener('input', edited);
    $(id).addEventListener('change', () => { edited(); requestWmPreview(); });
  }
  $('wmText').addEventListener('input', () => { renderWmTextWarning(); scheduleWmPreview(); });
  for (const id of ['wmOpacity', 'wmScale']) {
    $(id).addEventListener('input', () => { renderWmSliders(); scheduleWmPreview(); });
  }
  $('wmLogoPick').addEventListener('click', () => pickWmLogo());
  // The files' field goes under the folders' one, both under the row of their buttons.
  addTypedPath('wmAddFiles', 'typed_ph_photo', typed => wmPick('/api/wm/pick-files', 'wmAddFiles', typed),
    $('wmAddFiles').parentElement);
  addTypedPath('wmAddFolder', 'typed_ph_folder', typed => wmPick('/api/wm/pick-folder', 'wmAddFolder', typed),
    $('wmAddFolder').parentElement);
  addTypedPath('wmBrowseOut', 'typed_ph_folder', pickWmOutput);
  addTypedPath('wmLogoPick', 'typed_ph_logo', pickWmLogo);
  $('wmLogoClear').addEventListener('click', clearWmLogo);
  $('wmCancel').addEventListener('click', cancelWmBatch);
  $('wmUseSession').addEventListener('click', () => useTetherForWm(false));
  $('wmOpenOut').addEventListener('click', () => api('/api/wm/open-output', {}));
  $('wmRegen').addEventListener('click', () => startWmBatch(true));
  $('wmExport').addEventListener('click', () => startWmBatch(false));
  setText($('wmStatus'), t('wm_status_ready'));
  renderWmSliders();
  renderWmDestination();
  renderWmLogo();
  renderWmHint();
  renderWmQueueList();
  dropHandlers.watermark = dropOnWm;
}

viewHooks.watermark = enterWatermarkView;
languageHooks.push(() => {
  renderWmHint();
  renderWmSourcesHint();
  // the ready text follows the language; a batch's status stays as it is
  const status = $('wmStatus');
  if ([I18N.it.wm_status_ready, I18N.en.wm_status_ready].includes(status.textContent)) setText(status, t('wm_status_ready'));
});

function renderWmSourcesHint() {
  const n = Wm.queue.length;
  setText($('wmSourcesHint'), n ? t('wm_queue_count', { N: n }) : t('wm_empty_queue'));
}
languageHooks.push(renderWmTextWarning);
