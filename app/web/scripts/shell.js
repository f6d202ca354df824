// The page functions the window calls and start-up.

// Paths dropped on the window or opened with the application.
const dropHandlers = {};

async function onNativeDropPaths(paths) {
  if (!Array.isArray(paths) || !paths.length) return;
  if (Page.view === 'watermark') {
    if (dropHandlers.watermark) await dropHandlers.watermark(paths);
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
    else if (typeof r.error === 'string' && r.error) toast(doneWithError(String(r.message || ''), r));
    posted = true;
  }
  if (folder) {
    const r = await api('/api/set-folders', { cartella_remote: folder });
    if (r.ok !== true) toast(apiError(r));
    else if (typeof r.error === 'string' && r.error) toast(r.error);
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

function startPage() {
  Page.cacheTag = Date.now();
  setInterval(heartbeatTick, HEARTBEAT_MS);
  wireViews();
  wireStateFields();
  wireTetherPanel();
  wireFilmstrip();
  wireStage();
  wireDeleteFlow();
  wireCompetitors();
  wireDialogs();
  wireManual();
  wireKeys();
  wireWatermark();
  wireCatalog();
  wireLightbox();
  wireInspection();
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
  const guide = $('guideSelect');
  const stored = Store.get(STORAGE_KEYS.guide);
  if (stored && [...guide.options].some(o => o.value === stored)) guide.value = stored;
  Store.set(STORAGE_KEYS.guide, guide.value);
  guide.addEventListener('change', () => Store.set(STORAGE_KEYS.guide, guide.value));
  applyLanguage(Store.get(STORAGE_KEYS.lang) || 'it');
  refreshState();
}

window.sfShortcut = sfShortcut;
window.refreshState = refreshState;
window.loadFullState = refreshState;
window.onNativeDropPaths = onNativeDropPaths;
window.onLiveCameraDownload = onLiveCameraDownload;

startPage();
