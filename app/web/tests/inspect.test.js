const test = require('node:test');
const assert = require('node:assert/strict');
const K = require('../logic/inspect.js');

// An RGBA buffer from a list of [r, g, b] pixels.
const rgba = pixels => Uint8ClampedArray.from(pixels.flatMap(([r, g, b]) => [r, g, b, 255]));

test('clipping classes, first rule that applies', () => {
  const cases = [
    [[255, 255, 255], 1], [[248, 248, 248], 1], [[248, 248, 247], 0], [[253, 100, 100], 2],
    [[100, 252, 100], 2], [[247, 250, 251], 0], [[4, 4, 4], 3], [[0, 0, 0], 3], [[5, 4, 4], 0],
    [[0, 0, 252], 2], [[128, 128, 128], 0],
  ];
  for (const [[r, g, b], want] of cases) assert.equal(K.classify(r, g, b), want, `${r},${g},${b}`);
});

test('histogram counts, clipping shares and the overlay written in place', () => {
  const white = rgba(Array(10).fill([255, 255, 255]));
  let h = K.histogram(white);
  assert.equal(h.hi, 10);
  assert.equal(K.clipText(h.hi, h.lo, h.total), '▲ 100.0%');
  assert.deepEqual([...white.slice(0, 4)], [255, 38, 68, 225]);
  const black = rgba(Array(7).fill([0, 0, 0]));
  h = K.histogram(black);
  assert.equal(K.clipText(h.hi, h.lo, h.total), '▼ 100.0%');
  assert.deepEqual([...black.slice(0, 4)], [45, 136, 255, 200]);

  const mixed = rgba([[253, 100, 100], [255, 255, 255], [2, 3, 4], [120, 130, 140], [120, 60, 0], [40, 40, 40], [40, 40, 40], [40, 40, 40]]);
  h = K.histogram(mixed);
  assert.equal(h.total, 8);
  assert.deepEqual([h.hi, h.lo], [2, 1]);
  assert.equal(K.clipText(h.hi, h.lo, h.total), '▲ 25.0% · ▼ 12.5%');
  assert.deepEqual([...mixed.slice(0, 4)], [255, 110, 30, 185], 'one channel at 253 is orange');
  assert.deepEqual([...mixed.slice(12, 16)], [0, 0, 0, 0], 'unclipped pixels are transparent');
  assert.equal(h.r[40], 3);
  assert.equal(h.g[130], 1);
  assert.equal(h.b[0], 1);
  // The end bins (the clipped ones) never set the scale.
  assert.equal(K.histogramScale(h), 3);
  assert.equal(K.histogramScale(K.histogram(rgba([[0, 0, 0], [255, 255, 255]]))), 1);
  assert.equal(K.clipText(0, 0, 5), 'OK');
  const path = K.histogramPath(h.r, 3, 256, 60);
  assert.deepEqual(path[40], [40 / 255 * 256, 60 - 60 * 0.92]);
  const tall = new Uint32Array(256);
  tall[0] = 50;
  assert.deepEqual(K.histogramPath(tall, 3, 256, 60)[0], [0, 0], 'an end bin above the scale stops at the top');
});

// Luminance of w x h pixels from f(x, y).
function plane(w, h, f) {
  const L = new Float32Array(w * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) L[y * w + x] = f(x, y);
  return L;
}

const litAt = (r, w, pred) => {
  const out = [];
  r.score.forEach((s, i) => { if (s > 0 && pred(i % w, Math.floor(i / w))) out.push([i % w, Math.floor(i / w)]); });
  return out;
};

