// The tag card and the competitor list card of the Tethering view: the code match of the tag
// field, the sheet with its active row and tag columns, and the tag requests.
const Competitors = {
  match: null,        // the code match of the tag field: { index, row } or null
  matchFor: null,     // the field text and the list rows the match was computed from
  signature: '',      // the file, columns and language the sheet was last built from
  scrollKey: '',      // the file name and active row the sheet last scrolled to
  selectDoneAt: 0,    // send order just after the back end confirmed the last row selection
  advancing: 0,       // list tags posted that move the active row on, not answered yet
  inputs: null,       // the held objects the signature was last made from
  rowCounts: new Map(), // the tag count drawn on each drawn row, by row index
  rowHeight: 0,       // the height of one sheet row as drawn (0 until measured)
  measured: false,    // whether rowHeight was measured since the sheet was last built or resized
  drawn: null,        // what the sheet's rows are drawn from: { ex, shown, picked }
  held: null,         // the held list as read from the state: { from, data }
  choice: null,       // the column selector's choices and what they were made from
};

const rowQueue = new KRowQueue(
  index => api('/api/excel/select', { index }),
  (index, reply) => {
    if (reply.ok === true) {
      Competitors.selectDoneAt = stateCycle.nextSeq();
      // The row moved but was not saved.
      if (typeof reply.error === 'string' && reply.error) toast(reply.error);
      return;
    }
    // Refused: the back end's row is the truth again.
    rowQueue.highlight = null;
    Competitors.selectDoneAt = 0;
    toast(apiError(reply));
    refreshState();
  });

// The held list with its shown columns, read once per state: a long list is not gone through
// again on every key.
function excelData() {
  const ex = (Page.state && Page.state.excel) || {};
  if (Competitors.held && Competitors.held.from === ex) return Competitors.held.data;
  const columns = Array.isArray(ex.columns) ? ex.columns : [];
  const rows = Array.isArray(ex.rows) ? ex.rows.filter(r => r && typeof r === 'object') : [];
  const data = { filename: typeof ex.filename === 'string' ? ex.filename : '', columns, rows,
    shown: KCompetitors.detectColumns(columns, rows) };
  Competitors.held = { from: ex, data };
  return data;
}

function activeRow(rows) {
  const n = Math.floor(Number(tetherConfig().riga_excel_corrente));
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(n, Math.max(0, rows.length - 1));
}

function pickedColumns(shown) {
  const cfg = tetherConfig();
  return KCompetitors.pickedColumns(shown, cfg.excel_col_mode, cfg.excel_tag_cols);
}

// The code match of the tag field against the list in use: redrawn when the field changes and
// when the list is replaced or cleared, and computed again when Tab or Enter takes it.
function updateCodeMatch() {
  const typed = $('tagInput').value;
  const rows = excelData().rows;
  const was = Competitors.matchFor;
  if (was && was.typed === typed && was.rows === rows) return;
  Competitors.matchFor = { typed, rows };
  const pill = $('codeMatchPill');
  Competitors.match = KCompetitors.findCodeMatch(typed, rows);
  if (!Competitors.match) {
    show(pill, false);
    return;
  }
  // The row's label shortens; the keys that take it always show whole.
  pill.replaceChildren(el('span', { className: 'code-pill-label' }, 'Code Match: ' + String(Competitors.match.row.label ?? '')),
    el('span', { className: 'code-pill-keys' }, ' (Tab / Invio)'));
  pill.title = pill.textContent;
  show(pill, true);
}

function forgetCodeMatch() {
  Competitors.match = null;
  Competitors.matchFor = { typed: $('tagInput').value, rows: excelData().rows };
  show($('codeMatchPill'), false);
}

function takeCodeMatch() {
  updateCodeMatch();
  if (!Competitors.match) return false;
  $('tagInput').value = String(Competitors.match.row.label ?? '');
  forgetCodeMatch();
  return true;
}

