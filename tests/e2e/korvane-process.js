// The real korvane program for the browser journeys: a private HOME, a stand-in camera-bridge,
// and a stand-in xdg-open that writes down what it was asked to open (korvane, finding no
// display, asks the desktop to open its own address; a batch asks it to open its folder).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const BIN = process.env.KORVANE_BIN || path.join(__dirname, '..', '..', 'build', 'korvane');

// A journey that failed before stopping its program leaves no program behind when the run ends.
const running = new Set();
process.on('exit', () => { for (const p of running) p.kill('SIGKILL'); });

class Korvane {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-e2e-'));
    this.home = path.join(this.root, 'home');
    this.bin = path.join(this.root, 'bin');
    this.master = path.join(this.home, 'Desktop', 'Scatti_Tethering');
    this.openedFile = path.join(this.root, 'opened');
    this.process = null;
    this.openedBefore = 0;
    fs.mkdirSync(this.bin);
    fs.mkdirSync(this.home);
    fs.writeFileSync(path.join(this.bin, 'xdg-open'),
      `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.openedFile}'\n`, { mode: 0o755 });
    fs.writeFileSync(path.join(this.bin, 'camera-bridge'), '#!/bin/sh\nexec cat > /dev/null\n', { mode: 0o755 });
  }

  // Starts the program on the same HOME as any run before it.
  start() {
    const env = { ...process.env, HOME: this.home, TG_CAMERA_BRIDGE: path.join(this.bin, 'camera-bridge'),
      PATH: `${this.bin}:/usr/bin:/bin` };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.XDG_CONFIG_HOME;
    this.openedBefore = this.opened().length;
    const err = fs.openSync(path.join(this.root, 'korvane.stderr'), 'a');
    const child = spawn(BIN, [], { env, stdio: ['ignore', 'ignore', err] });
    running.add(child);
    child.once('exit', () => running.delete(child));
    this.process = child;
    fs.closeSync(err);
    return this;
  }

  // Every target the program asked the desktop to open, in order.
  opened() {
    if (!fs.existsSync(this.openedFile)) return [];
    const text = fs.readFileSync(this.openedFile, 'utf8');
    return text.slice(0, text.lastIndexOf('\n') + 1).split('\n').filter(Boolean);
  }

  // The address the running program asked to be opened. A sanitizer build starting on a busy
  // machine may take long: it is waited for while it runs (two minutes at most), and a program
  // that ended is said at once.
  async address() {
    for (let i = 0; i < 2400; i++) {
      const own = this.opened().slice(this.openedBefore).find(t => t.startsWith('http'));
      if (own) return own;
      const p = this.process;
      if (p && (p.exitCode !== null || p.signalCode !== null)) {
        throw new Error(`korvane ended (${p.exitCode ?? p.signalCode}) before it asked for its page to be opened`);
      }
      await new Promise(r => setTimeout(r, 50));
    }
    throw new Error('korvane never asked for its page to be opened');
  }

  // Ends the program with SIGTERM, and SIGKILL if it has not gone within 10 s; how it ended
  // ({ code, signal }).
  async stop() {
    const p = this.process;
    if (!p) return null;
    if (p.exitCode === null && p.signalCode === null) {
      const exited = new Promise(r => p.once('exit', r));
      p.kill('SIGTERM');
      const timer = setTimeout(() => p.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    }
    return { code: p.exitCode, signal: p.signalCode };
  }

  // Stops the program, which must end cleanly, and starts it again; the new address.
  async restart() {
    const ended = await this.stop();
    if (ended && (ended.code !== 0 || ended.signal)) {
      throw new Error(`korvane ended with ${JSON.stringify(ended)}:\n` + this.log().slice(-4000));
    }
    return this.start().address();
  }

  log() {
    const file = path.join(this.root, 'korvane.stderr');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  }

  // Stops the program and removes its folder; after a failure the end of its log is printed.
  async dispose(failed) {
    await this.stop();
    if (failed) process.stderr.write(this.log().slice(-4000));
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

module.exports = { Korvane };