test('focus mask: a flat image lights nothing, a sharp edge lights its two columns', () => {
  const flat = K.focusScore(plane(24, 24, () => 128), 24, 24);
  assert.deepEqual([flat.lit, flat.median, flat.T], [0, 0, 11]);

  const edge = K.focusScore(plane(20, 20, x => (x < 10 ? 50 : 200)), 20, 20);
  assert.equal(edge.T, 11);
  const lit = litAt(edge, 20, () => true);
  assert.equal(edge.lit, 24, 'columns 9 and 10, rows 4 to 15');
  assert.ok(lit.every(([x, y]) => (x === 9 || x === 10) && y >= 4 && y < 16));
  assert.equal(edge.score[10 * 20 + 9], 150);

  const soft = K.focusScore(plane(20, 20, x => 50 + 12 * x), 20, 20);
  assert.equal(soft.lit, 0, 'a smooth ramp is not an edge');

  const diagonal = K.focusScore(plane(24, 24, (x, y) => (x + y < 24 ? 40 : 220)), 24, 24);
  assert.ok(diagonal.lit > 0, 'a diagonal edge is found');

  const line = K.focusScore(plane(24, 24, x => (x === 12 ? 143 : 128)), 24, 24);
  assert.ok(line.lit > 0 && litAt(line, 24, x => x !== 12).length === 0, 'a one-pixel line lights only itself');
});

test('focus mask: noise raises the thresholds so that weak texture is not marked', () => {
  const w = 40;
  const h = 40;
  // Rows 0..23 a strong checkerboard, below a clean field with a faint vertical line.
  const faint = (x, y) => (x === 20 ? 143 : 128) + 0 * y;
  const noisy = (x, y) => (y < 24 ? 128 + ((x + y) % 2 ? -40 : 40) : faint(x, y));
  const clean = K.focusScore(plane(w, h, faint), w, h);
  assert.ok(litAt(clean, w, (x, y) => y >= 28).length > 0);
  const r = K.focusScore(plane(w, h, noisy), w, h);
  assert.equal(r.median, 107);
  assert.equal(r.T, 3.5 * 107);
  assert.deepEqual(litAt(r, w, (x, y) => y >= 28), []);
});

