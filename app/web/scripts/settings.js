// The settings, new-session and update dialogs.
const Dialogs = {
  filled: null,     // the settings dialog's values when it was filled
  parentDir: '',    // the new session's parent folder, kept for the page's life
};

// The lightbox's auto-advance preference: on unless stored as "0". The lightbox listens for
// the change event to redraw its button.
function lightboxAutoAdvance() {
  return Store.get(STORAGE_KEYS.autoAdvance) !== '0';
}

function setLightboxAutoAdvance(on) {
  Store.set(STORAGE_KEYS.autoAdvance, on ? '1' : '0');
  document.dispatchEvent(new CustomEvent('korvane-autoadvance', { detail: { on: !!on } }));
}

function fillSettings(cfg, autoAdvance) {
  const v = KSettings.fromConfig(cfg);
  Dialogs.filled = v;
  $('setAutofollow').checked = v.live_autofollow;
  $('setDesc').checked = v.ordine_discendente;
  $('setAutoAdvance').checked = autoAdvance;
  $('setLang').value = Page.lang;
  $('setUsb').checked = v.direct_tether_enabled;
  $('setStore').value = v.direct_store_mode;
  $('setPreset').checked = v.enhancement_on;
  $('setAuthor').value = v.author_text;
  $('setCopyright').value = v.copyright_text;
}

function settingsValues() {
  return {
    live_autofollow: $('setAutofollow').checked,
    ordine_discendente: $('setDesc').checked,
    direct_tether_enabled: $('setUsb').checked,
    direct_store_mode: $('setStore').value === 'pc_only' ? 'pc_only' : 'pc_and_card',
    enhancement_on: $('setPreset').checked,
    author_text: $('setAuthor').value,
    copyright_text: $('setCopyright').value,
  };
}

function openSettings() {
  fillSettings(tetherConfig(), lightboxAutoAdvance());
  openModal('settingsModal');
  document.querySelector('#settingsModal .modal-box').focus();
}

async function saveSettings() {
  setLightboxAutoAdvance($('setAutoAdvance').checked);
  const body = KSettings.changes(Dialogs.filled || KSettings.fromConfig(tetherConfig()), settingsValues());
  if ($('setLang').value !== Page.lang) applyLanguage($('setLang').value);
  let r = null;
  if (Object.keys(body).length) {
    r = await api('/api/set-options', body);
    if (r.ok !== true) {
      toast(apiError(r));
      await refreshState();
      return;
    }
  }
  closeModal('settingsModal');
  // Applied but not saved: both are said.
  toast(doneWithError(t('toast_settings_saved'), r));
  await refreshState();
}

async function resetSettings() {
  const r = await api('/api/settings/reset', {});
  if (r.ok !== true) {
    toast(apiError(r));
    return;
  }
  setLightboxAutoAdvance(true);
  fillSettings(r.config || {}, true);
  toast(doneWithError(t('toast_settings_reset'), r));
  await refreshState();
}

async function checkForUpdates() {
  const btn = $('setCheckUpdBtn');
  btn.disabled = true;
  setText(btn, '...');
  try {
    const r = await api('/api/update/check', {});
    if (r.ok !== true || !r.update || typeof r.update !== 'object') {
      toast(t('upd_err_toast'));
      return;
    }
    if (!Page.state) Page.state = { ok: true };
    Page.state.update = r.update;
    renderLiveStatus(Page.state);
    if (r.update.available === true) {
      closeModal('settingsModal');
      openUpdate();
    } else if (r.update.kind === 'error') {
      toast(r.update.error ? String(r.update.error) : t('upd_err_toast'));
    } else {
      toast(t('upd_uptodate_toast', { V: r.update.current_version || '1.0' }));
    }
  } finally {
    btn.disabled = false;
    setText(btn, t('set_check_updates'));
  }
}

