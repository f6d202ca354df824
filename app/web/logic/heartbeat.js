// What a heartbeat reply means for the page, and the full state's single-flight cycle.
const KHeartbeat = (() => {
  const MERGED = ['update', 'sony_status', 'job_provini', 'job_2000', 'kpi'];
  const JOBS = ['job_provini', 'job_2000'];

  // held: the state shown; heldSentAt / replySentAt: send order of the two requests. A reply
  // sent before the shown state was asked for is older than the screen and is dropped; the
  // version is compared for difference only, since a restarted back end counts from 1 again.
  function decide(held, heldSentAt, reply, replySentAt) {
    if (!reply || reply.ok !== true) return { action: 'ignore' };
    if (!held) return { action: 'reload' };
    if (replySentAt < heldSentAt) return { action: 'ignore' };
    if (reply.state_version !== held.state_version) return { action: 'reload' };
    const ended = JOBS.some(k => held[k] && held[k].running === true &&
      reply[k] && typeof reply[k] === 'object' && reply[k].running !== true);
    return { action: 'merge', reloadAfter: ended };
  }

  // keep: members the page has newer values of than the reply (the camera record pushed by
  // the window after this heartbeat was sent).
  function merge(held, reply, keep = []) {
    for (const k of MERGED) {
      if (Object.prototype.hasOwnProperty.call(reply, k) && !keep.includes(k)) held[k] = reply[k];
    }
  }

  return { decide, merge, MERGED };
})();

// One full state load at a time. A request made while one is in flight is remembered and
// answered by one more load after it, so a change made meanwhile is never missed and loads
// never pile up behind a slow back end.
class KStateCycle {
  // fetchState() -> Promise of a reply; render(reply, sentAt) is called for each usable reply.
  constructor(fetchState, render) {
    this.fetchState = fetchState;
    this.render = render;
    this.inFlight = null;
    this.again = false;
    this.wanted = undefined;
    this.seq = 0;
    this.shownSentAt = 0;
    this.loads = 0;
  }

  // Sequence numbers order full loads and heartbeats by the time they were sent.
  nextSeq() { return ++this.seq; }

  // version: the state version a heartbeat saw, when that is why the load is asked for. During
  // a load such a request is answered again only when the load did not bring that version;
  // any other request during a load always gets one more load.
  request(version) {
    if (this.inFlight) {
      if (version === undefined) this.again = true;
      else this.wanted = version;
      return this.inFlight;
    }
    this.inFlight = this.run().finally(() => { this.inFlight = null; });
    return this.inFlight;
  }

  async run() {
    for (;;) {
      this.again = false;
      this.wanted = undefined;
      const sentAt = this.nextSeq();
      this.loads++;
      let reply = null;
      try {
        reply = await this.fetchState();
      } catch (e) {
        reply = null;
      }
      const usable = reply && reply.ok === true;
      if (usable && sentAt >= this.shownSentAt) {
        this.shownSentAt = sentAt;
        this.render(reply, sentAt);
      }
      const moved = this.wanted !== undefined && (!usable || reply.state_version !== this.wanted);
      if (!this.again && !moved) return;
    }
  }
}

if (typeof module !== 'undefined') module.exports = { KHeartbeat, KStateCycle };
