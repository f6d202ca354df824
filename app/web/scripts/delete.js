// The delete dialog, shared by the Tethering and Catalogue views.
const DeleteFlow = { scope: '', folder: '', files: [] };

// Catalogue deletes are handled by the Catalogue view when it registers itself here.
const deleteHandlers = {};

function openDeleteFlow(scope, folder, files) {
  files = (files || []).filter(f => typeof f === 'string' && f);
  if (!files.length) return;
  if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
  Object.assign(DeleteFlow, { scope, folder: folder || '', files });
  setText($('deleteLabel'), KPaths.deleteLabel(files));
  openModal('deleteModal');
}

function closeDeleteFlow() {
  const held = tetherConfirmOpen();
  closeModal('deleteModal');
  // A shot that waited behind the confirmation may take the stage.
  if (held) rerenderTether();
}

// The confirmation names the Tethering photos it is for: the stage stays on them while it is open.
function tetherConfirmOpen() {
  return DeleteFlow.scope === 'tether' && isModalOpen('deleteModal');
}

// The lightbox lies over the Catalogue, so its photo is the Catalogue's.
function requestDelete() {
  if ((Page.view === 'viewer' || lightboxOpen()) && deleteHandlers.viewerRequest) {
    deleteHandlers.viewerRequest();
    return;
  }
  openDeleteFlow('tether', '', tetherTargets());
}

async function confirmDelete() {
  closeDeleteFlow();
  const { scope, folder, files } = DeleteFlow;
  if (scope === 'viewer') {
    if (deleteHandlers.viewerConfirm) await deleteHandlers.viewerConfirm(folder, files);
    return;
  }
  const next = KSelection.nextFocusAfterDelete(Tether.list, Tether.sel.focus, files);
  const r = await api('/api/photos/delete', { files });
  if (r.ok !== true) {
    toast(apiError(r));
    return;
  }
  const sel = Tether.sel;
  for (const f of files) sel.selected.delete(f);
  sel.focus = next;
  if (!sel.selected.size && sel.focus) {
    sel.selected.add(sel.focus);
    sel.anchor = sel.focus;
  }
  toast(t('toast_deleted'));
  await refreshState();
}

function wireDeleteFlow() {
  $('deleteConfirm').addEventListener('click', confirmDelete);
  $('deleteCancel').addEventListener('click', closeDeleteFlow);
  $('deleteX').addEventListener('click', closeDeleteFlow);
}
