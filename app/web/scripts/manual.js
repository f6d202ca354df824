// The manual viewer: sections with their blocks and shortcut rows, and a search over them.
const Manual = {
  doc: null,      // the manual once a reply with both languages came
  active: 'start',
  query: '',
  loading: null,
};

async function loadManual() {
  if (Manual.doc) return;
  if (!Manual.loading) {
    Manual.loading = api('/api/manual').then(r => {
      if (KManual.usable(r)) Manual.doc = KManual.platformKeys(r, /^Mac/.test(navigator.platform));
    }).finally(() => { Manual.loading = null; });
  }
  await Manual.loading;
}

async function openManual() {
  Manual.active = 'start';
  Manual.query = '';
  $('manualSearch').value = '';
  openModal('manualModal');
  document.querySelector('#manualModal .modal-box').focus();
  if (!Manual.doc) {
    $('manualNav').replaceChildren();
    $('manualContent').replaceChildren(el('div', { className: 'manual-card muted' }, t('manual_loading')));
    await loadManual();
  }
  if (isModalOpen('manualModal')) renderManualModal();
}

function closeManual() {
  closeModal('manualModal');
}

function blockCard(block) {
  const card = el('div', { className: 'manual-card' }, el('h4', {}, String(block.heading ?? '')));
  const items = Array.isArray(block.items) ? block.items : [];
  if (items.length) card.append(el('ul', {}, ...items.map(item => el('li', {}, String(item ?? '')))));
  if (block.tip) {
    card.append(el('div', { className: 'manual-tip' }, el('b', {}, t('manual_tip_lbl')), ': ', String(block.tip)));
  }
  return card;
}

function shortcutGrid(rows) {
  if (!rows.length) return null;
  return el('div', { className: 'manual-keys' }, ...rows.map(r =>
    el('div', { className: 'manual-key-row' }, el('span', {}, String(r.desc ?? '')),
      el('kbd', {}, String(r.keys ?? '')))));
}

function sectionHeading(section) {
  return el('h3', { className: 'manual-sec-title' }, el('span', { className: 'pill' }, String(section.num ?? '')),
    ' ', String(section.title ?? ''));
}

function clearSearchButton() {
  const b = el('button', { className: 'btn small' }, t('manual_search_clear'));
  b.addEventListener('click', () => selectManualSection(Manual.active));
  return b;
}

function renderManualModal() {
  setText($('manualLang'), Page.lang.toUpperCase());
  setText($('manualVersion'), 'v' + ((Page.state && Page.state.version) || '1.0.0'));
  const doc = Manual.doc || {};
  const manual = (doc[Page.lang] && typeof doc[Page.lang] === 'object') ? doc[Page.lang] : doc.it;
  const sections = KManual.sections(manual);
  const nav = $('manualNav');
  const content = $('manualContent');
  if (!sections.length) {
    nav.replaceChildren();
    content.replaceChildren(el('div', { className: 'manual-card' }, t('manual_load_err')));
    $('manualPrev').disabled = true;
    $('manualNext').disabled = true;
    setText($('manualSubtitle'), '');
    return;
  }
  setText($('manualSubtitle'), manual.subtitle ? String(manual.subtitle) : '');
  if (!sections.some(s => s.id === Manual.active)) Manual.active = sections[0].id;
  const query = Manual.query.trim();
  const results = KManual.search(manual, query);
  const counts = new Map(results.map(r => [r.section.id, r.count]));
  nav.replaceChildren(...sections.map(s => {
    const b = el('button', { className: 'manual-nav-btn' }, el('span', { className: 'num' }, String(s.num ?? '')),
      el('span', { className: 'title' }, String(s.title ?? '')));
    b.dataset.id = String(s.id);
    if (query && counts.get(s.id) > 0) b.append(el('span', { className: 'badge' }, String(counts.get(s.id))));
    if (!query && s.id === Manual.active) b.classList.add('active');
    b.addEventListener('click', () => selectManualSection(s.id));
    return b;
  }));
  if (query) {
    if (!results.length) {
      content.replaceChildren(el('div', { className: 'manual-card manual-empty' },
        el('p', {}, t('manual_search_empty')), clearSearchButton()));
    } else {
      content.replaceChildren(
        el('div', { className: 'manual-search-hdr' }, el('span', {}, t('manual_search_hdr') + ': "' + query + '"'), clearSearchButton()),
        ...results.map(r => el('section', { className: 'manual-result' }, sectionHeading(r.section),
          ...r.blocks.map(blockCard), shortcutGrid(r.rows))));
    }
    $('manualPrev').disabled = true;
    $('manualNext').disabled = true;
    return;
  }
  const at = sections.findIndex(s => s.id === Manual.active);
  const s = sections[at];
  setChildren(content, sectionHeading(s), el('p', { className: 'manual-lead' }, String(s.lead ?? '')),
    ...KManual.blocks(s).map(blockCard), shortcutGrid(KManual.rows(s)));
  $('manualPrev').disabled = at === 0;
  $('manualNext').disabled = at === sections.length - 1;
}

function selectManualSection(id) {
  Manual.active = id;
  Manual.query = '';
  $('manualSearch').value = '';
  renderManualModal();
  $('manualContent').scrollTop = 0;
}

function stepManual(delta) {
  const doc = Manual.doc || {};
  const manual = doc[Page.lang] || doc.it;
  const id = KManual.step(manual, Manual.active, delta);
  if (id !== null) selectManualSection(id);
}

function wireManual() {
  dialogControls.manual = { isOpen: () => isModalOpen('manualModal'), close: closeManual };
  dialogOpeners.manual = openManual;
  $('manualSearch').addEventListener('input', () => {
    Manual.query = $('manualSearch').value;
    renderManualModal();
  });
  $('manualX').addEventListener('click', closeManual);
  $('manualClose').addEventListener('click', closeManual);
  $('manualPrev').addEventListener('click', () => stepManual(-1));
  $('manualNext').addEventListener('click', () => stepManual(1));
  $('manualLang').addEventListener('click', toggleLanguage);
  $('manualShortcuts').addEventListener('click', () => { closeManual(); openDialog('shortcuts'); });
  $('manualSettings').addEventListener('click', () => { closeManual(); openDialog('settings'); });
  // Only the manual closes on a click outside its box.
  $('manualModal').addEventListener('click', e => { if (e.target === $('manualModal')) closeManual(); });
  languageHooks.push(() => { if (isModalOpen('manualModal')) renderManualModal(); });
}
