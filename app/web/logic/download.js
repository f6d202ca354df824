// The camera card's download box: what it shows for a camera status record.
const KDownload = (() => {
  const DONE_MS = 2200;
  const RERENDER_AFTER_MS = 2250;

  // Files named in the failure list at most; the rest are counted.
  const MAX_PROBLEMS = 200;

  // `problems`: the files of every burst that did not save them, { file, why } with the reason
  // as the camera gave it, or `key` for one the page words; kept until `dismiss`.
  function newMemory() {
    return { active: false, endedAt: 0, batchTotal: 0, startCount: 0, lastCount: 0, online: false, failed: null,
      skipped: null, lastFile: '', problems: [], unnamed: 0, seenEnd: '' };
  }

  // The operator has read the failures: the list and the failure label go.
  function dismiss(mem) {
    mem.problems = [];
    mem.unnamed = 0;
    mem.failed = null;
    mem.skipped = null;
  }

  // A new session starts its own figures; the list of files not saved stays until dismissed.
  function forSession(mem) {
    const fresh = newMemory();
    fresh.problems = mem ? mem.problems : [];
    fresh.unnamed = mem ? mem.unnamed : 0;
    fresh.seenEnd = mem ? mem.seenEnd : '';
    return fresh;
  }

  function addProblem(mem, p) {
    if (mem.problems.length < MAX_PROBLEMS) mem.problems.push(p);
    else mem.unnamed += 1;
  }

  // "NAME: why" as the camera names a file it did not save.
  function namedProblem(text) {
    const s = String(text);
    const at = s.indexOf(': ');
    return at > 0 ? { file: s.slice(0, at), why: s.slice(at + 2) } : { file: s, why: '' };
  }

  // The figures of an ended burst, to know one already taken in.
  function endKey(rec) {
    return JSON.stringify([int(rec.batch_done), int(rec.batch_total), int(rec.batch_skipped),
      Array.isArray(rec.skipped_files) ? rec.skipped_files : [], int(rec.direct_downloaded_count)]);
  }

  // The shots of the running burst that the back end has counted as saved. A new session sets
  // its count back to zero: the burst's shots counted before that stay counted.
  function savedInBurst(mem, count) {
    if (count < mem.lastCount) mem.startCount -= mem.lastCount;
    mem.lastCount = count;
    return count - mem.startCount;
  }

  function int(v) {
    const n = Math.trunc(Number(v));
    return Number.isFinite(n) ? n : 0;
  }

  function clamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }

  function online(rec) { return rec.connected === true || rec.direct_connected === true; }

  // rec: the camera status record; mem: the box's memory (changed here); now: milliseconds.
  // Returns { highlight, barPct, remaining: {key, vars}, label: {key, vars}, rerenderIn }.
  function view(rec, mem, now) {
    rec = rec && typeof rec === 'object' ? rec : {};
    const pending = Math.max(0, int(rec.pending_count));
    const downloading = rec.downloading === true || pending > 0;
    const remainingCount = downloading ? Math.max(1, pending) : 0;
    const remaining = { key: 'cam_dl_rem_fmt', vars: { N: remainingCount } };
    if (downloading) {
      const count = int(rec.direct_downloaded_count);
      const done = Math.max(0, int(rec.batch_done));
      if (!mem.active) {
        // A burst first seen part-way (the page opened late) already saved its first shots.
        mem.lastCount = count;
        mem.startCount = count - done;
        mem.online = false;
      }
      if (online(rec)) mem.online = true;
      savedInBurst(mem, count);
      mem.active = true;
      mem.seenEnd = '';
      const total = Math.max(1, int(rec.batch_total), done + remainingCount);
      mem.batchTotal = total;
      const pct = clamp(clamp(int(rec.download_percent), 0, 100), 4, 99);
      const file = String(rec.current_file == null ? '' : rec.current_file).trim();
      if (file) mem.lastFile = file;
      let label;
      if (total > 1) {
        label = { key: 'cam_dl_active_multi',
          vars: { CUR: Math.min(total, done + 1), TOT: total, FILE: file ? ' · ' + file : '', PCT: pct } };
      } else {
        label = { key: 'cam_dl_active_one', vars: { FILE: file ? ' ' + file : '', PCT: pct } };
      }
      return { highlight: true, barPct: pct, remaining, label, rerenderIn: null, ...listed(mem) };
    }
    // A burst that ended short that the page never saw running (it started and was cut between
    // two looks): the camera's record says so at once.
    const skippedNow = Math.max(0, int(rec.batch_skipped));
    if (!mem.active && int(rec.batch_total) >= 1 && int(rec.batch_done) + skippedNow < int(rec.batch_total) &&
        endKey(rec) !== mem.seenEnd && mem.seenEnd !== '') {
      mem.active = true;
      mem.batchTotal = int(rec.batch_total);
      mem.lastCount = int(rec.direct_downloaded_count);
      mem.startCount = mem.lastCount - int(rec.batch_done);
      mem.online = false;
    }
    if (mem.active) {
      mem.active = false;
      mem.endedAt = now;
      mem.seenEnd = endKey(rec);
      // A finished burst reports batch_done == batch_total, and its shots are counted as saved;
      // anything less means some were never saved (a pulled cable, a full disk), and the box
      // must not claim success. A camera that went away before the finish stopped the burst,
      // even when every shot announced so far was saved: those still in its buffer never were.
      // Files the camera sent that were not photos (too small) were skipped, not lost: the burst
      // is complete, and says how many it saved of how many, and which it skipped and why.
      const skipped = Math.max(0, int(rec.batch_skipped));
      const complete = int(rec.batch_total) >= 1 && int(rec.batch_done) + skipped >= int(rec.batch_total);
      const gone = mem.online && !online(rec);
      const saved = clamp(savedInBurst(mem, int(rec.direct_downloaded_count)), 0, mem.batchTotal);
      // Every file the camera named as not saved joins the list, and so does the one a cut
      // transfer left when the camera named none; the list only grows until dismissed.
      const files = Array.isArray(rec.skipped_files) ? rec.skipped_files.map(f => String(f)) : [];
      for (const f of files) addProblem(mem, namedProblem(f));
      mem.unnamed += Math.max(0, skipped - Math.min(skipped, files.length));
      if (!complete && (gone || saved < mem.batchTotal)) {
        mem.failed = { saved, total: mem.batchTotal, stopped: gone };
        mem.skipped = null;
        if (files.length <= skipped) {
          addProblem(mem, { file: mem.lastFile, why: '', key: gone ? 'cam_dl_why_stopped' : 'cam_dl_why_failed' });
        }
      } else if (complete && skipped > 0) {
        mem.failed = null;
        mem.skipped = { DONE: Math.max(0, int(rec.batch_done)), TOT: int(rec.batch_total), N: skipped };
      }
      mem.lastFile = '';
    } else if (!mem.seenEnd) {
      mem.seenEnd = endKey(rec);
    }
    if (mem.failed) {
      const err = String(rec.direct_error == null ? '' : rec.direct_error).trim();
      return { highlight: false, barPct: 0, remaining, failed: true,
        label: { key: mem.failed.stopped ? 'cam_dl_stopped_fmt' : 'cam_dl_failed_fmt',
          vars: { DONE: mem.failed.saved, TOT: mem.failed.total, ERR: err ? ' · ' + err : '' } },
        rerenderIn: null, ...listed(mem) };
    }
    if (mem.skipped) {
      // A failure too: stays, with the files named below it, until the operator dismisses it.
      return { highlight: false, barPct: 100, remaining, failed: true,
        label: { key: 'cam_dl_skipped_fmt', vars: mem.skipped }, rerenderIn: null, ...listed(mem) };
    }
    const since = now - mem.endedAt;
    if (mem.batchTotal > 0 && mem.endedAt > 0 && since < DONE_MS) {
      return { highlight: false, barPct: 100, remaining,
        label: { key: 'cam_dl_done_fmt', vars: { TOT: mem.batchTotal } },
        rerenderIn: Math.max(80, RERENDER_AFTER_MS - since), ...listed(mem) };
    }
    const count = int(rec.direct_downloaded_count);
    const label = count > 0 ? { key: 'cam_dl_total_fmt', vars: { N: count } } : { key: 'cam_dl_idle', vars: {} };
    return { highlight: false, barPct: 0, remaining, label, rerenderIn: null, ...listed(mem) };
  }

  // The failure list as the box shows it: present only while it holds something.
  function listed(mem) {
    if (!mem.problems.length && !mem.unnamed) return {};
    return { problems: mem.problems.slice(), unnamed: mem.unnamed };
  }

  return { view, newMemory, dismiss, forSession, DONE_MS, MAX_PROBLEMS };
})();

if (typeof module !== 'undefined') module.exports = KDownload;
