// The settings dialog's values and what a save sends; the update dialog's texts.
const KSettings = (() => {
  // The dialog's values from the held configuration.
  function fromConfig(cfg) {
    const c = cfg && typeof cfg === 'object' ? cfg : {};
    return {
      live_autofollow: c.live_autofollow !== false,
      ordine_discendente: c.ordine_discendente !== false,
      direct_tether_enabled: c.direct_tether_enabled !== false,
      direct_store_mode: c.direct_store_mode === 'pc_only' ? 'pc_only' : 'pc_and_card',
      enhancement_on: c.enhancement_preset !== 'off',
      author_text: typeof c.author_text === 'string' ? c.author_text : '',
      copyright_text: typeof c.copyright_text === 'string' ? c.copyright_text : '',
    };
  }

  // The members to post: only those the operator changed since the dialog was filled, so a
  // setting changed elsewhere meanwhile is never put back.
  function changes(filled, now) {
    const body = {};
    for (const k of ['live_autofollow', 'ordine_discendente', 'direct_tether_enabled', 'direct_store_mode']) {
      if (now[k] !== filled[k]) body[k] = now[k];
    }
    if (now.enhancement_on !== filled.enhancement_on) body.enhancement_preset = now.enhancement_on ? 'low' : 'off';
    for (const k of ['author_text', 'copyright_text']) {
      if (String(now[k]).trim() !== String(filled[k]).trim()) body[k] = String(now[k]).trim();
    }
    return body;
  }

  // "2026-05-17" reads 17/05/2026 in Italian; anything else is shown as it is.
  function releaseDate(date, lang) {
    const s = date === null || date === undefined ? '' : String(date);
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
    return m && lang !== 'en' ? `${m[3]}/${m[2]}/${m[1]}` : s;
  }

  function texts(list) {
    return Array.isArray(list) ? list.filter(x => x !== null && x !== undefined).map(String) : [];
  }

  // The highlights in the page's language, else the other one.
  function highlights(upd, lang) {
    const it = texts(upd && upd.highlights_it);
    const en = texts(upd && upd.highlights_en);
    if (lang === 'en') return en.length ? en : it;
    return it.length ? it : en;
  }

  function versions(upd) {
    const u = upd || {};
    const cur = u.current_version ? String(u.current_version) : '';
    return { CUR: cur || '--', NEW: u.latest_version ? String(u.latest_version) : cur || '--' };
  }

  return { fromConfig, changes, releaseDate, highlights, versions };
})();

if (typeof module !== 'undefined') module.exports = KSettings;
