// The competitor list: which columns are shown and make up the tag label, spreadsheet letters,
// the code match of the tag field, the column selector's choices and which rows the sheet draws.
const KCompetitors = (() => {
  const GENERIC_HEADER = /^col \d+$/i;
  // Rows drawn beyond each edge of the sheet's view, so a step or a short scroll meets drawn rows.
  const SPARE_ROWS = 20;

  function cellText(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function rowValues(row) {
    return row && Array.isArray(row.values) ? row.values : [];
  }

  function isGenericHeader(header) {
    return GENERIC_HEADER.test(cellText(header).trim());
  }

  // A header that names its column: not blank and not a reader's placeholder ("Col 3").
  function namedHeader(header) {
    const h = cellText(header).trim();
    return h !== '' && !GENERIC_HEADER.test(h);
  }

  // Columns worth showing: a named header, or a value in any row.
  function detectColumns(columns, rows) {
    const cols = Array.isArray(columns) ? columns : [];
    const list = Array.isArray(rows) ? rows : [];
    let width = cols.length;
    for (const r of list) width = Math.max(width, rowValues(r).length);
    const shown = [];
    for (let c = 0; c < width; c++) {
      if (namedHeader(cols[c]) || list.some(r => cellText(rowValues(r)[c]).trim() !== '')) shown.push(c);
    }
    return shown;
  }

  function validCols(cols) {
    return Array.isArray(cols) ? cols.filter(c => Number.isInteger(c) && c >= 0) : [];
  }

  // The columns that make up the label, in order.
  function pickedColumns(shown, mode, tagCols) {
    const chosen = validCols(tagCols);
    if (mode === 'cols' && chosen.length) return chosen;
    if (mode === 'all') return shown.slice();
    const first = shown.filter(c => c < 3);
    return first.length ? first : shown.slice();
  }

  // 0 -> A, 25 -> Z, 26 -> AA: n + 1 in base 26 without a zero digit.
  function letters(index) {
    let n = Math.floor(Number(index));
    if (!Number.isFinite(n) || n < 0) return '';
    n += 1;
    let out = '';
    while (n > 0) {
      const d = (n - 1) % 26;
      out = String.fromCharCode(65 + d) + out;
      n = Math.floor((n - 1) / 26);
    }
    return out;
  }

  function stripZeros(digits) {
    const s = digits.replace(/^0+/, '');
    return s === '' ? '0' : s;
  }

  // The row the typed text names by its first value: the same text ignoring case, else the
  // same whole number ("007" names "7"). Returns { index, row } or null.
  function findCodeMatch(typed, rows) {
    const text = cellText(typed).replace(/\\/g, '').trim();
    const list = Array.isArray(rows) ? rows : [];
    if (!text || !list.length) return null;
    const lower = text.toLowerCase();
    for (let i = 0; i < list.length; i++) {
      if (cellText(rowValues(list[i])[0]).trim().toLowerCase() === lower) return { index: i, row: list[i] };
    }
    if (!/^\d+$/.test(text)) return null;
    const want = stripZeros(text);
    for (let i = 0; i < list.length; i++) {
      const first = cellText(rowValues(list[i])[0]).trim();
      if (/^\d+$/.test(first) && stripZeros(first) === want) return { index: i, row: list[i] };
    }
    return null;
  }

  // The first non-blank value of a column, trimmed and cut for a choice's label.
  function sample(rows, col) {
    for (const r of Array.isArray(rows) ? rows : []) {
      const v = cellText(rowValues(r)[col]).trim();
      if (v) return v.length > 18 ? v.slice(0, 17) + '…' : v;
    }
    return '';
  }

  // The column selector: { disabled, options: [{ value, label }], selected }.
  // texts: { auto, all, prefix } in the current language.
  function columnChoices(excel, mode, tagCols, texts) {
    const columns = excel && Array.isArray(excel.columns) ? excel.columns : [];
    const rows = excel && Array.isArray(excel.rows) ? excel.rows : [];
    const shown = detectColumns(columns, rows);
    if (!rows.length || !shown.length) {
      return { disabled: true, options: [{ value: 'auto', label: texts.auto }], selected: 'auto' };
    }
    const options = shown.map(c => {
      let label = texts.prefix + ' ' + letters(c);
      if (namedHeader(columns[c])) {
        label += ' — ' + cellText(columns[c]).trim();
      } else {
        const s = sample(rows, c);
        if (s) label += ' — (' + s + ')';
      }
      return { value: 'col:' + c, label };
    });
    options.push({ value: 'auto', label: texts.auto });
    if (shown.length > 1) options.push({ value: 'all', label: texts.all });
    const chosen = validCols(tagCols);
    let selected = 'auto';
    if (mode === 'all' && shown.length > 1) {
      selected = 'all';
    } else if (mode === 'cols' && chosen.length === 1) {
      if (options.some(o => o.value === 'col:' + chosen[0])) selected = 'col:' + chosen[0];
    } else if (mode === 'cols' && chosen.length > 1) {
      options.unshift({ value: 'custom', label: texts.prefix + ' ' + chosen.map(letters).join(' + ') });
      selected = 'custom';
    }
    return { disabled: false, options, selected };
  }

  // What choosing a selector value posts: { mode, cols }, or null for nothing.
  function choiceRequest(value) {
    const v = cellText(value);
    if (v === 'auto' || v === 'all') return { mode: v, cols: [] };
    const m = /^col:(\d+)$/.exec(v);
    if (!m) return null;
    const col = Number(m[1]);
    return Number.isSafeInteger(col) ? { mode: 'cols', cols: [col] } : null;
  }

  // A header click: the column alone, or with a modifier added to or taken from the picked
  // ones (the last picked column stays).
  function headerClickColumns(picked, col, withModifier) {
    if (!withModifier) return [col];
    const out = picked.slice();
    const at = out.indexOf(col);
    if (at < 0) out.push(col);
    else if (out.length > 1) out.splice(at, 1);
    return out;
  }

  // Whether two lists of rows hold the same labels and values, in the same order.
  function sameRows(a, b) {
    if (a === b) return true;
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      const x = a[i] || {};
      const y = b[i] || {};
      if (x.label !== y.label) return false;
      const xv = rowValues(x);
      const yv = rowValues(y);
      if (xv.length !== yv.length) return false;
      for (let c = 0; c < xv.length; c++) if (xv[c] !== yv[c]) return false;
    }
    return true;
  }

  // The rows the sheet draws, { start, end } with end excluded: those in sight at every scroll
  // offset from `top` to `to` (where a smooth scroll is heading), and `spare` more on each side.
  // Rows are `rowHeight` high; without a known height the first rows are drawn.
  function sheetWindow(count, rowHeight, top, viewHeight, to = top, spare = SPARE_ROWS) {
    const n = Number.isSafeInteger(count) && count > 0 ? count : 0;
    if (!n) return { start: 0, end: 0 };
    const extra = Math.max(0, Math.floor(Number(spare)) || 0);
    const h = Number(rowHeight);
    if (!(h > 0) || !Number.isFinite(h)) return { start: 0, end: Math.min(n, Math.max(1, 2 * extra)) };
    const a = Number.isFinite(Number(top)) ? Number(top) : 0;
    const b = Number.isFinite(Number(to)) ? Number(to) : a;
    const view = Number(viewHeight) > 0 && Number.isFinite(Number(viewHeight)) ? Number(viewHeight) : 0;
    // A view beyond the last row (an offset not yet clamped) shows the last rows.
    const inView = Math.max(1, Math.ceil(view / h));
    const first = Math.min(Math.floor(Math.max(0, Math.min(a, b)) / h), Math.max(0, n - inView));
    const last = Math.max(first + 1, Math.min(n, Math.ceil((Math.max(0, a, b) + view) / h)));
    return { start: Math.max(0, first - extra), end: Math.min(n, last + extra) };
  }

  // Whether the sheet glides from one scroll offset to another: only over a short way, as the
  // rows in between are drawn; a longer way is a jump.
  function glides(from, to, viewHeight) {
    const view = Number(viewHeight);
    if (!(view > 0)) return false;
    return Math.abs(Number(to) - Number(from)) <= 2 * view;
  }

  // The sheet's columns: the row number's, then each shown column in proportion to its longest
  // value (a bib's few characters against a name's first words), none under `least`.
  // The row number column's least width; each column's least, and its share of what is left by
  // its longest value, bounded. Every row counts: a long list's longest values may come last.
  const SHEET_COLUMNS = { rownum: 28, least: 36, fewest: 3, most: 24 };
  // What a column shows whole however narrow the sheet: a bib of up to five digits and the first
  // eight letters of a name, each with the ellipsis of a longer one; a header in two lines at
  // most (the window's three-column list at 1024 x 680 has no room for "Pettorale" on one).
  const SHEET_FLOOR = { digits: 5, letters: 8, headerLines: 2 };
  function columnWeights(rows, shown) {
    const list = Array.isArray(rows) ? rows : [];
    return shown.map(c => {
      let longest = 0;
      for (const r of list) {
        const values = r && r.values;
        const v = Array.isArray(values) ? values[c] : null;
        if (v !== null && v !== undefined) longest = Math.max(longest, String(v).length);
      }
      return Math.min(Math.max(longest, SHEET_COLUMNS.fewest), SHEET_COLUMNS.most);
    });
  }

  function shortened(text, keep) {
    const chars = [...text];
    return chars.length > keep + 1 ? chars.slice(0, keep).join('').trimEnd() + '…' : text;
  }

  // The text of a value a column must show: a number's first five digits, a name's first eight.
  function floorText(value) {
    const s = cellText(value).trim();
    return shortened(s, /^\d+$/.test(s) ? SHEET_FLOOR.digits : SHEET_FLOOR.letters);
  }

  // How many lines `text` takes in `width` (as `measure` gives a line's width): broken at its
  // spaces, and inside a word only where the word alone is wider than a line, as the sheet's
  // headers wrap.
  function textLines(text, width, measure) {
    let lines = 0;
    let line = '';
    for (const word of String(text).split(/\s+/).filter(Boolean)) {
      const joined = line ? line + ' ' + word : word;
      if (measure(joined) <= width) {
        line = joined;
        continue;
      }
      if (line) lines++;
      line = '';
      for (const ch of word) {
        if (line && measure(line + ch) > width) {
          lines++;
          line = '';
        }
        line += ch;
      }
    }
    return lines + (line ? 1 : 0);
  }

  // The least width of a header: its name in `lines` lines at most, but never more than a name's
  // first eight letters on one line (a longer one ends in an ellipsis); an unnamed column, its
  // letter.
  function headerFloor(columns, c, measure, lines = SHEET_FLOOR.headerLines) {
    const cols = Array.isArray(columns) ? columns : [];
    if (!namedHeader(cols[c])) return measure(letters(c));
    const name = cellText(cols[c]).trim();
    const whole = measure(name);
    if (lines <= 1) return whole;
    const most = Math.min(whole, measure(shortened(name, SHEET_FLOOR.letters)));
    let lo = 0;
    let hi = Math.ceil(most);
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (textLines(name, mid, measure) <= lines) hi = mid;
      else lo = mid + 1;
    }
    // A pixel to spare: the browser places glyphs at fractions of one.
    return Math.min(most, hi + 1);
  }

  // The least width of each shown column: the widest of its floor texts over the whole list as
  // `measure` (text -> pixels) gives them and its header's (`measureHead`, in `lines` lines), at
  // least `least`. Each different text is measured once.
  function columnFloors(columns, rows, shown, measure, measureHead, least = SHEET_COLUMNS.least,
                        lines = SHEET_FLOOR.headerLines) {
    const list = Array.isArray(rows) ? rows : [];
    return shown.map(c => {
      let w = Math.max(least, headerFloor(columns, c, measureHead, lines));
      const seen = new Set();
      for (const r of list) {
        const t = floorText(rowValues(r)[c]);
        if (seen.has(t)) continue;
        seen.add(t);
        w = Math.max(w, measure(t));
      }
      return w;
    });
  }

  // Each column's least width in `room` pixels: its header on one line (`roomy`) where the room
  // allows, the columns needing the fewest more pixels first, else its floor (`floors`, a header
  // in two lines). A sheet too narrow for its floors scrolls sideways anyway: every header whole.
  function columnLeasts(floors, roomy, room) {
    const sum = list => list.reduce((a, w) => a + w, 0);
    if (sum(floors) > room) return roomy.slice();
    const out = floors.slice();
    let left = room - sum(floors);
    const order = floors.map((_, i) => i).sort((a, b) => (roomy[a] - floors[a]) - (roomy[b] - floors[b]));
    for (const i of order) {
      const more = roomy[i] - floors[i];
      if (more > left) break;
      out[i] = roomy[i];
      left -= more;
    }
    return out;
  }

  // Pixel widths for columns of these weights in `room` pixels: each gets its least (`leasts`, one
  // a column, or one for all) and a share of the rest by its weight, so they fill the room
  // exactly; with too little room, each its least.
  function columnWidths(weights, room, leasts = SHEET_COLUMNS.least) {
    const floor = weights.map((_, i) => (Array.isArray(leasts) ? Number(leasts[i]) || 0 : leasts));
    const total = weights.reduce((a, w) => a + w, 0);
    const extra = Math.max(0, Number(room) - floor.reduce((a, w) => a + w, 0));
    if (!(extra > 0) || !(total > 0)) return floor;
    return weights.map((w, i) => floor[i] + extra * w / total);
  }

  return {
    isGenericHeader, namedHeader, detectColumns, pickedColumns, letters, findCodeMatch,
    columnChoices, choiceRequest, headerClickColumns, sameRows, sheetWindow, glides,
    SHEET_COLUMNS, SHEET_FLOOR, columnWeights, floorText, textLines, headerFloor, columnFloors,
    columnLeasts, columnWidths,
  };
})();

if (typeof module !== 'undefined') module.exports = KCompetitors;
