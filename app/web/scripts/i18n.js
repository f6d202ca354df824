// The two languages: lookup and the pass over the markup's text attributes.
const I18N = KText.mergeTables([I18N_SHELL, I18N_TETHER, I18N_DIALOGS, I18N_COMPETITORS, I18N_SETTINGS, I18N_MANUAL,
  I18N_KEYS, I18N_WATERMARK, I18N_CATALOG, I18N_PICKERS]);

function t(key, vars) {
  const text = KText.lookup(I18N, Page.lang, key);
  return vars ? KText.format(text, vars) : text;
}

// Runs after the static texts are set; views add their own redraws.
const languageHooks = [];

function applyLanguage(lang) {
  Page.lang = lang === 'en' ? 'en' : 'it';
  Store.set(STORAGE_KEYS.lang, Page.lang);
  document.documentElement.lang = Page.lang;
  setText($('langBtn'), Page.lang.toUpperCase());
  for (const n of document.querySelectorAll('[data-i18n]')) setText(n, t(n.dataset.i18n));
  for (const n of document.querySelectorAll('[data-i18n-html]')) setRich(n, t(n.dataset.i18nHtml));
  for (const n of document.querySelectorAll('[data-i18n-placeholder]')) n.placeholder = t(n.dataset.i18nPlaceholder);
  for (const n of document.querySelectorAll('[data-i18n-title]')) n.title = t(n.dataset.i18nTitle);
  for (const hook of languageHooks) hook();
  renderCameraDownloadBar(Page.state ? Page.state.sony_status : {});
  if (Page.state) renderState(Page.state);
}

function toggleLanguage() {
  applyLanguage(Page.lang === 'it' ? 'en' : 'it');
}
