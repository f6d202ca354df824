// One call to the back end. Always resolves to an object with `ok`; never throws.
async function api(url, body, options = {}) {
  const init = body === undefined
    ? { method: 'GET' }
    : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
  let timer = null;
  if (options.timeoutMs) {
    const ctl = new AbortController();
    init.signal = ctl.signal;
    timer = setTimeout(() => ctl.abort(), options.timeoutMs);
  }
  try {
    const res = await fetch(url, init);
    const data = await res.json();
    if (!data || typeof data !== 'object' || Array.isArray(data)) throw new Error('not an object');
    if (!res.ok && !('ok' in data)) data.ok = false;
    return data;
  } catch (e) {
    return { ok: false, error: t('err_server') };
  } finally {
    if (timer) clearTimeout(timer);
  }
}

// What was done, followed by what failed when a successful reply also carries an error (some
// photos not written, settings not saved).
function doneWithError(done, reply) {
  return reply && typeof reply.error === 'string' && reply.error ? done + ' \u2014 ' + reply.error : done;
}

// The native chooser, opened in the folder it is choosing when one is known; with `typed`, the
// path the operator typed where no chooser can open, checked instead. `extra` joins the body
// (new_folder: a typed folder may be one not made yet).
function pickPath(kind, title, initialdir, typed, extra = {}) {
  return api('/api/dialog', { kind, title, ...extra, ...startMember(initialdir), ...typedMember(typed) });
}

// The folder that holds a file ("" for a bare name).
function parentFolder(path) {
  const s = typeof path === 'string' ? path.replace(/\/+$/, '') : '';
  const at = s.lastIndexOf('/');
  return at > 0 ? s.slice(0, at) : at === 0 ? '/' : '';
}

// The reply's own error text, else a fixed one.
function apiError(reply) {
  return reply && typeof reply.error === 'string' && reply.error ? reply.error : t('err_generic');
}

function query(params) {
  return Object.entries(params).map(([k, v]) => encodeURIComponent(k) + '=' + encodeURIComponent(v)).join('&');
}