// The score buffer computed plainly, every neighbour read by index: the reference the
// sliding-window kernel must match exactly.
function referenceScore(L, pw, ph) {
  const at = (x, y) => L[y * pw + x];
  const noise = new Uint32Array(256);
  let samples = 0;
  for (let y = 2; y < ph - 2; y += 4) {
    for (let x = 2; x < pw - 2; x += 4) {
      const v = Math.abs(4 * at(x, y) - 2 * (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1))
        + (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1))) / 6;
      noise[Math.min(255, Math.round(v))]++;
      samples++;
    }
  }
  let median = 0;
  for (let i = 0, run = 0; samples && i < 256; i++) {
    run += noise[i];
    if (run >= samples * 0.6) { median = i; break; }
  }
  const T = Math.max(11, 3.5 * median);
  const S = Math.max(16, 4.8 * median);
  const R = 1.15 * T;
  const same = (a, b) => (a > 0 && b > 0) || (a < 0 && b < 0);
  // Step score along direction (sx, sy) with the 1-2-1 profile across (ax, ay).
  const step = (x, y, sx, sy, ax, ay) => {
    const P = k => 0.25 * at(x + k * sx - ax, y + k * sy - ay) + 0.5 * at(x + k * sx, y + k * sy) + 0.25 * at(x + k * sx + ax, y + k * sy + ay);
    const d1 = Math.max(Math.abs(P(1) - P(0)), Math.abs(P(0) - P(-1)));
    const d6 = Math.max(Math.abs(P(3) - P(-3)), Math.abs(P(1) - P(-1)), d1);
    return d1 >= T && d6 >= S && d1 / d6 >= 0.48 ? d1 * (d1 / d6) : 0;
  };
  const raw = new Float64Array(pw * ph);
  for (let y = 3; y < ph - 3; y++) {
    for (let x = 3; x < pw - 3; x++) {
      const c = at(x, y);
      const gm = at(x + 1, y) - at(x - 1, y);
      const gc = at(x, y + 1) - at(x, y - 1);
      const d1b = at(x + 1, y + 1) - at(x - 1, y - 1);
      const d2b = at(x + 1, y - 1) - at(x - 1, y + 1);
      const rm = c - (at(x - 1, y) + at(x + 1, y)) / 2;
      const rc = c - (at(x, y - 1) + at(x, y + 1)) / 2;
      if ([gm, gc, d1b, d2b].every(g => Math.abs(g) < T) && Math.abs(rm) < R && Math.abs(rc) < R) continue;
      let best = 0;
      const alongV = Math.abs(at(x, y - 1) - c) + Math.abs(at(x, y + 1) - c);
      if (Math.abs(gm) >= T && Math.abs(gm) > 1.25 * alongV) {
        const gt = at(x + 1, y - 1) - at(x - 1, y - 1);
        const gb = at(x + 1, y + 1) - at(x - 1, y + 1);
        if (same(gt, gm) && same(gb, gm) && Math.min(Math.abs(gt), Math.abs(gm), Math.abs(gb)) >= T) best = Math.max(best, step(x, y, 1, 0, 0, 1));
      } else if (Math.abs(rm) >= R && Math.abs(rm) > 1.1 * alongV) {
        const rt = at(x, y - 1) - (at(x - 1, y - 1) + at(x + 1, y - 1)) / 2;
        const rb = at(x, y + 1) - (at(x - 1, y + 1) + at(x + 1, y + 1)) / 2;
        const m = Math.min(Math.abs(rt), Math.abs(rm), Math.abs(rb));
        if (same(rt, rm) && same(rb, rm) && m >= R) best = Math.max(best, 0.8 * m);
      }
      const alongH = Math.abs(at(x - 1, y) - c) + Math.abs(at(x + 1, y) - c);
      if (Math.abs(gc) >= T && Math.abs(gc) > 1.25 * alongH) {
        const gl = at(x - 1, y + 1) - at(x - 1, y - 1);
        const gr = at(x + 1, y + 1) - at(x + 1, y - 1);
        if (same(gl, gc) && same(gr, gc) && Math.min(Math.abs(gl), Math.abs(gc), Math.abs(gr)) >= T) best = Math.max(best, step(x, y, 0, 1, 1, 0));
      } else if (Math.abs(rc) >= R && Math.abs(rc) > 1.1 * alongH) {
        const rl = at(x - 1, y) - (at(x - 1, y - 1) + at(x - 1, y + 1)) / 2;
        const rr = at(x + 1, y) - (at(x + 1, y - 1) + at(x + 1, y + 1)) / 2;
        const m = Math.min(Math.abs(rl), Math.abs(rc), Math.abs(rr));
        if (same(rl, rc) && same(rr, rc) && m >= R) best = Math.max(best, 0.8 * m);
      }
      // Diagonals: (ex, ey) the gradient's direction, the parallel pair offset across it.
      for (const [g, ex, ey, pa, pc] of [
        [d1b, 1, 1, at(x + 2, y) - at(x, y - 2), at(x, y + 2) - at(x - 2, y)],
        [d2b, 1, -1, at(x, y - 2) - at(x - 2, y), at(x + 2, y) - at(x, y + 2)]]) {
        const along = Math.abs(at(x + ey, y - ex) - c) + Math.abs(at(x - ey, y + ex) - c);
        if (!(Math.abs(g) >= T && Math.abs(g) > 1.25 * along)) continue;
        if (!(same(pa, g) && same(pc, g) && Math.min(Math.abs(pa), Math.abs(g), Math.abs(pc)) >= T)) continue;
        const s1 = Math.max(Math.abs(at(x + ex, y + ey) - c), Math.abs(c - at(x - ex, y - ey)));
        const s6 = Math.max(Math.abs(at(x + 3 * ex, y + 3 * ey) - at(x - 3 * ex, y - 3 * ey)), Math.abs(at(x + ex, y + ey) - at(x - ex, y - ey)), s1);
        if (s1 >= T && s6 >= S && s1 / s6 >= 0.48) best = Math.max(best, s1 * (s1 / s6));
      }
      raw[y * pw + x] = best;
    }
  }
  const score = new Float32Array(pw * ph);
  let lit = 0;
  for (let y = 4; y < ph - 4; y++) {
    for (let x = 4; x < pw - 4; x++) {
      const i = y * pw + x;
      if (raw[i] < 8) continue;
      let n = 0;
      for (const [dx, dy] of [[-1, -1], [0, -1], [1, -1], [-1, 0], [1, 0], [-1, 1], [0, 1], [1, 1]]) n += raw[i + dy * pw + dx] >= 6;
      if (n >= 2) { score[i] = raw[i]; lit++; }
    }
  }
  return { score, lit, median, T };
}