function onTagKeyDown(e) {
  if (e.key === 'Tab') {
    if (takeCodeMatch()) e.preventDefault();
    return;
  }
  if (e.key !== 'Enter' || e.isComposing) return;
  e.preventDefault();
  takeCodeMatch();
  if ($('tagInput').value.trim()) {
    applyManualTag();
  } else {
    $('tagInput').blur();
    applyListTag(true);
  }
}

// Tag requests wait for the row selections made before them. A tag that moves the list on shows
// the next row at once, as the back end will: a key pressed before the reply moves on from there.
async function postTag(body, count) {
  const advancing = body.advance_excel === true && showNextRow();
  let r;
  try {
    r = await rowQueue.run(() => api('/api/tag', body));
  } finally {
    if (advancing) Competitors.advancing--;
  }
  if (advancing) {
    if (r.ok === true) {
      Competitors.selectDoneAt = stateCycle.nextSeq();
    } else if (!rowQueue.pending()) {
      // Not moved on: the back end's row is the truth again.
      rowQueue.highlight = null;
      Competitors.selectDoneAt = 0;
    }
  }
  if (r.ok !== true) {
    toast(r && typeof r.error === 'string' && r.error ? r.error : 'Error');
    if (advancing) await refreshState();
    return r;
  }
  // What was written, then what failed (photos not written, settings not saved).
  const n = Number.isInteger(r.tagged) ? r.tagged : count;
  toast(doneWithError(n === 1 && count === 1 ? t('toast_tag_applied') : t('toast_tag_applied_multi', { N: n }), r));
  await refreshState();
  return r;
}

// The row after the active one (the last stays), shown as the active row until the tag's reply.
function showNextRow() {
  const rows = excelData().rows;
  if (!rows.length || !Page.state || !Page.state.config) return false;
  const next = Math.min(activeRow(rows) + 1, rows.length - 1);
  Page.state.config.riga_excel_corrente = next;
  rowQueue.highlight = next;
  Competitors.advancing++;
  renderExcelSheet();
  return true;
}

// The photos a tag goes to; from then on the choice holds the stage no more.
function tagTargets() {
  const files = tetherTargets();
  if (files.length) endChoice();
  return files;
}

function applyManualTag() {
  const files = tagTargets();
  if (!files.length) {
    toast(t('no_photo'));
    return null;
  }
  const text = $('tagInput').value.trim();
  return postTag({ files, tag_text: text, advance_excel: text === '' }, files.length);
}

function applyListTag(advance) {
  const files = tagTargets();
  if (!files.length) {
    toast(t('no_photo'));
    return null;
  }
  return postTag({ files, tag_text: '', advance_excel: !!advance }, files.length);
}

// Enter outside the field: the typed tag when there is one, else the list's row and on.
function applyTag() {
  return $('tagInput').value.trim() ? applyManualTag() : applyListTag(true);
}

async function clearTag() {
  const files = tagTargets();
  if (!files.length) return;
  const r = await rowQueue.run(() => api('/api/tag', { files, clear: true, advance_excel: false }));
  if (r.ok !== true) {
    toast(r && typeof r.error === 'string' && r.error ? r.error : 'Error');
    return;
  }
  if (typeof r.error === 'string' && r.error) toast(r.message ? doneWithError(String(r.message), r) : r.error);
  $('tagInput').value = '';
  forgetCodeMatch();
  await refreshState();
}

