// Inspection aids over the stage: histogram with clipping shares, the exposure warning, the
// focus mask, composition guides and the loupe. All are computed in the page from the preview
// the stage shows (the unenhanced one while the warning or the mask is on).
const Inspect = {
  raw: null,          // the unenhanced analysis image
  rawURL: '',
  alignPending: false,
  work: {},           // per analysis width: its canvas and pixels, reused between runs
  mask: {},           // the focus mask's buffers and pixels, reused while the size stays
  frameCopy: null,    // resolves to whether a VideoFrame copies canvas pixels as they are
  histJob: { running: null, again: false },
  maskJob: { running: null, again: false },
};

function stageImageReady() {
  const img = $('stageImg');
  return !!img && !img.classList.contains('hidden') && img.complete && img.naturalWidth > 0;
}

// Places an overlay exactly over the displayed image. Returns false (layer hidden) when it
// cannot; a layout not settled yet gets one recomputation on the next frame.
function alignStageCanvas(layer) {
  if (!stageImageReady()) {
    show(layer, false);
    return false;
  }
  const img = $('stageImg');
  const frame = $('stage');
  const ir = img.getBoundingClientRect();
  const fr = frame.getBoundingClientRect();
  if (ir.width < 10 || ir.height < 10) {
    show(layer, false);
    if (Page.view === 'tether' && !Inspect.alignPending) {
      Inspect.alignPending = true;
      requestAnimationFrame(() => { Inspect.alignPending = false; recomputeStageOverlays(); });
    }
    return false;
  }
  layer.style.left = (ir.left - fr.left - frame.clientLeft) + 'px';
  layer.style.top = (ir.top - fr.top - frame.clientTop) + 'px';
  layer.style.width = ir.width + 'px';
  layer.style.height = ir.height + 'px';
  return true;
}

// The image the histogram, the warning and the mask judge.
function getRawStageImage() {
  const img = $('stageImg');
  const p = focusedPhoto();
  if ((!Tether.tools.blinkies && !Tether.tools.peaking) || stagePreset() === 'off' || !p) return img;
  const url = previewURL(p.rel_path, 'off');
  if (Inspect.rawURL === url) {
    if (Inspect.raw && Inspect.raw.complete && Inspect.raw.naturalWidth > 0) return Inspect.raw;
    return img;
  }
  Inspect.rawURL = url;
  const raw = new Image();
  Inspect.raw = raw;
  raw.decoding = 'async';
  raw.addEventListener('load', () => {
    if (Inspect.rawURL !== url || Inspect.raw !== raw) return;
    if (Tether.tools.blinkies) computeHistogramAndBlinkies();
    if (Tether.tools.peaking) renderFocusPeaking();
  });
  raw.src = url;
  return img;
}

const FRAME_COPY = { format: 'RGBA', colorSpace: 'srgb' };

// Whether copying a canvas through a VideoFrame gives what getImageData gives, checked once on
// known colours (an engine that ignored the wanted format would hand over BGRA).
function frameCopyWorks() {
  if (!Inspect.frameCopy) {
    Inspect.frameCopy = (async () => {
      if (typeof VideoFrame !== 'function') return false;
      const c = document.createElement('canvas');
      c.width = 2;
      c.height = 1;
      const ctx = c.getContext('2d', { willReadFrequently: true });
      ctx.fillStyle = 'rgb(250,20,90)';
      ctx.fillRect(0, 0, 1, 1);
      ctx.fillStyle = 'rgb(3,160,240)';
      ctx.fillRect(1, 0, 1, 1);
      const got = new Uint8ClampedArray(8);
      const frame = new VideoFrame(c, { timestamp: 0 });
      try {
        await frame.copyTo(got, FRAME_COPY);
      } finally {
        frame.close();
      }
      return got.join() === '250,20,90,255,3,160,240,255';
    })().catch(() => false);
  }
  return Inspect.frameCopy;
}

