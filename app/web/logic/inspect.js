// The stage's inspection aids without the DOM: histogram and clipping classes, the focus-mask
// score and paint, the composition-guide boxes and the loupe's geometry.
const KInspect = (() => {
  const HI_ALL = [255, 38, 68, 225];
  const HI_ONE = [255, 110, 30, 185];
  const LO_ALL = [45, 136, 255, 200];

  // 0 none, 1 every channel near white, 2 one channel blown, 3 every channel near black.
  function classify(r, g, b) {
    if (r >= 248 && g >= 248 && b >= 248) return 1;
    if (r >= 252 || g >= 252 || b >= 252) return 2;
    if (r <= 4 && g <= 4 && b <= 4) return 3;
    return 0;
  }

  // Counts the three channels of an RGBA buffer and writes the clipping overlay into it.
  function histogram(data) {
    const r = new Uint32Array(256);
    const g = new Uint32Array(256);
    const b = new Uint32Array(256);
    let hi = 0;
    let lo = 0;
    const total = data.length >> 2;
    for (let i = 0; i < data.length; i += 4) {
      const R = data[i];
      const G = data[i + 1];
      const B = data[i + 2];
      r[R]++;
      g[G]++;
      b[B]++;
      const c = classify(R, G, B);
      const o = c === 1 ? HI_ALL : c === 2 ? HI_ONE : c === 3 ? LO_ALL : null;
      if (c === 1 || c === 2) hi++;
      else if (c === 3) lo++;
      if (o) {
        data[i] = o[0]; data[i + 1] = o[1]; data[i + 2] = o[2]; data[i + 3] = o[3];
      } else {
        data[i] = 0; data[i + 1] = 0; data[i + 2] = 0; data[i + 3] = 0;
      }
    }
    return { r, g, b, hi, lo, total };
  }

  // The tallest bin among 2..253 of the three channels: the end bins hold the clipping.
  function histogramScale(h) {
    let top = 1;
    for (const ch of [h.r, h.g, h.b]) for (let i = 2; i <= 253; i++) if (ch[i] > top) top = ch[i];
    return top;
  }

  // Polyline points of one channel for a canvas of width x height.
  function histogramPath(bins, scale, width, height) {
    const pts = [];
    for (let i = 0; i < 256; i++) pts.push([(i / 255) * width, height - Math.min(height, (bins[i] / scale) * height * 0.92)]);
    return pts;
  }

  function clipText(hi, lo, total) {
    const pct = n => ((100 * n) / total).toFixed(1) + '%';
    const parts = [];
    if (hi) parts.push('▲ ' + pct(hi));
    if (lo) parts.push('▼ ' + pct(lo));
    return parts.length ? parts.join(' · ') : 'OK';
  }

  // Size of an analysis copy: at most maxW wide, height in proportion, at least 1.
  function reducedSize(w, h, maxW) {
    const rw = Math.max(1, Math.min(maxW, Math.round(w)));
    return { w: rw, h: Math.max(1, Math.round((h * rw) / w)) };
  }

  // A typed buffer of n elements kept in ws[name] and reused while the size stays: fresh
  // multi-megabyte buffers on every analysis cost more than the analysis itself.
  function reuse(ws, name, Type, n) {
    let b = ws && ws[name];
    if (!b || b.length !== n) {
      b = new Type(n);
      if (ws) ws[name] = b;
    }
    return b;
  }

  function luminance(data, n, ws) {
    const L = reuse(ws, 'lum', Float32Array, n);
    for (let i = 0, j = 0; i < n; i++, j += 4) L[i] = 0.299 * data[j] + 0.587 * data[j + 1] + 0.114 * data[j + 2];
    return L;
  }

  function sameSign(a, b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

  // Weighted 1-2-1 profile across three rows (step = 1) or three columns (step = pw) at i.
  function profile(L, i, across) { return 0.25 * L[i - across] + 0.5 * L[i] + 0.25 * L[i + across]; }

  // Score of a step edge whose gradient runs along `step` (1: across columns, pw: across
  // rows; `across` the other direction), 0 when it is not a sharp edge.
  function stepScore(L, i, step, across, T, S) {
    const p0 = profile(L, i, across);
    const p1 = profile(L, i + step, across);
    const m1 = profile(L, i - step, across);
    const d1 = Math.max(Math.abs(p1 - p0), Math.abs(p0 - m1));
    const d6 = Math.max(Math.abs(profile(L, i + 3 * step, across) - profile(L, i - 3 * step, across)), Math.abs(p1 - m1), d1);
    return d1 >= T && d6 >= S && d1 / d6 >= 0.48 ? d1 * (d1 / d6) : 0;
  }

  // Median of the noise estimate on a grid of every fourth pixel.
  function noiseMedian(L, pw, ph) {
    const noise = new Uint32Array(256);
    let samples = 0;
    for (let y = 2; y < ph - 2; y += 4) {
      for (let x = 2; x < pw - 2; x += 4) {
        const i = y * pw + x;
        const v = Math.abs(4 * L[i] - 2 * (L[i - 1] + L[i + 1] + L[i - pw] + L[i + pw])
          + (L[i - pw - 1] + L[i - pw + 1] + L[i + pw - 1] + L[i + pw + 1])) / 6;
        noise[Math.min(255, Math.round(v))]++;
        samples++;
      }
    }
    if (!samples) return 0;
    const want = samples * 0.6;
    let run = 0;
    for (let i = 0; i < 256; i++) {
      run += noise[i];
      if (run >= want) return i;
    }
    return 0;
  }

  // Score of one pixel that passed the quick test; the 3x3 neighbourhood is passed in so the
  // caller's sliding window is not read again.
  function pixelScore(L, i, pw, T, S, R, c, l, r, u, d, ul, ur, dl, dr) {
    const gm = r - l;
    const gc = d - u;
    const d1b = dr - ul;
    const d2b = ur - dl;
    const rm = c - (l + r) / 2;
    const rc = c - (u + d) / 2;
    const agm = Math.abs(gm);
    const agc = Math.abs(gc);
    const ad1 = Math.abs(d1b);
    const ad2 = Math.abs(d2b);
    let best = 0;

    // Vertical edge (gradient across columns), else a one-pixel vertical line.
    const alongV = Math.abs(u - c) + Math.abs(d - c);
    if (agm >= T && agm > 1.25 * alongV) {
      const gt = ur - ul;
      const gb = dr - dl;
      if (sameSign(gt, gm) && sameSign(gb, gm) && Math.min(Math.abs(gt), agm, Math.abs(gb)) >= T) {
        best = Math.max(best, stepScore(L, i, 1, pw, T, S));
      }
    } else if (Math.abs(rm) >= R && Math.abs(rm) > 1.1 * alongV) {
      const rt = u - (ul + ur) / 2;
      const rb = d - (dl + dr) / 2;
      if (sameSign(rt, rm) && sameSign(rb, rm)) {
        const m = Math.min(Math.abs(rt), Math.abs(rm), Math.abs(rb));
        if (m >= R) best = Math.max(best, 0.8 * m);
      }
    }

    // Horizontal edge, else a one-pixel horizontal line.
    const alongH = Math.abs(l - c) + Math.abs(r - c);
    if (agc >= T && agc > 1.25 * alongH) {
      const gl = dl - ul;
      const gr = dr - ur;
      if (sameSign(gl, gc) && sameSign(gr, gc) && Math.min(Math.abs(gl), agc, Math.abs(gr)) >= T) {
        best = Math.max(best, stepScore(L, i, pw, 1, T, S));
      }
    } else if (Math.abs(rc) >= R && Math.abs(rc) > 1.1 * alongH) {
      const rl = l - (ul + dl) / 2;
      const rr = r - (ur + dr) / 2;
      if (sameSign(rl, rc) && sameSign(rr, rc)) {
        const m = Math.min(Math.abs(rl), Math.abs(rc), Math.abs(rr));
        if (m >= R) best = Math.max(best, 0.8 * m);
      }
    }

    // Diagonal from upper left to lower right.
    if (ad1 >= T && ad1 > 1.25 * (Math.abs(ur - c) + Math.abs(dl - c))) {
      const d1a = L[i + 2] - L[i - 2 * pw];
      const d1c = L[i + 2 * pw] - L[i - 2];
      if (sameSign(d1a, d1b) && sameSign(d1c, d1b) && Math.min(Math.abs(d1a), ad1, Math.abs(d1c)) >= T) {
        const s1 = Math.max(Math.abs(dr - c), Math.abs(c - ul));
        const s6 = Math.max(Math.abs(L[i + 3 * pw + 3] - L[i - 3 * pw - 3]), Math.abs(dr - ul), s1);
        if (s1 >= T && s6 >= S && s1 / s6 >= 0.48) best = Math.max(best, s1 * (s1 / s6));
      }
    }

    // The other diagonal.
    if (ad2 >= T && ad2 > 1.25 * (Math.abs(ul - c) + Math.abs(dr - c))) {
      const d2a = L[i - 2 * pw] - L[i - 2];
      const d2c = L[i + 2] - L[i + 2 * pw];
      if (sameSign(d2a, d2b) && sameSign(d2c, d2b) && Math.min(Math.abs(d2a), ad2, Math.abs(d2c)) >= T) {
        const s1 = Math.max(Math.abs(ur - c), Math.abs(c - dl));
        const s6 = Math.max(Math.abs(L[i - 3 * pw + 3] - L[i + 3 * pw - 3]), Math.abs(ur - dl), s1);
        if (s1 >= T && s6 >= S && s1 / s6 >= 0.48) best = Math.max(best, s1 * (s1 / s6));
      }
    }
    return best;
  }

  // Edge and line score per pixel with the noise-adapted thresholds, then kept only where
  // neighbours agree. ws, when given, keeps the buffers for the next call of the same size
  // (the returned score is one of them).
  function focusScore(L, pw, ph, ws) {
    const median = noiseMedian(L, pw, ph);
    const T = Math.max(11, 3.5 * median);
    const S = Math.max(16, 4.8 * median);
    const R = 1.15 * T;
    const n = pw * ph;

    // Every inner pixel is written, so a reused buffer needs no clearing; the border stays 0.
    const raw = reuse(ws, 'raw', Float32Array, n);
    for (let y = 3; y < ph - 3; y++) {
      let i = y * pw + 3;
      // Sliding 3x3 window: each step reads one new column.
      let ul = L[i - pw - 1];
      let u = L[i - pw];
      let l = L[i - 1];
      let c = L[i];
      let dl = L[i + pw - 1];
      let d = L[i + pw];
      for (let x = 3; x < pw - 3; x++, i++) {
        const ur = L[i - pw + 1];
        const r = L[i + 1];
        const dr = L[i + pw + 1];
        if (Math.abs(r - l) < T && Math.abs(d - u) < T && Math.abs(dr - ul) < T && Math.abs(ur - dl) < T
          && Math.abs(c - (l + r) / 2) < R && Math.abs(c - (u + d) / 2) < R) {
          raw[i] = 0;
        } else {
          raw[i] = pixelScore(L, i, pw, T, S, R, c, l, r, u, d, ul, ur, dl, dr);
        }
        ul = u; u = ur;
        l = c; c = r;
        dl = d; d = dr;
      }
    }

    const score = reuse(ws, 'score', Float32Array, n);
    score.fill(0);
    let lit = 0;
    for (let y = 4; y < ph - 4; y++) {
      for (let x = 4, i = y * pw + 4; x < pw - 4; x++, i++) {
        const s = raw[i];
        if (s < 8) continue;
        const n8 = (raw[i - pw - 1] >= 6) + (raw[i - pw] >= 6) + (raw[i - pw + 1] >= 6) + (raw[i - 1] >= 6)
          + (raw[i + 1] >= 6) + (raw[i + pw - 1] >= 6) + (raw[i + pw] >= 6) + (raw[i + pw + 1] >= 6);
        if (n8 >= 2) {
          score[i] = s;
          lit++;
        }
      }
    }
    return { score, lit, median, T };
  }

  function halo(out, n) {
    const j = n * 4;
    if (out[j + 3] === 0) { out[j] = 0; out[j + 1] = 255; out[j + 2] = 140; out[j + 3] = 140; }
  }

  // The mask's RGBA pixels from the score buffer.
  function paintMask(score, pw, ph, out) {
    out.fill(0);
    for (let i = 0; i < score.length; i++) {
      const s = score[i];
      if (s <= 0) continue;
      const strength = Math.min(1, (s - 8) / 36);
      const j = i * 4;
      out[j] = 0; out[j + 1] = 255; out[j + 2] = 140; out[j + 3] = Math.round(145 + 110 * strength);
    }
    for (let y = 4; y < ph - 4; y++) {
      for (let x = 4; x < pw - 4; x++) {
        const i = y * pw + x;
        if (score[i] < 16) continue;
        halo(out, i - 1);
        halo(out, i + 1);
        halo(out, i - pw);
        halo(out, i + pw);
      }
    }
    return out;
  }

  // Every pixel fully opaque or fully transparent (alpha of an RGBA buffer 255 or 0): there a
  // premultiplied copy of the pixels equals an unpremultiplied one.
  function opaqueOrClear(data) {
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 255 && data[i] !== 0) return false;
    return true;
  }

  // One run of an async job at a time: calls made meanwhile fold into one more run after it,
  // and the running one sees job.again set, so it can leave a result that is already outdated
  // unshown. job: { running: null, again: false }.
  function coalesced(job, run) {
    if (job.running) {
      job.again = true;
      return job.running;
    }
    job.running = (async () => {
      try {
        do {
          job.again = false;
          await run(job);
        } while (job.again);
      } finally {
        job.running = null;
      }
    })();
    return job.running;
  }

  const GUIDE_RATIOS = { '4:5': 0.8, '9:16': 0.5625, '1:1': 1 };

  // The largest centred box of the mode's shape inside w x h.
  function guideBox(w, h, ratio) {
    let bw = w;
    let bh = bw / ratio;
    if (bh > h) {
      bh = h;
      bw = bh * ratio;
    }
    return { x0: Math.round((w - bw) / 2), y0: Math.round((h - bh) / 2), bw: Math.round(bw), bh: Math.round(bh) };
  }

  // Line positions of the thirds figure over a box, on half pixels so they stay crisp.
  function thirds(x0, y0, bw, bh) {
    return [1 / 3, 2 / 3].map(f => ({ x: Math.round(x0 + bw * f) + 0.5, y: Math.round(y0 + bh * f) + 0.5 }));
  }

  // The loupe's background for a pointer at (rx, ry) fractions of the displayed image.
  function loupe(rx, ry, shownW, shownH, naturalW) {
    const zoom = Math.max(2, naturalW / shownW);
    const w = shownW * zoom;
    const h = shownH * zoom;
    return { zoom, w, h, x: -(rx * w - 95), y: -(ry * h - 95) };
  }

  return { classify, histogram, histogramScale, histogramPath, clipText, reducedSize, luminance, focusScore,
    paintMask, opaqueOrClear, coalesced, GUIDE_RATIOS, guideBox, thirds, loupe };
})();

if (typeof module !== 'undefined') module.exports = KInspect;