// The active row: shown at once, then posted; the newest choice wins. A clicked row is
// already in sight and stays where it is, so the second click of a double-click meets it.
function selectExcelRow(index, clicked = false) {
  const rows = excelData().rows;
  if (!rows.length) return;
  let i = Math.floor(Number(index));
  if (!Number.isFinite(i)) i = 0;
  i = Math.max(0, Math.min(rows.length - 1, i));
  if (Page.state && Page.state.config) Page.state.config.riga_excel_corrente = i;
  // The row is chosen for the photo on the stage: it stays there until the tag is applied.
  beginChoice();
  rowQueue.select(i);
  if (clicked) Competitors.scrollKey = JSON.stringify([excelData().filename, i]);
  renderExcelSheet();
  // A row moved by key is brought into the window too: on a short window the sheet can lie
  // below the fold of its panel. The sheet draws the row it scrolls to, so it is there.
  if (!clicked) {
    const tr = $('excelSheet').querySelector(`tbody tr[data-index="${i}"]`);
    if (tr) scrollRowIntoPanel(tr);
  }
}

function scrollRowIntoPanel(tr) {
  const panel = tr.closest('.rail-right');
  if (!panel) return;
  const r = tr.getBoundingClientRect();
  const p = panel.getBoundingClientRect();
  if (r.bottom > p.bottom) panel.scrollTop += r.bottom - p.bottom + 8;
  else if (r.top < p.top) panel.scrollTop -= p.top - r.top + 8;
}

function stepExcelRow(delta) {
  const rows = excelData().rows;
  if (!rows.length) return;
  const from = activeRow(rows);
  const to = Math.max(0, Math.min(rows.length - 1, from + delta));
  if (to !== from) selectExcelRow(to);
}

async function importList(typed) {
  const r = await pickPath('file', 'CSV / Excel', parentFolder(tetherConfig().excel_path), typed);
  const path = pickedPath(r, 'importListBtn');
  if (!path) return;
  const loaded = await api('/api/excel/load', { path });
  if (loaded.ok !== true) toast(apiError(loaded));
  else if (typeof loaded.error === 'string' && loaded.error) toast(doneWithError(String(loaded.message || ''), loaded));
  await refreshState();
}

async function clearList() {
  const r = await api('/api/excel/clear', {});
  if (r.ok !== true) {
    // The list may be gone in memory though not saved: show why, and what the back end holds.
    toast(apiError(r));
    await refreshState();
    return;
  }
  forgetCodeMatch();
  toast(doneWithError(t('toast_list_cleared'), r));
  await refreshState();
  $('tagInput').focus();
}

async function postColumns(mode, cols) {
  const r = await api('/api/excel/columns', { mode, cols });
  if (r.ok !== true) {
    toast(apiError(r));
    await refreshState();
    return;
  }
  if (Page.state && Page.state.config) {
    Page.state.config.excel_col_mode = typeof r.excel_col_mode === 'string' && r.excel_col_mode ? r.excel_col_mode : mode;
    Page.state.config.excel_tag_cols = Array.isArray(r.excel_tag_cols) ? r.excel_tag_cols : [];
  }
  toast(doneWithError(t('toast_excel_col_saved'), r));
  await refreshState();
}

function onColumnChoice() {
  const select = $('excelColSelect');
  const req = KCompetitors.choiceRequest(select.value);
  if (req) postColumns(req.mode, req.cols);
}

function onHeaderClick(e, col) {
  const ex = excelData();
  const picked = pickedColumns(ex.shown);
  postColumns('cols', KCompetitors.headerClickColumns(picked, col, e.metaKey || e.ctrlKey || e.shiftKey));
}

function renderColumnSelect(ex) {
  const select = $('excelColSelect');
  const cfg = tetherConfig();
  const inputs = [ex, cfg.excel_col_mode, JSON.stringify(cfg.excel_tag_cols), Page.lang];
  if (!Competitors.choice || inputs.some((v, i) => v !== Competitors.choice.inputs[i])) {
    Competitors.choice = { inputs, choice: KCompetitors.columnChoices(ex, cfg.excel_col_mode, cfg.excel_tag_cols, {
      auto: t('excel_col_auto'), all: t('excel_col_all'), prefix: t('excel_col_prefix'),
    }) };
  }
  const choice = Competitors.choice.choice;
  const key = JSON.stringify(choice.options);
  select.disabled = choice.disabled;
  if (select.dataset.key !== key) {
    const was = select.value;
    select.replaceChildren(...choice.options.map(o => el('option', { value: o.value }, o.label)));
    select.dataset.key = key;
    select.value = was;
    if (select.value !== was) select.value = choice.selected;
  }
  setIfIdle(select, choice.selected);
}