// The source's pixels at a reduced width, or null when they cannot be read. Each width keeps
// its canvas and, where the engine can copy a frame into it, its pixel buffer: a fresh
// multi-megabyte getImageData on every analysis costs more than the analysis itself.
async function readPixels(src, maxW) {
  const fast = await frameCopyWorks();
  const size = KInspect.reducedSize(src.naturalWidth, src.naturalHeight, maxW);
  let slot = Inspect.work[maxW];
  if (!slot) {
    slot = { canvas: document.createElement('canvas'), image: null };
    Inspect.work[maxW] = slot;
  }
  const c = slot.canvas;
  sizeCanvas(c, size.w, size.h);
  try {
    const ctx = c.getContext('2d', { willReadFrequently: true });
    ctx.clearRect(0, 0, size.w, size.h);
    ctx.drawImage(src, 0, 0, size.w, size.h);
    if (fast) {
      const pixels = await copyFrame(slot, size).catch(() => {
        Inspect.frameCopy = Promise.resolve(false);
        return null;
      });
      if (pixels && KInspect.opaqueOrClear(pixels.data)) return pixels;
    }
    return ctx.getImageData(0, 0, size.w, size.h);
  } catch (e) {
    return null;
  }
}

// The slot's canvas copied into the slot's own ImageData.
async function copyFrame(slot, size) {
  if (!slot.image || slot.image.width !== size.w || slot.image.height !== size.h) slot.image = new ImageData(size.w, size.h);
  const frame = new VideoFrame(slot.canvas, { timestamp: 0 });
  try {
    await frame.copyTo(slot.image.data, FRAME_COPY);
  } finally {
    frame.close();
  }
  return slot.image;
}

// After a read: the stage still shows the image that was read, and no newer run is waiting.
function stillCurrent(job, img, url) {
  return !job.again && stageImageReady() && (img.currentSrc || img.src) === url;
}

// Setting a canvas's size drops its pixels and storage even when the size is unchanged.
function sizeCanvas(canvas, w, h) {
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
}

// Both analyses read the pixels asynchronously; a layer that is turned off or has no image
// is hidden at once.
function computeHistogramAndBlinkies() {
  if (!Tether.tools.blinkies || !stageImageReady()) show($('warnLayer'), false);
  return KInspect.coalesced(Inspect.histJob, histogramOnce);
}

async function histogramOnce(job) {
  const layer = $('warnLayer');
  if (!stageImageReady()) {
    show(layer, false);
    return;
  }
  const src = getRawStageImage();
  const url = src.currentSrc || src.src;
  const pixels = await readPixels(src, 640);
  if (!stillCurrent(job, src, url)) {
    if (!stageImageReady()) show(layer, false);
    return;
  }
  if (!pixels) {
    show(layer, false);
    return;
  }
  const h = KInspect.histogram(pixels.data);
  drawHistogram(h);
  setText($('histText'), KInspect.clipText(h.hi, h.lo, h.total));
  if (Tether.tools.blinkies && alignStageCanvas(layer)) {
    sizeCanvas(layer, pixels.width, pixels.height);
    layer.getContext('2d').putImageData(pixels, 0, 0);
    show(layer, true);
  } else {
    show(layer, false);
  }
}

const HIST_COLORS = ['rgba(239,68,68,0.65)', 'rgba(16,185,129,0.65)', 'rgba(59,130,246,0.65)'];

function drawHistogram(h) {
  const canvas = $('histCanvas');
  const ctx = canvas.getContext('2d');
  const W = canvas.width;
  const H = canvas.height;
  ctx.clearRect(0, 0, W, H);
  ctx.save();
  ctx.globalCompositeOperation = 'screen';
  const scale = KInspect.histogramScale(h);
  [h.r, h.g, h.b].forEach((bins, k) => {
    ctx.beginPath();
    ctx.moveTo(0, H);
    for (const [x, y] of KInspect.histogramPath(bins, scale, W, H)) ctx.lineTo(x, y);
    ctx.lineTo(W, H);
    ctx.closePath();
    ctx.fillStyle = HIST_COLORS[k];
    ctx.fill();
  });
  ctx.restore();
}

