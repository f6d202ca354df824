// Choosers of folders and files. Where none can open (Korvane without a display, its page in a
// browser) the back end says so: the page says it once and shows, under every chooser button, a
// field for the path. A typed path goes to the chooser's own route, which checks it as the
// chooser would limit it, and then takes the road of a chosen path.
const Pickers = { unavailable: false, fields: new Map() };

// The request member carrying a typed path; none when the chooser is to open.
function typedMember(typed) {
  return typeof typed === 'string' ? { path: typed } : {};
}

// The value a chooser is choosing, where its dialog opens ({} when there is none).
function startMember(value) {
  return typeof value === 'string' && value.trim() ? { initialdir: value.trim() } : {};
}

// The hidden field standing in for the chooser button `buttonId`: `use(path)` runs the
// button's flow with the typed path. The field goes after `anchor`, else after the button's row.
function addTypedPath(buttonId, placeholderKey, use, anchor) {
  const button = $(buttonId);
  const input = el('input', { type: 'text', id: buttonId + 'Typed', className: 'typed-path-input',
    spellcheck: false, autocomplete: 'off', placeholder: t(placeholderKey) });
  input.dataset.i18nPlaceholder = placeholderKey;
  const go = el('button', { type: 'button', id: buttonId + 'TypedGo', className: 'btn small' }, t('typed_path_go'));
  go.dataset.i18n = 'typed_path_go';
  const row = el('div', { className: 'typed-path hidden' }, input, go);
  const submit = async () => {
    const typed = input.value.trim();
    if (!typed) {
      input.focus();
      return;
    }
    go.disabled = true;
    try {
      await use(typed);
    } finally {
      go.disabled = false;
    }
  };
  go.addEventListener('click', submit);
  input.addEventListener('keydown', e => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    submit();
  });
  (anchor || button.closest('.path-row') || button).after(row);
  Pickers.fields.set(buttonId, { row, input });
}

// True when a chooser's reply is a failure, which is then shown: no chooser can open (the typed
// fields appear), or the back end's own error (a typed path it refused).
function pickFailed(reply, buttonId) {
  if (reply && reply.no_picker === true) {
    showTypedPaths(buttonId);
    return true;
  }
  if (!reply || reply.ok !== true) {
    toast(apiError(reply));
    return true;
  }
  return false;
}

// The path a chooser's reply carries in `member`, '' when it carries none: cancelled, or a
// failure, which pickFailed has shown.
function pickedPath(reply, buttonId, member = 'path') {
  if (pickFailed(reply, buttonId)) return '';
  return typeof reply[member] === 'string' ? reply[member] : '';
}

function showTypedPaths(buttonId) {
  if (!Pickers.unavailable) {
    Pickers.unavailable = true;
    for (const f of Pickers.fields.values()) show(f.row, true);
    toast(t('no_picker_note'));
  }
  const f = Pickers.fields.get(buttonId);
  if (f) f.input.focus();
}