// A header says its column's name (or letter) alone, in two lines where the column is narrow; a tag
// column is marked by its colour, and the tooltip has the letter.
function headerCell(ex, c, picked) {
  const name = KCompetitors.namedHeader(ex.columns[c]) ? String(ex.columns[c]).trim() : '';
  const letter = KCompetitors.letters(c);
  const on = picked.includes(c);
  const th = el('th', { className: on ? 'picked' : '',
    title: (name ? letter + ' · ' + name : letter) + ' — ' + t('excel_col_hdr_tip') },
  el('span', { className: 'sheet-head-text' }, name || letter));
  th.dataset.col = String(c);
  th.addEventListener('click', e => onHeaderClick(e, c));
  return th;
}

function countBadge(count) {
  if (!(count > 0)) return null;
  return el('span', { className: 'tag-count', title: count + ' foto' }, '✓' + count);
}

// The table with its header row and an empty body: the rows are drawn as they come in sight.
function buildSheetTable(ex, shown, picked) {
  const head = el('tr', {}, el('th', { className: 'rownum' }, '#'));
  if (shown.length) for (const c of shown) head.append(headerCell(ex, c, picked));
  else head.append(el('th', {}, t('card_list')));
  const weights = shown.length ? KCompetitors.columnWeights(ex.rows, shown) : [1];
  const cols = el('colgroup', {}, ...[0, ...weights].map(() => el('col')));
  const table = el('table', { className: 'sheet-table' }, cols, el('thead', {}, head), el('tbody'));
  table.columnWeights = weights;
  table.floorsOf = { ex, shown };
  return table;
}

// Widths of texts as the sheet's cells and headers draw them, with their padding.
function sheetMeasure(table) {
  const ctx = (sheetMeasure.ctx ??= document.createElement('canvas').getContext('2d'));
  const font = n => { const c = getComputedStyle(n); return `${c.fontWeight} ${c.fontSize} ${c.fontFamily}`; };
  const th = table.querySelector('thead th');
  const hs = getComputedStyle(th);
  const pad = parseFloat(hs.paddingLeft) + parseFloat(hs.paddingRight);
  const width = f => text => {
    ctx.font = f;
    return ctx.measureText(text).width + pad;
  };
  return { cell: width(font(table)), head: width(font(th)) };
}

// Each column's least width, once the table is in the sheet: a bib of up to five digits, the
// first letters of a name and its header in two lines show whatever the sheet's width; with its
// header on one line (`roomy`) where the sheet has the room.
function sheetFloors(table) {
  if (table.floors) return;
  const { ex, shown } = table.floorsOf;
  const m = sheetMeasure(table);
  const { rownum, least } = KCompetitors.SHEET_COLUMNS;
  table.rownum = Math.max(rownum, m.cell(String(ex.rows.length)));
  table.floors = shown.length ? KCompetitors.columnFloors(ex.columns, ex.rows, shown, m.cell, m.head) : [least];
  table.roomy = table.floors.map((w, i) => (shown.length ? Math.max(w, KCompetitors.headerFloor(ex.columns, shown[i], m.head, 1)) : w));
  table.querySelector('col').style.width = table.rownum + 'px';
  table.style.minWidth = table.rownum + table.floors.reduce((a, w) => a + w, 0) + 'px';
}

