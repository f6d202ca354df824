// The state cycle: the heartbeat every 900 ms and the full state when the version moves.
const HEARTBEAT_MS = 900;
const HEARTBEAT_TIMEOUT_MS = 4000;

// The state is asked with the version of the competitor list the page holds: when that is
// still the list, the reply leaves it out and the held list is kept (same object, so the sheet
// is not rebuilt); a long list is then sent only when it changed.
async function fetchState() {
  const held = Page.state && Page.state.excel && Number.isSafeInteger(Page.state.excel_version) ? Page.state : null;
  const url = held ? '/api/state?' + query({ excel_version: held.excel_version }) : '/api/state';
  const reply = await api(url, undefined, { timeoutMs: 15000 });
  if (reply && reply.ok === true && reply.excel_unchanged === true) {
    if (!held || reply.excel_version !== held.excel_version) return { ok: false };
    reply.excel = held.excel;
    delete reply.excel_unchanged;
  }
  return reply;
}

const stateCycle = new KStateCycle(
  fetchState,
  (reply, sentAt) => {
    Page.stateSentAt = sentAt;
    // A camera record pushed after this state was asked for is newer than the state's.
    if (sentAt < Page.pushSentAt && Page.state && Page.state.sony_status) reply.sony_status = Page.state.sony_status;
    renderState(reply);
  });

let heartbeatInFlight = false;

// One heartbeat at a time: a tick while the previous one waits is skipped, and a reply that
// never comes is given up after the time-out.
async function heartbeatTick() {
  if (heartbeatInFlight) return;
  heartbeatInFlight = true;
  try {
    const sentAt = stateCycle.nextSeq();
    const reply = await api('/api/heartbeat', {}, { timeoutMs: HEARTBEAT_TIMEOUT_MS });
    const held = Page.state;
    const d = KHeartbeat.decide(held, Page.stateSentAt, reply, sentAt);
    if (d.action === 'reload') {
      stateCycle.request(reply.state_version);
    } else if (d.action === 'merge') {
      KHeartbeat.merge(held, reply, sentAt < Page.pushSentAt ? ['sony_status'] : []);
      renderLiveStatus(held);
      if (d.reloadAfter) stateCycle.request();
    }
  } catch (e) {
    // the next tick tries again
  } finally {
    heartbeatInFlight = false;
  }
}

function refreshState() {
  return stateCycle.request();
}

// The send order of each field's last edit. A state asked for before it still holds what the
// field had, and its reply, however late, must not put that back over the operator's choice.
const fieldEditedAt = new WeakMap();

function noteFieldEdit(e) {
  fieldEditedAt.set(e.target, stateCycle.nextSeq());
}

function wireStateFields() {
  document.addEventListener('input', noteFieldEdit, true);
  document.addEventListener('change', noteFieldEdit, true);
}

// Puts a value of the shown state into a field the operator is not in and has not changed
// since that state was asked for.
function setIfIdle(node, value) {
  if (!node || document.activeElement === node || node.value === value) return;
  if (Page.stateSentAt < (fieldEditedAt.get(node) || 0)) return;
  node.value = value;
}

const stateRenderers = [];

// The whole screen from a full state.
function renderState(s) {
  if (!s || s.ok !== true) return;
  Page.state = s;
  renderLiveStatus(s);
  for (const render of stateRenderers) render(s);
}
