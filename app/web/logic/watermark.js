// The Watermark view without the DOM: the job record built from the controls, the controls
// taken from a stored preset, and the texts made from the studio's replies.
const KWatermark = (() => {
  const QUEUE_SHOWN = 200;
  const JPEG_DATA_URL = /^data:image\/jpeg;base64,[A-Za-z0-9+/]*={0,2}$/;

  // A field's whole number; the default when it is empty, not a number or 0.
  function wholeNumber(value, dflt) {
    const n = Math.trunc(Number(String(value == null ? '' : value).trim() || NaN));
    return Number.isFinite(n) && n !== 0 ? n : dflt;
  }

  function scaleValue(value) {
    const n = Number(value);
    return Number.isFinite(n) && n !== 0 ? n : 1.0;
  }

  const EDGES = ['long_edge', 'width', 'height'];

  // c: the controls' values (texts of the fields, booleans of the boxes, logoPath, customOut);
  // config: the held configuration, null before any state arrived.
  function buildWmJobConfig(c, config, regenerate) {
    const cfg = config || null;
    return {
      targetPx: wholeNumber(c.size, 600),
      resizeMode: EDGES.includes(c.edge) ? c.edge : 'long_edge',
      maxKb: wholeNumber(c.maxKb, 60),
      enhancement: c.enhance ? 'low' : 'off',
      vignette: 0,
      watermark: {
        enabled: !!c.enabled,
        text: String(c.text || '').trim(),
        showDiagonals: false,
        showDashes: !!c.dashes,
        opacityScale: scaleValue(c.opacity),
        sizeScale: scaleValue(c.scale),
        logoPngPath: c.logoPath || '',
      },
      metadata: {
        preserveOriginal: true,
        author: cfg ? String(cfg.author_text || '') : 'Ostrana',
        copyright: cfg ? String(cfg.copyright_text || '') : '© Ostrana',
        tagTarget: (cfg && cfg.tag_map_target) || 'exif_desc',
      },
      outputDir: c.customOut || '',
      subfolderMode: !!c.destSub,
      subfolderName: 'Provini',
      preserveTree: !!c.preserveTree,
      filenameSuffix: String(c.suffix || '').trim(),
      onlyTagged: !!c.onlyTagged,
      overwrite: !!regenerate,
    };
  }

  // The byte-limit hint: "KB (≤ 60,000 B)" with the locale's grouping.
  function maxKbHint(value, locale) {
    const limit = Math.max(15, wholeNumber(value, 60));
    return 'KB (≤ ' + (limit * 1000).toLocaleString(locale) + ' B)';
  }

  function percentLabel(value) {
    return Math.round(Number(value) * 100) + '%';
  }

  // The controls a stored preset sets; members it lacks take their defaults, except the logo,
  // which an empty stored path leaves as it is.
  function presetControls(preset) {
    const p = preset && typeof preset === 'object' ? preset : {};
    const out = {
      size: String(p.targetPx || 600),
      edge: EDGES.includes(p.resizeMode) ? p.resizeMode : 'long_edge',
      maxKb: String(p.maxKb || 60),
      enhance: p.enhancement !== 'off',
    };
    const wm = p.watermark;
    if (wm && typeof wm === 'object') {
      out.enabled = wm.enabled !== false;
      out.dashes = wm.showDashes !== false;
      out.text = typeof wm.text === 'string' ? wm.text : '';
      out.opacity = Number.isFinite(Number(wm.opacityScale)) && wm.opacityScale != null ? Number(wm.opacityScale) : 1.0;
      out.scale = Number.isFinite(Number(wm.sizeScale)) && wm.sizeScale != null ? Number(wm.sizeScale) : 1.0;
      if (typeof wm.logoPngPath === 'string' && wm.logoPngPath) out.logoPath = wm.logoPngPath;
    }
    return out;
  }

  function baseName(path) {
    const s = String(path || '');
    return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
  }

  // What the preview frame shows for a reply: an image with its title and figures, or a
  // message. Only a JPEG data URL is taken as the image.
  function previewView(reply) {
    const r = reply && typeof reply === 'object' ? reply : {};
    const url = typeof r.dataUrl === 'string' ? r.dataUrl : '';
    if (r.ok !== true || !url || !JPEG_DATA_URL.test(url)) {
      return { image: false, error: typeof r.error === 'string' ? r.error : '' };
    }
    const bytes = Number(r.bytes) || 0;
    const size = bytes ? (bytes / 1024).toFixed(1) : (r.sizeKb ? String(r.sizeKb) : '--');
    const title = (typeof r.name === 'string' && r.name) || (typeof r.fileName === 'string' && r.fileName) || '';
    const figures = String(r.width ?? '') + '×' + String(r.height ?? '') + 'px · ' + size + ' KB · Q' + String(r.quality ?? '');
    return { image: true, dataUrl: url, title, figures };
  }

  // A progress reply: skipped without `ok`; else the status, the bar and whether it ended.
  function progressView(reply) {
    const r = reply && typeof reply === 'object' ? reply : {};
    if (r.ok !== true) return { skip: true };
    const total = Number(r.total) || 0;
    const done = Number(r.done) || 0;
    const status = typeof r.statusText === 'string' && r.statusText ? r.statusText : '--';
    const view = { skip: false, status, pct: total > 0 ? Math.round((done / total) * 100) : 0, ended: r.running !== true };
    if (view.ended && r.summary && typeof r.summary === 'object') {
      view.toast = r.statusText ? String(r.statusText) : String(r.summary.succeeded ?? 0);
    }
    return view;
  }

  // A queue reply's items: a list, or null for "sources without photos"; anything else is not a
  // queue.
  function queueItems(reply) {
    if (!reply || !('items' in reply)) return undefined;
    if (reply.items === null) return [];
    if (!Array.isArray(reply.items)) return undefined;
    return reply.items.filter(i => i && typeof i === 'object');
  }

  function queueLabel(item) {
    return { text: String(item.relPath || item.srcPath || ''), tag: item.tag ? String(item.tag) : '' };
  }

  // On entering the view: fill from the session, rescan, or leave the queue. An empty queue of
  // the page may be one it has not loaded yet: the studio's own queue is asked for first
  // ('ask', then again with `studioQueueLength`), and one that holds photos is taken ('adopt'),
  // never replaced.
  function entryPlan(s) {
    if (s.batchFollowed) return 'none';
    const versionMoved = s.stateVersion !== s.syncedVersion;
    if (!s.queueLength) {
      if (!Number.isInteger(s.studioQueueLength)) return 'ask';
      return s.studioQueueLength > 0 ? 'adopt' : 'fill';
    }
    if (s.followsSession && (versionMoved || s.masterFolder !== s.syncedFolder)) return 'fill';
    if (s.queueLength && versionMoved) return 'rescan';
    return 'none';
  }

  // What the program's lettering draws once the text is in capitals: A-Z with the accents of the
  // Latin alphabets (grave, acute, circumflex, tilde, macron, breve, dot, diaeresis, ring, double
  // acute, caron, comma below, cedilla, ogonek) and the stroked capitals, the figures and the punctuation
  // below. Anything else is drawn as something else: a box, or a letter without its mark.
  const LETTERING_MARKS = " -._,:'\u2018\u2019\u00B7/()&#";
  const STROKED_CAPITALS = '\u00D0\u00D8\u0110\u0126\u0141\u0166';
  const DRAWN_ACCENTS = /^[\u0300-\u0304\u0306-\u0308\u030A-\u030C\u0326-\u0328]*$/;

  function drawable(ch) {
    const up = ch.toUpperCase();
    const u = [...up].length === 1 ? up : ch;
    if (/^[A-Z0-9]$/.test(u) || LETTERING_MARKS.includes(u) || STROKED_CAPITALS.includes(u)) return true;
    const parts = u.normalize('NFD');
    return parts !== u && /^[A-Z]$/.test(parts[0]) && DRAWN_ACCENTS.test(parts.slice(1));
  }

  // The distinct characters of a watermark text that the lettering cannot draw, in order.
  function undrawable(text) {
    const out = [];
    for (const ch of String(text == null ? '' : text).trim()) {
      if (!drawable(ch) && !out.includes(ch)) out.push(ch);
    }
    return out;
  }

  return { QUEUE_SHOWN, wholeNumber, buildWmJobConfig, maxKbHint, percentLabel, presetControls, baseName,
    previewView, progressView, queueItems, queueLabel, entryPlan, undrawable };
})();

if (typeof module !== 'undefined') module.exports = KWatermark;