// The columns share the sheet's width by their weights: a long name ends in an ellipsis inside
// the sheet instead of widening it; only a list of more columns than fit scrolls sideways.
function sizeSheetColumns(sheet) {
  const table = sheet.querySelector('table');
  const width = sheet.clientWidth;
  if (!table || !table.columnWeights || !width) return;
  sheetFloors(table);
  const room = width - table.rownum;
  const leasts = KCompetitors.columnLeasts(table.floors, table.roomy, room);
  const widths = KCompetitors.columnWidths(table.columnWeights, room, leasts);
  const cols = table.querySelectorAll('col');
  widths.forEach((w, i) => { if (cols[i + 1]) cols[i + 1].style.width = w.toFixed(2) + 'px'; });
  table.sizedFor = width;
}

function sheetRow(d, i, counts) {
  const row = d.ex.rows[i];
  const values = Array.isArray(row.values) ? row.values : [];
  const label = typeof row.label === 'string' ? row.label : '';
  // The active row is marked by its colours and a bar at its start, taking no room of the number.
  const tr = el('tr', {}, el('td', { className: 'rownum' }, String(i + 1)));
  tr.dataset.index = String(i);
  if (d.shown.length) {
    d.shown.forEach(c => {
      const v = values[c] === null || values[c] === undefined ? '' : String(values[c]);
      tr.append(el('td', { className: d.picked.includes(c) ? 'picked' : '', title: label || v }, v));
    });
  } else {
    tr.append(el('td', { title: label }, label));
  }
  const count = Number(counts[label]) || 0;
  if (count > 0) tr.cells[tr.cells.length - 1].prepend(countBadge(count));
  Competitors.rowCounts.set(i, count);
  return tr;
}

function dropRow(tr) {
  Competitors.rowCounts.delete(Number(tr.dataset.index));
  tr.remove();
}

// Rows start to end (excluded) in the body, keeping the drawn ones that stay.
function placeRows(body, d, start, end) {
  const counts = (Page.state && Page.state.tag_counts) || {};
  const indexOf = tr => Number(tr.dataset.index);
  let first = body.rows.length ? indexOf(body.rows[0]) : start;
  let last = body.rows.length ? indexOf(body.rows[body.rows.length - 1]) + 1 : start;
  if (last <= start || first >= end) {
    body.replaceChildren();
    Competitors.rowCounts.clear();
    first = last = start;
  } else {
    while (indexOf(body.rows[0]) < start) dropRow(body.rows[0]);
    while (indexOf(body.rows[body.rows.length - 1]) >= end) dropRow(body.rows[body.rows.length - 1]);
    first = Math.max(first, start);
    last = Math.min(last, end);
  }
  const make = (from, to) => {
    const part = document.createDocumentFragment();
    for (let i = from; i < to; i++) part.append(sheetRow(d, i, counts));
    return part;
  };
  if (start < first) body.prepend(make(start, first));
  if (last < end) body.append(make(last, end));
}

// One drawn row's height; the rows are one line each, all alike.
function drawnRowHeight(body) {
  if (!body.rows.length) return 0;
  return body.getBoundingClientRect().height / body.rows.length;
}

// Draws the rows in and near the sheet's view (and those on the way to `to` while the sheet
// glides there); the rows out of reach are only room above and below the drawn ones, so a long
// list costs what its view shows.
function drawSheetRows(top = $('excelSheet').scrollTop, to = top) {
  const sheet = $('excelSheet');
  const body = sheet.querySelector('tbody');
  const d = Competitors.drawn;
  if (!body || !d) return;
  const n = d.ex.rows.length;
  const table = body.parentNode;
  // The first rows drawn after a build or resize give the row height; the rows for the view are
  // then drawn again with it.
  for (let pass = 0; pass < 3; pass++) {
    const { start, end } = KCompetitors.sheetWindow(n, Competitors.rowHeight, top, sheet.clientHeight, to);
    placeRows(body, d, start, end);
    // The room above and below is set before the rows are measured (laid out), so the sheet is
    // never shorter for a moment and its scroll offset is never cut.
    table.style.marginTop = start * Competitors.rowHeight + 'px';
    table.style.marginBottom = (n - end) * Competitors.rowHeight + 'px';
    if (Competitors.measured) break;
    const h = drawnRowHeight(body);
    if (!(h > 0)) break;
    Competitors.measured = true;
    if (Math.abs(h - Competitors.rowHeight) <= 0.01) break;
    Competitors.rowHeight = h;
  }
  // The rows drawn may have brought the sheet's scroll bar, and with it a narrower room.
  if (table.sizedFor !== sheet.clientWidth) sizeSheetColumns(sheet);
  markActiveRow(sheet, activeRow(d.ex.rows));
}

