// Marks posted in the order made, one at a time. A mark is shown at once; until the back end
// has taken it, it is laid over every state that arrives, and a refused post puts the photos'
// previous values back.
class KMarkQueue {
  // post(change) -> Promise of the reply; onDone(change, reply) runs after each post.
  constructor(post, onDone) {
    this.post = post;
    this.onDone = onDone;
    this.pending = [];
    this.running = false;
  }

  // change: { files: [rel...], values: {member: value}, before: Map(rel -> {member: value}) }
  push(change) {
    this.pending.push(change);
    if (!this.running) this.drain();
  }

  async drain() {
    this.running = true;
    try {
      while (this.pending.length) {
        const change = this.pending[0];
        let reply;
        try {
          reply = await this.post(change);
        } catch (e) {
          reply = { ok: false };
        }
        this.pending.shift();
        this.onDone(change, reply || { ok: false });
      }
    } finally {
      this.running = false;
    }
  }

  // Lays the marks not yet confirmed over the photos of a fresh state.
  overlay(byRel) {
    for (const change of this.pending) {
      for (const rel of change.files) {
        const p = byRel.get(rel);
        if (p) Object.assign(p, change.values);
      }
    }
  }

  // Puts back the values a refused change replaced, where nothing newer changed them since.
  static revert(change, byRel) {
    for (const rel of change.files) {
      const p = byRel.get(rel);
      const old = change.before.get(rel);
      if (!p || !old) continue;
      for (const [k, v] of Object.entries(change.values)) {
        if (p[k] === v) p[k] = old[k];
      }
    }
  }
}

if (typeof module !== 'undefined') module.exports = KMarkQueue;
