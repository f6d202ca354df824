// The three views. The Catalogue and Watermark views register what they do on showing.
const VIEWS = ['tether', 'viewer', 'watermark'];
const viewHooks = {};

function switchMode(mode) {
  if (!VIEWS.includes(mode)) return;
  Page.view = mode;
  for (const tab of document.querySelectorAll('#viewTabs .tab')) {
    tab.classList.toggle('active', tab.dataset.mode === mode);
  }
  for (const v of VIEWS) show($('view-' + v), v === mode);
  if (mode === 'tether') {
    requestAnimationFrame(() => {
      const img = $('stageImg');
      if (img.complete && img.naturalWidth && !img.classList.contains('hidden')) stageHooks.forEach(h => h('layout'));
    });
  }
  if (viewHooks[mode]) viewHooks[mode]();
}

function wireViews() {
  for (const tab of document.querySelectorAll('#viewTabs .tab')) {
    tab.addEventListener('click', () => switchMode(tab.dataset.mode));
  }
  // A drop-down of a view lets go of the keyboard focus once chosen: the arrows and letters
  // that follow belong to the view (the competitor list, the photos), not to the list.
  document.addEventListener('change', e => {
    const n = e.target;
    if (n.tagName === 'SELECT' && !n.closest('.modal')) n.blur();
  });
}