// The update record's texts go in as text: the version line through the bold-only table text.
function renderUpdate() {
  const upd = (Page.state && Page.state.update) || {};
  const info = $('updInfo');
  setRich(info, t('upd_ver_line'), KSettings.versions(upd));
  if (upd.release_date) info.append(' · ' + KSettings.releaseDate(upd.release_date, Page.lang));
  $('updHighlights').replaceChildren(...KSettings.highlights(upd, Page.lang).map(h => el('li', {}, h)));
  show($('updRelease'), !!upd.release_page_url);
}

function openUpdate() {
  renderUpdate();
  openModal('updateModal');
  document.querySelector('#updateModal .modal-box').focus();
}

async function openUpdatePage(target) {
  const r = await api('/api/update/open', { target });
  if (r.ok !== true) toast(r.error ? String(r.error) : t('upd_err_toast'));
}

function renderSessionParent() {
  const box = $('sessParent');
  if (Dialogs.parentDir) {
    delete box.dataset.i18n;
    setText(box, Dialogs.parentDir);
    box.title = Dialogs.parentDir;
    box.classList.remove('muted');
  }
}

function openNewSession() {
  renderSessionParent();
  openModal('sessionModal');
  $('sessName').focus();
}

async function browseSessionParent(typed) {
  // Opens beside the current session, never inside its Master (output: true).
  const r = await pickPath('folder', 'Scegli cartella padre per la Sessione', Dialogs.parentDir, typed,
    { output: true });
  const dir = pickedPath(r, 'sessBrowse');
  if (!dir) return;
  Dialogs.parentDir = dir;
  renderSessionParent();
}

async function createSession() {
  if (!Dialogs.parentDir) {
    toast(t('toast_sess_pick'));
    return;
  }
  const r = await api('/api/session/create', { parent_dir: Dialogs.parentDir, name: $('sessName').value.trim() });
  if (r.ok !== true) {
    toast(r.error ? String(r.error) : t('sess_create_err'));
    return;
  }
  closeModal('sessionModal');
  toast(doneWithError(t('toast_sess_created'), r));
  startSessionFigures();
  await refreshState();
}

function wireDialogs() {
  const modal = id => ({ isOpen: () => isModalOpen(id), close: () => closeModal(id) });
  dialogControls.settings = modal('settingsModal');
  dialogControls.update = modal('updateModal');
  dialogControls.newSession = modal('sessionModal');
  dialogOpeners.settings = openSettings;
  dialogOpeners.update = openUpdate;
  dialogOpeners.newSession = openNewSession;
  $('settingsX').addEventListener('click', () => closeModal('settingsModal'));
  $('settingsCancel').addEventListener('click', () => closeModal('settingsModal'));
  $('settingsSave').addEventListener('click', saveSettings);
  $('setResetBtn').addEventListener('click', resetSettings);
  $('setCheckUpdBtn').addEventListener('click', checkForUpdates);
  $('setShortcutsBtn').addEventListener('click', () => { closeModal('settingsModal'); openDialog('shortcuts'); });
  $('setManualBtn').addEventListener('click', () => { closeModal('settingsModal'); openDialog('manual'); });
  $('updateX').addEventListener('click', () => closeModal('updateModal'));
  $('updLater').addEventListener('click', () => closeModal('updateModal'));
  $('updRelease').addEventListener('click', () => openUpdatePage('release'));
  $('updDownload').addEventListener('click', () => openUpdatePage('download'));
  $('sessionX').addEventListener('click', () => closeModal('sessionModal'));
  $('sessionCancel').addEventListener('click', () => closeModal('sessionModal'));
  $('sessBrowse').addEventListener('click', () => browseSessionParent());
  addTypedPath('sessBrowse', 'typed_ph_folder', browseSessionParent);
  $('sessionCreate').addEventListener('click', createSession);
  languageHooks.push(() => {
    renderSessionParent();
    if (isModalOpen('updateModal')) renderUpdate();
  });
}

// An open update dialog follows the record of every new state.
stateRenderers.push(() => { if (isModalOpen('updateModal')) renderUpdate(); });