// Deterministic test pictures: edges in every direction, thin lines, texture and noise; a
// negative seed gives a flat grey.
function picture(w, h, seed) {
  if (seed < 0) return plane(w, h, () => 128);
  let s = seed;
  const rnd = () => ((s = (s * 1103515245 + 12345) >>> 0) / 2 ** 32);
  return plane(w, h, (x, y) => {
    let v = (x + 2 * y) % 17 < 8 ? 60 : 190;
    if ((x - w / 2) ** 2 + (y - h / 2) ** 2 < (w / 4) ** 2) v = 120 + 40 * Math.sin(x / 3);
    if (x === 7 || y === h - 9) v += 30;
    return Math.max(0, Math.min(255, v + (rnd() - 0.5) * seed));
  });
}

test('focus mask: the buffers kept between runs give the plain computation\'s score and mask', () => {
  const ws = {};
  // Same sizes in a row reuse the buffers: a flat picture after a busy one must light nothing.
  const cases = [[40, 30, 0], [40, 30, 12], [40, 30, -1], [33, 47, 50], [40, 30, 4], [9, 9, 0], [64, 20, 120], [64, 20, -1]];
  for (const [w, h, seed] of cases) {
    const L = picture(w, h, seed);
    const want = referenceScore(L, w, h);
    const fresh = K.focusScore(L, w, h);
    const kept = K.focusScore(L, w, h, ws);
    const name = `${w}x${h} noise ${seed}`;
    assert.ok(w < 10 || (seed < 0 ? want.lit === 0 : want.lit > 0), name + ' lights what it should');
    for (const got of [fresh, kept]) {
      assert.deepEqual([got.lit, got.median, got.T], [want.lit, want.median, want.T], name);
      assert.deepEqual([...got.score], [...want.score], name);
      const out = new Uint8ClampedArray(w * h * 4);
      assert.deepEqual([...K.paintMask(got.score, w, h, out)], [...K.paintMask(want.score, w, h, new Uint8ClampedArray(w * h * 4))], name);
    }
  }
  // Luminance into a kept buffer is recomputed, not left from the last picture.
  const a = K.luminance(Uint8ClampedArray.from([10, 20, 30, 255, 200, 100, 0, 255]), 2, ws);
  assert.deepEqual([...a], [Math.fround(0.299 * 10 + 0.587 * 20 + 0.114 * 30), Math.fround(0.299 * 200 + 0.587 * 100)]);
  const b = K.luminance(Uint8ClampedArray.from([0, 0, 0, 255, 255, 255, 255, 255]), 2, ws);
  assert.equal(b, a, 'the same buffer');
  assert.deepEqual([...b], [0, Math.fround(0.299 * 255 + 0.587 * 255 + 0.114 * 255)]);
});

test('focus mask paint: strength by score, then a one-pass halo around strong pixels', () => {
  const w = 12;
  const h = 12;
  const score = new Float32Array(w * h);
  score[6 * w + 6] = 44;   // full strength, spreads
  score[6 * w + 7] = 8;    // weakest lit
  score[2 * w + 2] = 30;   // too near the border to spread
  const out = K.paintMask(score, w, h, new Uint8ClampedArray(w * h * 4));
  const px = (x, y) => [...out.slice((y * w + x) * 4, (y * w + x) * 4 + 4)];
  assert.deepEqual(px(6, 6), [0, 255, 140, 255]);
  assert.deepEqual(px(7, 6), [0, 255, 140, 145], 'a lit neighbour keeps its own opacity');
  assert.deepEqual(px(5, 6), [0, 255, 140, 140]);
  assert.deepEqual(px(6, 5), [0, 255, 140, 140]);
  assert.deepEqual(px(6, 7), [0, 255, 140, 140]);
  assert.deepEqual(px(5, 5), [0, 0, 0, 0], 'diagonals are not painted');
  assert.deepEqual(px(2, 2), [0, 255, 140, Math.round(145 + 110 * (22 / 36))]);
  assert.deepEqual(px(1, 2), [0, 0, 0, 0]);
});

