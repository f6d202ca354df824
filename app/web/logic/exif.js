// The stage's one-line photo summary from the photo information record.
const KExif = (() => {
  function clean(v) {
    if (v == null) return '';
    const s = String(v).trim();
    return s === '-' ? '' : s;
  }

  // "ISO 100" and "iso-200" are kept; "100" becomes "ISO 100"; "ISOx" is not a prefix.
  function isoPart(v) {
    if (!v) return '';
    return /^iso(?![A-Za-z0-9_])/i.test(v) ? v : 'ISO ' + v;
  }

  function line(exif) {
    if (!exif || typeof exif !== 'object') return '--';
    const model = clean(exif.model);
    const parts = [clean(exif.shutter), clean(exif.aperture), isoPart(clean(exif.iso)),
      clean(exif.focal)].filter(Boolean);
    if (model && parts.length) return model + ' · ' + parts.join(' · ');
    if (parts.length) return parts.join(' · ');
    if (model) return model;
    return '--';
  }

  return { line, isoPart };
})();

if (typeof module !== 'undefined') module.exports = KExif;
