// The fast-changing part of the screen: top bar, camera card, counters, progress areas.
function renderLiveStatus(s) {
  if (!s || s.ok !== true) return;
  const upd = s.update || {};
  const badge = $('updBadge');
  if (upd.available === true && upd.latest_version) {
    setText(badge, '⬆ v' + upd.latest_version);
    show(badge, true);
  } else {
    show(badge, false);
  }

  const cam = s.sony_status || {};
  const online = cam.connected === true || cam.direct_connected === true;
  const brand = cam.camera_brand || 'Camera';
  $('camPill').classList.toggle('online', online);
  setText($('camLabel'), online ? (cam.camera_name || brand) + ' · USB' : t('cam_wait_usb'));
  setText($('camBrand'), online ? brand.toUpperCase() : 'SONY · CANON/NIKON WIP');
  setText($('camDetail'), cam.detail || t('cam_detail_default'));

  const cfg = s.config || {};
  if (s.config) {
    setText($('usbToggle'), t(cfg.direct_tether_enabled === false ? 'cam_link_off' : 'cam_link_on'));
    setText($('storeToggle'), t(cfg.direct_store_mode === 'pc_only' ? 'store_pc' : 'store_both'));
  }
  renderCameraDownloadBar(s.sony_status);

  const wm = s.wm_batch;
  if (wm && wm.running === true && wm.message) {
    setText($('wmStatus'), wm.message);
    $('wmBar').style.width = clampPct(wm.percent) + '%';
  }

  if (s.kpi) {
    setText($('kpiCaptures'), String(s.kpi.totale_foto || 0));
    setText($('kpiTagged'), String(s.kpi.totale_taggate || 0));
    setText($('kpiExported'), String(s.kpi.totale_provini || 0));
  }
  renderJobProgress(s);
}

function clampPct(v) {
  const n = Number(v);
  return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0;
}

function renderJobProgress(s) {
  const jp = s.job_provini || {};
  const j2 = s.job_2000 || {};
  const runP = jp.running === true;
  const run2 = j2.running === true;
  $('exportProofsBtn').disabled = runP;
  const box = $('jobBox');
  const running = runP ? jp : (run2 ? j2 : null);
  if (running) {
    show(box, true);
    setText($('jobMsg'), running.message || ((running.current || 0) + '/' + (running.total || 0)));
    $('jobBar').style.width = clampPct(running.percent) + '%';
  } else if (Page.jobsRunning.provini || Page.jobsRunning.j2000) {
    const finished = Page.jobsRunning.provini ? jp : j2;
    show(box, true);
    setText($('jobMsg'), finished.message || '');
    $('jobBar').style.width = '100%';
    if (finished.message) toast(finished.message);
  } else if (jobNeverRun(jp) && jobNeverRun(j2)) {
    // A new session starts with no export behind it.
    show(box, false);
  }
  Page.jobsRunning = { provini: runP, j2000: run2 };
}

function jobNeverRun(job) {
  return !job.status || job.status === 'idle';
}

// The figures the page itself keeps for the session: a new session starts without the last
// one's download result and studio status (a download or a batch still going keeps its own).
function startSessionFigures() {
  if (!Page.download.active) {
    Page.download = KDownload.forSession(Page.download);
    renderCameraDownloadBar();
  }
  if (!Wm.batchFollowed) setWmStatus(t('wm_status_ready'), 0);
}

// The download box, from a camera status record (the held one when none is given).
function renderCameraDownloadBar(rec) {
  if (rec === undefined) rec = Page.state ? Page.state.sony_status : {};
  const v = KDownload.view(rec, Page.download, Date.now());
  clearTimeout(Page.downloadTimer);
  Page.downloadTimer = null;
  const box = $('dlBox');
  if (!box) return;
  box.classList.toggle('active', v.highlight);
  box.classList.toggle('failed', v.failed === true);
  $('dlBar').style.width = v.barPct + '%';
  const label = t(v.label.key, v.label.vars);
  setText($('dlLabel'), label);
  $('dlLabel').title = label;
  setText($('dlRemaining'), t(v.remaining.key, v.remaining.vars));
  renderDownloadProblems(v);
  if (v.rerenderIn != null) {
    Page.downloadTimer = setTimeout(() => renderCameraDownloadBar(), v.rerenderIn);
  }
}

// The files of the bursts that did not save them, each with its reason, until dismissed.
function renderDownloadProblems(v) {
  const box = $('dlProblems');
  const list = $('dlProblemList');
  const problems = v.problems || [];
  show(box, problems.length > 0 || v.unnamed > 0);
  const rows = problems.map(p => {
    const why = p.why || (p.key ? t(p.key) : '');
    return p.file ? el('li', {}, el('span', { className: 'dl-problem-file' }, p.file), why ? ': ' + why : '') : el('li', {}, why);
  });
  if (v.unnamed > 0) rows.push(el('li', {}, t('cam_dl_unnamed_fmt', { N: v.unnamed })));
  list.replaceChildren(...rows);
}

function dismissDownloadProblems() {
  KDownload.dismiss(Page.download);
  renderCameraDownloadBar();
}