// The active row at the top of the sheet, just below the header row: gliding over a short way,
// else at once.
function scrollSheetToRow(sheet, index, smooth) {
  const from = sheet.scrollTop;
  const target = index * Competitors.rowHeight;
  if (smooth && KCompetitors.glides(from, target, sheet.clientHeight)) {
    drawSheetRows(from, target);
    sheet.scrollTo({ top: target, behavior: 'smooth' });
  } else {
    sheet.scrollTop = target;
    drawSheetRows();
  }
}

// The count badge in the last cell of every drawn row whose count differs from the one drawn.
function updateCountBadges(sheet, rows, counts) {
  const body = sheet.querySelector('tbody');
  if (!body) return;
  const drawn = Competitors.rowCounts;
  for (const tr of body.rows) {
    const i = Number(tr.dataset.index);
    const row = rows[i];
    if (!row) continue;
    const count = Number(counts[typeof row.label === 'string' ? row.label : '']) || 0;
    if ((drawn.get(i) || 0) === count) continue;
    drawn.set(i, count);
    const cell = tr.cells[tr.cells.length - 1];
    if (!cell) continue;
    const old = cell.querySelector('.tag-count');
    const badge = countBadge(count);
    if (old && badge) old.replaceWith(badge);
    else if (old) old.remove();
    else if (badge) cell.prepend(badge);
  }
}

function markActiveRow(sheet, active) {
  for (const tr of sheet.querySelectorAll('tr.active')) {
    if (Number(tr.dataset.index) !== active) tr.classList.remove('active');
  }
  const tr = sheet.querySelector(`tbody tr[data-index="${active}"]`);
  if (tr) tr.classList.add('active');
  return tr;
}

function renderExcelSheet() {
  const ex = excelData();
  const sheet = $('excelSheet');
  setText($('listName'), ex.filename ? ex.filename + ' (' + ex.rows.length + ')' : t('no_list'));
  $('clearListBtn').disabled = !(ex.rows.length || ex.filename);
  renderColumnSelect(ex);
  if (!ex.rows.length) {
    for (const id of ['excelSheet', 'sheetHead', 'excelApplyBtn']) show($(id), false);
    sheet.replaceChildren();
    setText($('sheetRowOf'), '');
    Competitors.signature = '';
    Competitors.scrollKey = '';
    Competitors.inputs = null;
    Competitors.rowCounts = new Map();
    Competitors.drawn = null;
    return;
  }
  const active = activeRow(ex.rows);
  setText($('sheetRowOf'), t('excel_row_of', { CUR: active + 1, TOT: ex.rows.length }));
  for (const id of ['excelSheet', 'sheetHead', 'excelApplyBtn']) show($(id), true);
  const shown = ex.shown;
  const picked = pickedColumns(shown);
  const counts = (Page.state && Page.state.tag_counts) || {};
  // The active row is restyled in place and the tag counts are redrawn on their own rows; the
  // rows are rebuilt only when their content changed, so a tag on a long list costs a few cells.
  // Within one held state the list is the same object, so a row step skips the signature. The
  // rows are compared with the drawn ones, not written into it: that text would be megabytes.
  const inputs = [Page.state && Page.state.excel, Page.lang, JSON.stringify(picked)];
  let rebuild = false;
  if (!Competitors.inputs || inputs.some((v, i) => v !== Competitors.inputs[i])) {
    const signature = JSON.stringify([Page.lang, ex.filename, ex.columns, shown, picked]);
    rebuild = signature !== Competitors.signature || !Competitors.drawn
      || !KCompetitors.sameRows(Competitors.drawn.ex.rows, ex.rows);
    Competitors.signature = signature;
    Competitors.inputs = inputs;
  }
  Competitors.drawn = { ex, shown, picked };
  if (rebuild) {
    // The new table keeps the sheet's height and scroll offset until its rows are drawn.
    const top = sheet.scrollTop;
    const table = buildSheetTable(ex, shown, picked);
    table.style.marginBottom = ex.rows.length * Competitors.rowHeight + 'px';
    sheet.replaceChildren(table);
    sizeSheetColumns(sheet);
    Competitors.rowCounts = new Map();
    Competitors.measured = false;
    sheet.scrollTop = top;
  }
  drawSheetRows();
  updateCountBadges(sheet, ex.rows, counts);
  const key = JSON.stringify([ex.filename, active]);
  if (key !== Competitors.scrollKey) {
    const smooth = Competitors.scrollKey !== '';
    Competitors.scrollKey = key;
    scrollSheetToRow(sheet, active, smooth);
  }
}