function clearHistogram() {
  const canvas = $('histCanvas');
  canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
  setText($('histText'), '--');
}

function renderFocusPeaking() {
  if (!Tether.tools.peaking || !stageImageReady()) show($('maskLayer'), false);
  return KInspect.coalesced(Inspect.maskJob, focusMaskOnce);
}

async function focusMaskOnce(job) {
  const layer = $('maskLayer');
  if (!Tether.tools.peaking || !stageImageReady()) {
    show(layer, false);
    return;
  }
  const src = getRawStageImage();
  const url = src.currentSrc || src.src;
  const size = KInspect.reducedSize(src.naturalWidth, src.naturalHeight, 1400);
  const pixels = size.w < 10 || size.h < 10 ? null : await readPixels(src, 1400);
  if (!stillCurrent(job, src, url)) {
    if (!stageImageReady()) show(layer, false);
    return;
  }
  if (!Tether.tools.peaking || !pixels) {
    show(layer, false);
    return;
  }
  const pw = pixels.width;
  const ph = pixels.height;
  const ws = Inspect.mask;
  const L = KInspect.luminance(pixels.data, pw * ph, ws);
  if (!alignStageCanvas(layer)) return;
  const r = KInspect.focusScore(L, pw, ph, ws);
  sizeCanvas(layer, pw, ph);
  const ctx = layer.getContext('2d');
  if (r.lit) {
    if (!ws.out || ws.out.width !== pw || ws.out.height !== ph) ws.out = ctx.createImageData(pw, ph);
    KInspect.paintMask(r.score, pw, ph, ws.out.data);
    ctx.putImageData(ws.out, 0, 0);
  } else {
    ctx.clearRect(0, 0, pw, ph);
  }
  layer.dataset.lit = String(r.lit);
  layer.dataset.threshold = String(r.T);
  show(layer, true);
}

function drawThirds(ctx, x0, y0, bw, bh, a) {
  const lines = KInspect.thirds(x0, y0, bw, bh);
  for (const style of ['rgba(0,0,0,' + 0.65 * a + ')', 'rgba(255,255,255,' + a + ')']) {
    ctx.strokeStyle = style;
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const { x, y } of lines) {
      ctx.moveTo(x, y0);
      ctx.lineTo(x, y0 + bh);
      ctx.moveTo(x0, y);
      ctx.lineTo(x0 + bw, y);
    }
    ctx.stroke();
  }
}

function renderCompositionGuides() {
  const layer = $('guideLayer');
  const mode = $('guideSelect').value;
  if (mode === 'off') {
    show(layer, false);
    return;
  }
  if (!alignStageCanvas(layer)) return;
  const p = Math.min(2, window.devicePixelRatio || 1);
  const w = Math.round(parseFloat(layer.style.width));
  const h = Math.round(parseFloat(layer.style.height));
  layer.width = Math.round(w * p);
  layer.height = Math.round(h * p);
  const ctx = layer.getContext('2d');
  ctx.setTransform(p, 0, 0, p, 0, 0);
  ctx.clearRect(0, 0, w, h);
  if (mode === 'thirds') {
    drawThirds(ctx, 0, 0, w, h, 0.55);
  } else if (mode === 'crosshair') {
    const cx = Math.round(w / 2) + 0.5;
    const cy = Math.round(h / 2) + 0.5;
    for (const style of ['rgba(0,0,0,0.45)', 'rgba(16,185,129,0.85)']) {
      ctx.strokeStyle = style;
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(cx, 0);
      ctx.lineTo(cx, h);
      ctx.moveTo(0, cy);
      ctx.lineTo(w, cy);
      ctx.stroke();
    }
    ctx.beginPath();
    ctx.arc(cx, cy, 18, 0, 2 * Math.PI);
    ctx.stroke();
  } else if (KInspect.GUIDE_RATIOS[mode]) {
    const { x0, y0, bw, bh } = KInspect.guideBox(w, h, KInspect.GUIDE_RATIOS[mode]);
    ctx.fillStyle = 'rgba(0,0,0,0.48)';
    ctx.fillRect(0, 0, w, y0);
    ctx.fillRect(0, y0 + bh, w, h - y0 - bh);
    ctx.fillRect(0, y0, x0, bh);
    ctx.fillRect(x0 + bw, y0, w - x0 - bw, bh);
    drawThirds(ctx, x0, y0, bw, bh, 0.32);
    ctx.strokeStyle = 'rgba(16,185,129,0.92)';
    ctx.lineWidth = 1.5;
    ctx.strokeRect(x0 + 0.5, y0 + 0.5, bw - 1, bh - 1);
    ctx.fillStyle = 'rgba(16,185,129,0.9)';
    ctx.font = 'bold 11px monospace';
    ctx.fillText(mode, x0 + 8, y0 + 18);
  }
  show(layer, true);
}

