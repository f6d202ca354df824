// Toast and dialogs.
let toastTimer = null;

function toast(message) {
  const box = $('toast');
  if (!box) return;
  setText(box, String(message));
  show(box, true);
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => show(box, false), 2800);
}

function openModal(id) { show($(id), true); }
function closeModal(id) { show($(id), false); }
function isModalOpen(id) { const m = $(id); return !!m && !m.classList.contains('hidden'); }

// Dialogs of the views, opened from the top bar, the menu and the panels; each view's script
// registers its opener here.
const dialogOpeners = {};

function openDialog(name) {
  if (Object.prototype.hasOwnProperty.call(dialogOpeners, name)) dialogOpeners[name]();
}
