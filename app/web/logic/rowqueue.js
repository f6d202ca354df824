// The list's active row and the tag requests that use it, in one line. Row selections are
// posted one at a time and only the newest waiting one is sent; a tag request queued after a
// selection runs once the back end has that row, so the label written is the row the operator
// saw highlighted.
class KRowQueue {
  // postSelect(index) -> Promise of the reply; onSelected(index, reply) runs after each post.
  constructor(postSelect, onSelected) {
    this.postSelect = postSelect;
    this.onSelected = onSelected;
    this.queue = [];
    this.running = false;
    this.selecting = false;
    this.highlight = null; // the row last chosen on screen
  }

  select(index) {
    this.highlight = index;
    const last = this.queue[this.queue.length - 1];
    if (last && last.kind === 'select') last.index = index;
    else this.queue.push({ kind: 'select', index });
    this.drain();
  }

  // Runs fn after every selection made so far; resolves with its result.
  run(fn) {
    return new Promise((resolve, reject) => {
      this.queue.push({ kind: 'run', fn, resolve, reject });
      this.drain();
    });
  }

  // A selection not yet confirmed: the screen's row is newer than the back end's.
  pending() {
    return this.selecting || this.queue.some(item => item.kind === 'select');
  }

  async drain() {
    if (this.running) return;
    this.running = true;
    try {
      while (this.queue.length) {
        const item = this.queue.shift();
        if (item.kind === 'select') {
          this.selecting = true;
          let reply;
          try {
            reply = await this.postSelect(item.index);
          } catch (e) {
            reply = null;
          }
          this.selecting = false;
          this.onSelected(item.index, reply || { ok: false });
        } else {
          try {
            item.resolve(await item.fn());
          } catch (e) {
            item.reject(e);
          }
        }
      }
    } finally {
      this.running = false;
    }
  }
}

if (typeof module !== 'undefined') module.exports = KRowQueue;
