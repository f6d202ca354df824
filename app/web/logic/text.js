// Text tables: lookup with fallbacks, placeholders and the bold-only inline markup.
const KText = (() => {
  const PLACEHOLDER = /\{([A-Z]+)\}/g;

  // Placeholders are replaced in one pass, so a value holding "{N}" stays as it is.
  function format(template, vars) {
    return String(template).replace(PLACEHOLDER, (m, k) =>
      vars && Object.prototype.hasOwnProperty.call(vars, k) ? String(vars[k]) : m);
  }

  // The current language's text, else the Italian one, else the key itself.
  function lookup(tables, lang, key) {
    const own = tables[lang];
    if (own && Object.prototype.hasOwnProperty.call(own, key)) return own[key];
    const it = tables.it;
    if (it && Object.prototype.hasOwnProperty.call(it, key)) return it[key];
    return key;
  }

  function mergeTables(parts) {
    const out = { it: {}, en: {} };
    for (const part of parts) {
      for (const lang of ['it', 'en']) Object.assign(out[lang], part[lang]);
    }
    return out;
  }

  function placeholders(text) {
    return [...String(text).matchAll(PLACEHOLDER)].map(m => m[1]).sort();
  }

  // Splits a table text into runs; <b>...</b> is the only markup a table may hold. Placeholders
  // are filled per run, so a value from outside never becomes markup.
  function richRuns(template, vars) {
    const runs = [];
    const re = /<b>([\s\S]*?)<\/b>/g;
    let at = 0;
    let m;
    const src = String(template);
    while ((m = re.exec(src)) !== null) {
      if (m.index > at) runs.push({ bold: false, text: format(src.slice(at, m.index), vars) });
      runs.push({ bold: true, text: format(m[1], vars) });
      at = m.index + m[0].length;
    }
    if (at < src.length) runs.push({ bold: false, text: format(src.slice(at), vars) });
    return runs;
  }

  return { format, lookup, mergeTables, placeholders, richRuns };
})();

if (typeof module !== 'undefined') module.exports = KText;