function recomputeStageOverlays() {
  computeHistogramAndBlinkies();
  renderFocusPeaking();
  renderCompositionGuides();
}

function hideStageOverlays() {
  for (const id of ['warnLayer', 'maskLayer', 'guideLayer', 'loupeLens']) show($(id), false);
}

function onLoupeMove(e) {
  const lens = $('loupeLens');
  const img = $('stageImg');
  if (!Tether.tools.loupe || !stageImageReady()) {
    show(lens, false);
    return;
  }
  const ir = img.getBoundingClientRect();
  const inside = e.clientX >= ir.left && e.clientX <= ir.right && e.clientY >= ir.top && e.clientY <= ir.bottom;
  if (!inside || ir.width <= 0 || ir.height <= 0) {
    show(lens, false);
    return;
  }
  const frame = $('stage');
  const fr = frame.getBoundingClientRect();
  const g = KInspect.loupe((e.clientX - ir.left) / ir.width, (e.clientY - ir.top) / ir.height, ir.width, ir.height, img.naturalWidth);
  lens.style.left = (e.clientX - fr.left - frame.clientLeft - 95) + 'px';
  lens.style.top = (e.clientY - fr.top - frame.clientTop - 95) + 'px';
  lens.style.backgroundImage = cssUrl(img.currentSrc || img.src);
  lens.style.backgroundSize = g.w + 'px ' + g.h + 'px';
  lens.style.backgroundPosition = g.x + 'px ' + g.y + 'px';
  show(lens, true);
}

function onStageTool() {
  $('stage').classList.toggle('loupe-on', Tether.tools.loupe);
  if (!Tether.tools.loupe) show($('loupeLens'), false);
  recomputeStageOverlays();
}

function wireInspection() {
  const stage = $('stage');
  const img = $('stageImg');
  // Bottom to top: warning, mask, guides, then the lens.
  img.after(...['warnLayer', 'maskLayer', 'guideLayer'].map(id => el('canvas', { id, className: 'stage-layer hidden' })),
    el('div', { id: 'loupeLens', className: 'loupe-lens hidden' }));
  stage.addEventListener('mousemove', onLoupeMove);
  stage.addEventListener('mouseleave', () => show($('loupeLens'), false));
  $('guideSelect').addEventListener('change', renderCompositionGuides);
  window.addEventListener('resize', () => {
    if (Tether.tools.blinkies) computeHistogramAndBlinkies();
    if (Tether.tools.peaking) renderFocusPeaking();
    renderCompositionGuides();
  });
  stageHooks.push(event => {
    if (event === 'load' || event === 'layout') recomputeStageOverlays();
    else if (event === 'tool') onStageTool();
    else if (event === 'error' || event === 'empty') {
      hideStageOverlays();
      clearHistogram();
    }
  });
}
