// A small stand-in for korvane's HTTP API: serves the assembled page and keeps a session in
// memory. Tests change the session, and make routes slow, fail, hold their replies (to send
// them in another order) or stop answering altogether.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

// The program's own manual, served as it is unless a test sets stub.manual.
const MANUAL = path.join(__dirname, '..', '..', 'app', 'web', 'manual.json');

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// A PNG of the given size whose pixels come from pixel(x, y) -> [r, g, b].
function pngOf(width, height, pixel) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x++) {
      const c = pixel(x, y);
      raw[row + 1 + x * 3] = c[0];
      raw[row + 2 + x * 3] = c[1];
      raw[row + 3 + x * 3] = c[2];
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A PNG with a diagonal gradient in a colour picked from the seed text.
function png(width, height, seed) {
  let h = 0;
  for (const ch of String(seed)) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  const base = [h & 0xff, (h >>> 8) & 0xff, (h >>> 16) & 0xff];
  return pngOf(width, height, (x, y) => {
    const f = (x / width + y / height) / 2;
    return base.map(b => Math.round(b * (0.35 + 0.65 * f)));
  });
}

function job(message) {
  return { running: false, total: 0, current: 0, percent: 0, status: 'idle', message, speed_fps: 0, errors: 0, updated_at: 0 };
}

function defaultSony() {
  return {
    connected: false, usb_connected: false, remote_running: false, remote_session_connected: false,
    remote_installed: false, remote_path: '', remote_save_dir: '', save_dir_synced: true,
    direct_enabled: true, direct_available: true, direct_running: true, direct_connected: false,
    direct_paused_for_remote: false, direct_save_dir: '', direct_store_mode: 'pc_and_card',
    direct_store_label: 'PC + Scheda SD', direct_downloaded_count: 0, direct_last_file: '', direct_error: '',
    downloading: false, pending_count: 0, batch_done: 0, batch_total: 0, current_file: '', download_percent: 0,
    camera_brand: '', camera_name: '', connection_type: '', state_code: 'offline',
    status_label: 'IN ATTESA FOTOCAMERA USB (SONY · CANON/NIKON WIP)',
    detail: 'Collega Sony via cavo USB-C (Canon / Nikon: Work in Progress).', folder_ready: true,
  };
}

function photo(name, extra = {}) {
  return {
    rel_path: name, name: name.slice(name.lastIndexOf('/') + 1), ext: (name.split('.').pop() || '').toUpperCase(),
    tag: '', has_2000: false, has_provino: false, size_mb: 24.5, mtime_ns: 0,
    favorite: false, rating: 0, color_label: '', rejected: false, ...extra,
  };
}

// A catalogue item as the scan lists it.
function catalogItem(rel, extra = {}) {
  const name = rel.slice(rel.lastIndexOf('/') + 1);
  const slash = rel.lastIndexOf('/');
  const digits = name.replace(/\.[^.]*$/, '').match(/(\d+)$/);
  return {
    rel_path: rel, file_name: name, photo_num: digits ? digits[1] : '',
    category: slash < 0 ? 'Generale' : rel.slice(0, slash).split('/').pop(), subfolder: slash < 0 ? '.' : rel.slice(0, slash),
    subject: '', size_bytes: 1000, mod_unix: 1700000000, favorite: false, rating: 0, color_label: '', rejected: false, ...extra,
  };
}

const DEFAULT_EXIF = {
  model: 'ILCE-9M3', lens: 'FE 70-200mm F2.8 GM OSS II', focal: '200mm', aperture: 'f/2.8', shutter: '1/2000s',
  iso: 'ISO 400', datetime: '2026:05:17 10:21:33', dimensions: '6000 x 4000', size_mb: 24.5, summary: '',
};

// An 8 × 6 JPEG.
const TINY_JPEG = 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAGAAgDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAH/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAABQb/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCAD0C//9k=';

function newStudio() {
  return {
    queue: [], folders: {}, pick: '', pickOutput: '', pickOutputError: '', pickLogo: '', previews: 0, previewError: '', exportError: '', cancels: 0,
    preset: { version: 1, targetPx: 600, resizeMode: 'long_edge', maxKb: 60, enhancement: 'low', vignette: 0,
      watermark: { enabled: true, text: '', showDiagonals: false, showDashes: true, opacityScale: 1, sizeScale: 1 },
      metadata: { preserveOriginal: true, author: 'Ostrana', copyright: '© Ostrana', tagDescription: '', tagTarget: '' } },
    progress: { running: false, total: 0, done: 0, statusText: '', summary: null },
  };
}

class Stub {
  constructor(pagePath) {
    this.pagePath = pagePath;
    this.version = 1;
    this.photos = [];
    this.exif = new Map();
    this.broken = new Set();
    this.newest = '';
    this.config = {
      cartella_remote: '/srv/gara/Master', cartella_2000: '', cartella_provini: '/srv/gara/Provini', excel_path: '',
      riga_excel_corrente: 0, excel_col_mode: 'auto', excel_tag_cols: [], tether_sort_by: 'name',
      ordine_discendente: true, live_autofollow: true, watermark_text: '', enhancement_preset: 'low',
      direct_tether_enabled: true, direct_store_mode: 'pc_and_card', tag_map_target: 'exif_desc',
      tag_map_second_tag: '', author_text: 'Ostrana', copyright_text: '© Ostrana', next_capture_pattern: '',
      next_capture_seq: 1, migrated_mac_direct_v119: true,
    };
    this.sony = defaultSony();
    this.jobProvini = job('Pronto per generazione provini');
    this.job2000 = job('Pronto per esportazione 2000px');
    this.update = { kind: 'none', current_version: '1.0.0' };
    // Competitor lists the stub can load, by path: { filename, columns, rows: [[values...]] }.
    this.lists = new Map();
    this.excelVersion = 1;
    this.excel = null;
    this.dialogReply = { ok: true, path: '', canceled: true };
    this.rules = new Map();
    this.requests = [];
    this.held = [];
    this.down = false;
    this.inFlight = new Map();
    this.maxInFlight = new Map();
    this.pngCache = new Map();
    this.wm = newStudio();
    this.images = new Map();     // rel -> PNG bytes served for it by every image route
    this.catalogs = new Map();   // folder -> catalogue items
    this.dialogPaths = [];       // paths the folder dialog answers with, in turn
    // Without a display no chooser opens; a typed path is taken when it is in `typedPaths`.
    this.noPicker = false;
    this.typedPaths = new Set();
    this.server = http.createServer((req, res) => this.handle(req, res));
  }

  start() {
    return new Promise(resolve => this.server.listen(0, '127.0.0.1', () => {
      this.port = this.server.address().port;
      this.url = `http://127.0.0.1:${this.port}/`;
      resolve(this);
    }));
  }

  stop() {
    for (const h of this.held) h.release();
    this.server.closeAllConnections();
    return new Promise(resolve => this.server.close(resolve));
  }

  // Session changes, each a new state version as the back end would make it.
  setPhotos(list) {
    this.photos = list.map(p => (typeof p === 'string' ? photo(p) : photo(p.rel_path, p)));
    this.bump();
  }

  addPhoto(name, extra = {}, { atEnd = false } = {}) {
    const p = photo(name, extra);
    if (atEnd) this.photos.push(p); else this.photos.unshift(p);
    this.newest = name;
    this.bump();
    return p;
  }

  bump() { this.version++; }

  // The loaded list; every new one (or none) is a new list version, as in the back end.
  get excel() { return this.list; }
  set excel(list) {
    this.list = list;
    this.excelVersion++;
  }

  // rule: { delay: ms, reply: object, applied: true, status, hold: true, once: true, late: true }; a late route
  // acts on the session only when its reply is sent, as a slow back end would.
  rule(path, rule) { this.rules.set(path, rule); }
  clearRule(path) { this.rules.delete(path); }

  releaseHeld() {
    const held = this.held.splice(0);
    for (const h of held) h.release();
    return held.length;
  }

  posts(path) {
    return this.requests.filter(r => r.path === path).map(r => r.body);
  }

  count(path) {
    return this.requests.filter(r => r.path === path).length;
  }

  kpi() {
    const tagged = this.photos.filter(p => p.tag).length;
    const proofs = this.photos.filter(p => p.has_provino).length;
    const pct = n => (this.photos.length ? Math.round((100 * n) / this.photos.length) : 0);
    return { totale_foto: this.photos.length, totale_taggate: tagged, percent_taggate: pct(tagged),
      totale_2000: 0, percent_2000: 0, totale_provini: proofs, percent_provini: pct(proofs) };
  }

  heartbeat() {
    return { ok: true, app_version: '1.0.0', platform: 'linux', state_version: this.version,
      sony_online: this.sony.connected, sony_status: { ...this.sony }, newest_file: this.newest, kpi: this.kpi(),
      job_2000: { ...this.job2000 }, job_provini: { ...this.jobProvini }, update: { ...this.update } };
  }

  // Asked with the list version the page holds, the list is left out.
  fullState(q = new URLSearchParams()) {
    const unchanged = q.get('excel_version') === String(this.excelVersion);
    const list = unchanged ? { excel_unchanged: true } : { excel: this.excelState() };
    const tagCounts = {};
    for (const p of this.photos) if (p.tag) tagCounts[p.tag] = (tagCounts[p.tag] || 0) + 1;
    return { ok: true, platform: 'linux', version: '1.0.0', app_version: '1.0.0', state_version: this.version,
      sony_online: this.sony.connected, sony_status: { ...this.sony }, rawpy_available: true,
      raw_engine_label: '', talvex_lut_ready: true, enhancement_presets: [], newest_file: this.newest,
      config: { ...this.config }, kpi: { ...this.kpi(), totale_mb: 0 },
      photos: this.photos.map((p, i) => ({ ...p, index: i })),
      ...list, excel_version: this.excelVersion, tag_counts: tagCounts,
      job_2000: { ...this.job2000 }, job_provini: { ...this.jobProvini }, wm_batch: job(''), update: { ...this.update } };
  }

  find(rel) { return this.photos.find(p => p.rel_path === rel); }

  // The label of a list row by the configured columns, as the back end makes it.
  rowLabel(values) {
    const { excel_col_mode: mode, excel_tag_cols: cols } = this.config;
    const take = idx => idx.map(i => String(values[i] ?? '').trim()).filter(Boolean);
    const all = values.map((v, i) => i);
    let parts;
    if (mode === 'all') parts = take(all);
    else if (mode === 'cols' && cols.length) parts = take(cols);
    else {
      parts = take(all.filter(i => i < 3));
      if (!parts.length) parts = take(all);
    }
    return parts.join(' ');
  }

  excelState() {
    if (!this.excel) return { filename: '', columns: null, rows: null, error: '' };
    return { filename: this.excel.filename, columns: this.excel.columns, error: '',
      rows: this.excel.rows.map(values => ({ values, label: this.rowLabel(values) })) };
  }

  activeLabel() {
    const rows = this.excel ? this.excel.rows : [];
    if (!rows.length) return null;
    const i = Math.max(0, Math.min(rows.length - 1, this.config.riga_excel_corrente));
    return { index: i, label: this.rowLabel(rows[i]) };
  }

  tag(body) {
    const files = Array.isArray(body.files) ? body.files : [];
    if (!files.length) return { ok: false, error: 'Nessuna foto selezionata.' };
    const manual = typeof body.tag_text === 'string' ? body.tag_text.trim() : '';
    const active = this.activeLabel();
    let tag = '';
    let fromList = false;
    if (body.clear !== true) {
      if (manual) tag = manual;
      else if (active) { tag = active.label; fromList = true; }
      else return { ok: false, error: 'Nessun tag: scrivi un tag o carica una lista.' };
    }
    for (const f of files) { const p = this.find(f); if (p) p.tag = tag; }
    const rows = this.excel ? this.excel.rows.length : 0;
    if (fromList && body.advance_excel !== false && rows) {
      this.config.riga_excel_corrente = Math.min(active.index + 1, rows - 1);
    }
    this.bump();
    return { ok: true, tag, tagged: files.length, riga_excel_corrente: this.config.riga_excel_corrente };
  }

  // A folder the catalogue can scan; items are names or [name, extra] pairs.
  setCatalog(folder, items) {
    this.catalogs.set(folder, items.map(i => (typeof i === 'string' ? catalogItem(i) : catalogItem(i.rel_path, i))));
  }

  catalogFind(folder, rel) { return (this.catalogs.get(folder) || []).find(i => i.rel_path === rel); }

  scanResult(folder) {
    const items = this.catalogs.get(folder).map(i => ({ ...i }));
    const categories = [...new Set(items.map(i => i.category).filter(Boolean))].sort();
    return { folder, selezionate_dir: folder + '/Selezionate', items, categories, subjects: [],
      favorites: null, total: items.length, cache_hits: 0, duration_ms: 1 };
  }

  route(path, q, body) {
    const rel = q.get('rel') || q.get('file') || '';
    switch (path) {
      case '/api/state': return this.fullState(q);
      case '/api/heartbeat': return this.heartbeat();
      case '/api/photo/thumb':
      case '/api/photo/enhance-preview': {
        if (!this.find(rel) || this.broken.has(rel)) return { status: 404, text: '404 page not found' };
        if (this.images.has(rel)) return { status: 200, type: 'image/png', bytes: this.images.get(rel) };
        const big = path.endsWith('preview');
        const key = rel + (big ? ':p' : ':t');
        if (!this.pngCache.has(key)) this.pngCache.set(key, png(big ? 900 : 160, big ? 600 : 110, rel));
        return { status: 200, type: 'image/png', bytes: this.pngCache.get(key) };
      }
      case '/api/photo/exif': {
        const p = this.find(rel);
        if (!p) return { status: 404, json: { ok: false, error: 'File non trovato.' } };
        return { ok: true, rel_path: rel, exif: this.exif.get(rel) || DEFAULT_EXIF, tag: p.tag };
      }
      case '/api/viewer/mark': {
        const files = Array.isArray(body.files) && body.files.length ? body.files : [body.rel_path];
        for (const f of files) {
          const p = this.catalogFind(body.folder, f) || this.find(f);
          if (!p) continue;
          for (const k of ['favorite', 'rating', 'color_label', 'rejected']) if (k in body) p[k] = body[k];
        }
        this.bump();
        return files.length > 1 ? { ok: true, updated: files.length } : { ok: true, mark: {} };
      }
      case '/api/photos/delete': {
        const gone = new Set(body.files || []);
        this.photos = this.photos.filter(p => !gone.has(p.rel_path));
        this.bump();
        return { ok: true, deleted: gone.size };
      }
      case '/api/export/provini':
      case '/api/export/jpeg2000': {
        const j = path.endsWith('provini') ? this.jobProvini : this.job2000;
        Object.assign(j, { running: true, total: this.photos.length, current: 0, percent: 0, status: 'running',
          message: 'Avvio export...' });
        return { ok: true, total: this.photos.length };
      }
      case '/api/set-options':
        for (const k of ['live_autofollow', 'ordine_discendente', 'direct_tether_enabled']) {
          if (typeof body[k] === 'boolean') this.config[k] = body[k];
        }
        for (const k of ['enhancement_preset', 'direct_store_mode', 'author_text', 'copyright_text']) {
          if (typeof body[k] === 'string') this.config[k] = body[k];
        }
        this.bump();
        return { ok: true, config: this.config };
      case '/api/settings/reset':
        Object.assign(this.config, { live_autofollow: true, ordine_discendente: true, direct_tether_enabled: true,
          direct_store_mode: 'pc_and_card', enhancement_preset: 'low', author_text: '', copyright_text: '' });
        this.bump();
        return { ok: true, config: { ...this.config } };
      case '/api/manual':
        return this.manual !== undefined ? this.manual : JSON.parse(fs.readFileSync(MANUAL, 'utf8'));
      case '/api/update/check':
        return { ok: true, update: { ...this.update } };
      case '/api/update/open':
        return { ok: true };
      case '/api/session/create': {
        const name = body.name || 'Sessione_2026-05-17';
        Object.assign(this.config, { cartella_remote: `${body.parent_dir}/${name}/Master`,
          cartella_provini: `${body.parent_dir}/${name}/Provini` });
        // As the back end: the new session counts its own shots and exports.
        Object.assign(this.sony, { direct_downloaded_count: 0, direct_last_file: '' });
        if (!this.jobProvini.running) this.jobProvini = job('Pronto per generazione provini');
        if (!this.job2000.running) this.job2000 = job('Pronto per esportazione 2000px');
        this.bump();
        return { ok: true, session_dir: `${body.parent_dir}/${name}` };
      }
      case '/api/set-sort':
        if (typeof body.tether_sort_by === 'string') this.config.tether_sort_by = body.tether_sort_by;
        if (typeof body.ordine_discendente === 'boolean') this.config.ordine_discendente = body.ordine_discendente;
        this.bump();
        return { ok: true };
      case '/api/session/naming':
        this.config.next_capture_pattern = body.pattern || '';
        this.bump();
        return { ok: true, pattern: this.config.next_capture_pattern, seq: 1 };
      case '/api/tagmap/apply':
        Object.assign(this.config, { tag_map_target: body.target, author_text: body.author, copyright_text: body.copyright });
        this.bump();
        return { ok: true };
      case '/api/sony-direct/config':
        if (typeof body.enabled === 'boolean') this.config.direct_tether_enabled = body.enabled;
        if (typeof body.store_mode === 'string') this.config.direct_store_mode = body.store_mode === 'pc_only' ? 'pc_only' : 'pc_and_card';
        this.bump();
        return { ok: true, message: '' };
      case '/api/set-folders':
        for (const k of ['cartella_remote', 'cartella_2000', 'cartella_provini']) if (typeof body[k] === 'string') this.config[k] = body[k];
        this.bump();
        return { ok: true, remote_changed: true, sony_sync_message: '' };
      case '/api/excel/load': {
        const list = this.lists.get(body.path);
        if (list) {
          this.excel = { filename: list.filename, columns: list.columns, rows: list.rows };
          Object.assign(this.config, { excel_path: body.path, riga_excel_corrente: 0 });
        }
        this.bump();
        return { ok: true };
      }
      case '/api/excel/clear':
        this.excel = null;
        Object.assign(this.config, { excel_path: '', riga_excel_corrente: 0 });
        this.bump();
        return { ok: true };
      case '/api/excel/select': {
        const rows = this.excel ? this.excel.rows.length : 0;
        this.config.riga_excel_corrente = rows ? Math.max(0, Math.min(rows - 1, Number(body.index) || 0)) : 0;
        this.bump();
        return { ok: true, riga_excel_corrente: this.config.riga_excel_corrente };
      }
      case '/api/excel/columns': {
        const mode = ['all', 'cols'].includes(body.mode) ? body.mode : 'auto';
        const cols = mode === 'cols' && Array.isArray(body.cols) ? body.cols : [];
        Object.assign(this.config, { excel_col_mode: mode, excel_tag_cols: cols });
        this.excelVersion++; // the labels change
        this.bump();
        return { ok: true, excel_col_mode: mode, excel_tag_cols: cols };
      }
      case '/api/tag':
        return this.tag(body);
      case '/api/dialog': {
        const typed = this.typedPick(body);
        if (typed) return typed.ok ? { ok: true, path: typed.path, canceled: false, ...(typed.fresh ? { new: true } : {}) } : typed;
        const picked = this.dialogPaths.shift();
        return picked ? { ok: true, path: picked } : this.dialogReply;
      }
      case '/api/viewer/scan': {
        const folder = body.folder || this.config.cartella_remote;
        if (!this.catalogs.has(folder)) return { status: 400, json: { ok: false, error: 'cartella non valida' } };
        return { ok: true, result: this.scanResult(folder) };
      }
      case '/api/viewer/file': {
        const item = this.catalogFind(q.get('folder'), q.get('rel'));
        if (!item || this.broken.has(item.rel_path)) return { status: 404, text: '404 page not found' };
        if (this.images.has(item.rel_path)) return { status: 200, type: 'image/png', bytes: this.images.get(item.rel_path) };
        const thumb = q.get('thumb') === '1';
        const key = 'cat:' + item.rel_path + (thumb ? ':t' : ':f');
        if (!this.pngCache.has(key)) this.pngCache.set(key, png(thumb ? 64 : 600, thumb ? 64 : 400, item.rel_path));
        return { status: 200, type: 'image/png', bytes: this.pngCache.get(key) };
      }
      case '/api/viewer/delete': {
        const gone = new Set(body.files || []);
        const items = this.catalogs.get(body.folder);
        if (!items) return { ok: false, error: 'cartella non valida' };
        this.catalogs.set(body.folder, items.filter(i => !gone.has(i.rel_path)));
        return { ok: true, deleted: gone.size };
      }
      case '/api/viewer/export-selected': {
        const items = this.catalogs.get(body.folder);
        if (!items) return { status: 400, json: { ok: false, error: 'cartella non valida' } };
        const files = (body.files || []).filter(f => items.some(i => i.rel_path === f));
        const move = body.mode === 'move';
        if (move) this.catalogs.set(body.folder, items.filter(i => !files.includes(i.rel_path)));
        return { ok: true, copied: files.length, transferred: files.length, moved: move, files, dest_dir: body.dest_dir };
      }
      case '/api/rescan':
        this.bump();
        return { ok: true };
      default:
        return path.startsWith('/api/wm/') ? this.wmRoute(path, body) : null;
    }
  }

  // A chooser's answer where none can open: null while choosers open and nothing was typed.
  typedPick(body) {
    if (typeof body.path === 'string') {
      if (this.typedPaths.has(body.path)) return { ok: true, path: body.path };
      // A folder not made yet, inside one that is there, where the page allows it.
      const parent = body.path.slice(0, body.path.lastIndexOf('/'));
      if (body.new_folder === true && this.typedPaths.has(parent)) return { ok: true, path: body.path, fresh: true };
      return { ok: false, error: 'Percorso non trovato: ' + body.path };
    }
    return this.noPicker ? { ok: false, no_picker: true, error: 'Nessuna finestra di scelta può aprirsi' } : null;
  }

  // The studio: folders hold queue items; picks answer what the test put in wm.pick.
  wmRoute(path, body) {
    const wm = this.wm;
    const typed = path.startsWith('/api/wm/pick-') ? this.typedPick(body) : null;
    if (typed && !typed.ok) return typed;
    const add = (paths, replace) => {
      if (replace) wm.queue = [];
      for (const p of paths) wm.queue.push(...(wm.folders[p] || [{ srcPath: p, relPath: p.slice(p.lastIndexOf('/') + 1) }]));
      return { ok: true, items: wm.queue.length ? [...wm.queue] : null };
    };
    switch (path) {
      case '/api/wm/preset':
        return { ok: true, preset: JSON.parse(JSON.stringify(wm.preset)) };
      case '/api/wm/state':
        return { ok: true, items: wm.queue.length ? [...wm.queue] : null, running: wm.progress.running === true };
      case '/api/wm/preview': {
        wm.previews++;
        if (wm.previewError) return { ok: false, error: wm.previewError };
        const item = wm.queue[body.index];
        const name = item ? item.relPath.slice(item.relPath.lastIndexOf('/') + 1) : 'Anteprima Demo';
        const width = body.job && Number.isFinite(body.job.targetPx) ? body.job.targetPx : 600;
        return { ok: true, withinLimit: true, name, fileName: name, tag: '', width, height: 400, bytes: 51302,
          sizeKb: '50.1', quality: 82, maxKb: 60, enhance: 'LOW', dataUrl: TINY_JPEG };
      }
      case '/api/wm/add-paths':
        return add(Array.isArray(body.paths) ? body.paths : [], body.replace === true);
      case '/api/wm/pick-folder':
      case '/api/wm/pick-files':
        if (typed) return add([typed.path], false);
        if (!wm.pick) return { ok: true, canceled: true };
        return add([wm.pick], false);
      case '/api/wm/pick-output':
        if (wm.pickOutputError) return { ok: false, error: wm.pickOutputError };
        return { ok: true, dir: typed ? typed.path : wm.pickOutput };
      case '/api/wm/pick-logo':
        return { ok: true, path: typed ? typed.path : wm.pickLogo };
      case '/api/wm/clear':
        wm.queue = [];
        return { ok: true, items: [] };
      case '/api/wm/rescan':
        return { ok: true, items: wm.queue.length ? [...wm.queue] : null };
      case '/api/wm/export':
        if (wm.exportError) return { ok: false, error: wm.exportError };
        Object.assign(wm.progress, { running: true, total: wm.queue.length, done: 0, statusText: 'Avvio...', summary: null });
        return { ok: true };
      case '/api/wm/progress':
        return { ok: true, lastOutputDirs: null, ...wm.progress };
      case '/api/wm/cancel':
        wm.cancels++;
        return { ok: true };
      case '/api/wm/open-output':
        return { ok: false, dir: '' };
      default:
        return null;
    }
  }

  handle(req, res) {
    if (this.down) {
      req.socket.destroy();
      return;
    }
    const u = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    req.on('data', c => chunks.push(c));
    req.on('end', () => {
      let body = {};
      try { body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {}; } catch (e) { body = {}; }
      const path = u.pathname;
      this.requests.push({ path, body, query: Object.fromEntries(u.searchParams), at: Date.now() });
      const n = (this.inFlight.get(path) || 0) + 1;
      this.inFlight.set(path, n);
      this.maxInFlight.set(path, Math.max(n, this.maxInFlight.get(path) || 0));
      const rule = this.rules.get(path) || {};
      if (rule.once) this.rules.delete(path);
      let out;
      const answer = () => {
        if (path === '/' || path === '/index.html' || path === '/tethering' || path === '/tethering/') {
          out = { status: 200, type: 'text/html; charset=utf-8', bytes: fs.readFileSync(this.pagePath) };
        } else if (path === '/logo.png') {
          out = { status: 200, type: 'image/png', bytes: png(64, 64, 'logo') };
        } else if (rule.reply) {
          // applied: the change is made, then answered as the rule says (a save that failed).
          if (rule.applied) this.route(path, u.searchParams, body);
          out = { status: rule.status || 200, json: rule.reply };
        } else {
          const r = this.route(path, u.searchParams, body);
          if (r === null) out = { status: 404, text: '404 page not found' };
          else if (r.status) out = r;
          else out = { status: 200, json: r };
        }
      };
      if (!rule.late) answer();
      const send = () => {
        if (rule.late) answer();
        this.inFlight.set(path, this.inFlight.get(path) - 1);
        if (this.down || res.destroyed) { req.socket.destroy(); return; }
        if (out.json) {
          const data = Buffer.from(JSON.stringify(out.json));
          res.writeHead(out.status || 200, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store', 'Content-Length': data.length });
          res.end(data);
        } else if (out.bytes) {
          res.writeHead(out.status, { 'Content-Type': out.type, 'Cache-Control': out.type.startsWith('image') ? 'private, max-age=120' : 'no-store', 'Content-Length': out.bytes.length });
          res.end(out.bytes);
        } else {
          res.writeHead(out.status, { 'Content-Type': 'text/plain; charset=utf-8' });
          res.end(out.text || '');
        }
      };
      if (rule.hold) {
        this.held.push({ path, release: send });
      } else if (rule.delay) {
        setTimeout(send, rule.delay);
      } else {
        send();
      }
    });
  }
}

module.exports = { Stub, photo, png, pngOf, catalogItem, DEFAULT_EXIF, TINY_JPEG };