test('guide boxes: the largest centred box of the shape', () => {
  const cases = [
    ['9:16 on landscape', 1600, 900, { x0: 547, y0: 0, bw: 506, bh: 900 }],
    ['4:5 on landscape', 1000, 600, { x0: 260, y0: 0, bw: 480, bh: 600 }],
    ['1:1 on portrait', 600, 1000, { x0: 0, y0: 200, bw: 600, bh: 600 }],
    ['4:5 on tall portrait', 400, 1000, { x0: 0, y0: 250, bw: 400, bh: 500 }],
    ['1:1 on square', 500, 500, { x0: 0, y0: 0, bw: 500, bh: 500 }],
  ];
  for (const [name, w, h, want] of cases) assert.deepEqual(K.guideBox(w, h, K.GUIDE_RATIOS[name.split(' ')[0]]), want, name);
  assert.deepEqual(K.thirds(0, 0, 900, 600), [{ x: 300.5, y: 200.5 }, { x: 600.5, y: 400.5 }]);
  assert.deepEqual(K.thirds(547, 0, 506, 900), [{ x: 716.5, y: 300.5 }, { x: 884.5, y: 600.5 }]);
});

test('sizes of the analysis copies and the loupe geometry', () => {
  assert.deepEqual(K.reducedSize(1920, 1280, 640), { w: 640, h: 427 });
  assert.deepEqual(K.reducedSize(300, 200, 640), { w: 300, h: 200 });
  assert.deepEqual(K.reducedSize(2000, 1, 640), { w: 640, h: 1 });
  assert.deepEqual(K.loupe(0.5, 0.5, 450, 300, 900), { zoom: 2, w: 900, h: 600, x: -355, y: -205 });
  const big = K.loupe(0, 1, 400, 300, 2000);
  assert.equal(big.zoom, 5);
  assert.deepEqual([big.x, big.y], [95, -(1500 - 95)]);
});

test('a pixel copy is taken as it is only when every pixel is opaque or fully clear', () => {
  const cases = [
    ['opaque', [[1, 2, 3, 255], [250, 0, 9, 255]], true],
    ['opaque and clear', [[0, 0, 0, 0], [9, 9, 9, 255]], true],
    ['one half-transparent pixel', [[9, 9, 9, 255], [30, 200, 120, 128]], false],
    ['nearly opaque', [[9, 9, 9, 254]], false],
    ['nothing', [], true],
  ];
  for (const [name, px, want] of cases) assert.equal(K.opaqueOrClear(Uint8ClampedArray.from(px.flat())), want, name);
});

test('an analysis runs once at a time; calls meanwhile fold into one more run that sees the latest state', async () => {
  const job = { running: null, again: false };
  const seen = [];
  let state = 'a';
  let release;
  const run = async j => {
    const read = state;
    if (seen.length === 0) await new Promise(r => { release = r; });
    else await null;
    seen.push({ read, outdated: j.again });
  };
  const first = K.coalesced(job, run);
  state = 'b';
  const second = K.coalesced(job, run);
  state = 'c';
  const third = K.coalesced(job, run);
  assert.equal(second, first, 'a call during a run shares its promise');
  assert.equal(third, first);
  release();
  await first;
  assert.deepEqual(seen, [{ read: 'a', outdated: true }, { read: 'c', outdated: false }], 'one more run, on the newest state');
  assert.equal(job.running, null);

  // A failing run ends the job, and the next call starts afresh.
  await assert.rejects(K.coalesced(job, async () => { throw new Error('unreadable'); }), /unreadable/);
  assert.equal(job.running, null);
  await K.coalesced(job, async () => { seen.push('again'); });
  assert.equal(seen.at(-1), 'again');
});