// A state asked for before the back end had the newest row still carries the old one: the
// row on screen stays until the selection, or the tag that moves it on, is confirmed.
function renderCompetitors(s) {
  const waiting = rowQueue.pending() || Competitors.advancing > 0 || Page.stateSentAt < Competitors.selectDoneAt;
  if (waiting && rowQueue.highlight !== null && s.config) s.config.riga_excel_corrente = rowQueue.highlight;
  renderExcelSheet();
  updateCodeMatch();
}

function wireCompetitors() {
  keyTargets.list = {
    rowCount: () => excelData().rows.length,
    tagText: () => $('tagInput').value,
    step: stepExcelRow,
    applyRow: () => applyListTag(true),
    applyTyped: applyManualTag,
    importList, clearList, applyTag, clearTag,
  };
  const input = $('tagInput');
  input.addEventListener('input', updateCodeMatch);
  input.addEventListener('keydown', onTagKeyDown);
  $('applyTagBtn').addEventListener('click', applyManualTag);
  $('clearTagBtn').addEventListener('click', clearTag);
  $('importListBtn').addEventListener('click', () => importList());
  addTypedPath('importListBtn', 'typed_ph_list', importList, $('importListBtn').closest('.card-head'));
  $('clearListBtn').addEventListener('click', clearList);
  $('excelColSelect').addEventListener('change', onColumnChoice);
  $('excelApplyBtn').addEventListener('click', () => applyListTag(true));
  // The rows come and go as the sheet scrolls, so their clicks are taken by the sheet.
  const sheet = $('excelSheet');
  const rowOf = e => {
    const tr = e.target.closest('tbody tr[data-index]');
    return tr && sheet.contains(tr) ? Number(tr.dataset.index) : null;
  };
  sheet.addEventListener('click', e => {
    const i = rowOf(e);
    if (i !== null) selectExcelRow(i, true);
  });
  sheet.addEventListener('dblclick', e => {
    const i = rowOf(e);
    if (i === null) return;
    selectExcelRow(i, true);
    applyListTag(true);
  });
  sheet.addEventListener('scroll', () => drawSheetRows());
  // A sheet shown again or given another size measures its rows again and draws those its view
  // now holds (in the next frame, so the drawing never resizes what the observer reports on); its
  // columns take the new width at once.
  new ResizeObserver(() => {
    sizeSheetColumns(sheet);
    requestAnimationFrame(() => {
      Competitors.measured = false;
      drawSheetRows();
    });
  }).observe(sheet);
}

stateRenderers.push(renderCompetitors);
