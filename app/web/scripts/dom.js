// DOM helpers. Outside data only ever becomes text nodes or properties, never markup.
function $(id) { return document.getElementById(id); }

function el(tag, props = {}, ...children) {
  const n = Object.assign(document.createElement(tag), props);
  n.append(...children.filter(c => c != null));
  return n;
}

// Replaces a node's children; null children (an absent part) are left out, as in el().
function setChildren(node, ...children) {
  node.replaceChildren(...children.filter(c => c != null));
}

function setText(node, text) {
  if (node && node.textContent !== text) node.textContent = text;
}

function show(node, on) {
  if (node) node.classList.toggle('hidden', !on);
}

// Shown or not while keeping its place, so a toolbar does not move under the pointer when a
// selection appears.
function reserve(node, on) {
  if (node) node.classList.toggle('vacant', !on);
}

// A table text with bold runs: built from text nodes and <b> elements.
function setRich(node, template, vars) {
  if (!node) return;
  node.replaceChildren(...KText.richRuns(template, vars).map(r =>
    r.bold ? el('b', {}, r.text) : document.createTextNode(r.text)));
}

// A picture that cannot be shown (a RAW without a preview) leaves the browser's broken-image
// icon: its holder shows the text placeholder instead (styles: .no-preview).
function placeholderOnError(img, holder) {
  img.addEventListener('error', () => {
    if (!img.getAttribute('src')) return;
    holder.dataset.noPreview = t('stage_err_title');
    holder.classList.add('no-preview');
  });
  img.addEventListener('load', () => holder.classList.remove('no-preview'));
}

// Colour labels map through this table only; anything else has no colour.
const LABEL_COLORS = { red: '#ef4444', yellow: '#eab308', green: '#22c55e', blue: '#3b82f6' };

function labelColor(label) {
  return Object.prototype.hasOwnProperty.call(LABEL_COLORS, label) ? LABEL_COLORS[label] : '';
}

// A value for a CSS url(): always quoted, with the characters that end a string escaped.
function cssUrl(url) {
  return 'url("' + String(url).replace(/["\\\n\r\f]/g, c => '\\' + c.charCodeAt(0).toString(16) + ' ') + '")';
}
