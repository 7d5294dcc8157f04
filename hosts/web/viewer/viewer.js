// The viewer page: files from the picker or a drop go to the decoding
// worker; their pages become thumbnails, the chosen page is shown with its
// facts, and pages are saved as PNG, one or all of them in a ZIP. A classic
// script after vendor/fflate.js (`fflate`) and worker-source.js, so that the
// page runs from file:// as from a server.
'use strict';

const THUMB_SIDE = 96;
const VIEW_SIDE = 4096;

const $ = (id) => document.getElementById(id);
// Browsers start no worker from a file:// page's own files, but do from a
// blob: URL of the page's making.
const worker = new Worker(URL.createObjectURL(new Blob([self.tspcxWorkerSource], { type: 'text/javascript' })));
const files = [];  // { id, name, pages: [facts] }
let selected = null;  // { file, page }
let zoom = null;  // null: fit the page to the window
let nextId = 1;
let pending = 0;
let finished = 0;

// One request to the worker; `onProgress` gets the fraction of a page decoded.
const waiting = new Map();
function ask(type, fields, transfer = [], onProgress = null) {
  const requestId = nextId++;
  pending += 1;
  showProgress(0);
  return new Promise((resolve, reject) => {
    waiting.set(requestId, { resolve, reject, onProgress });
    worker.postMessage({ type, requestId, ...fields }, transfer);
  });
}
worker.onmessage = ({ data }) => {
  const request = waiting.get(data.requestId);
  if (data.type === 'progress') {
    request.onProgress?.(data.fraction);
    showProgress(data.fraction);
    return;
  }
  waiting.delete(data.requestId);
  finished += 1;
  showProgress(0);
  if (data.type === 'done') request.resolve(data.result);
  else request.reject(new Error(data.message));
};

// The bar covers the requests made since it was last full, and stays full
// when they are all answered.
function showProgress(fraction) {
  const bar = $('progress');
  bar.hidden = false;
  bar.max = pending;
  bar.value = finished + fraction;
  if (finished === pending) pending = finished = 0;
}

function setStatus(text) { $('status').textContent = text; }

function stem(name) { return name.replace(/\.[^.]*$/, ''); }

// A page's PNG name as pcxconv gives it: NAME.png, or NAME-N.png for a DCX.
function pngName(file, page) {
  if (file.pages.length === 1) return `${stem(file.name)}.png`;
  const digits = String(file.pages.length).length;
  return `${stem(file.name)}-${String(page + 1).padStart(digits, '0')}.png`;
}

function paint(canvas, image) {
  canvas.width = image.width;
  canvas.height = image.height;
  canvas.getContext('2d').putImageData(new ImageData(image.rgba, image.width, image.height), 0, 0);
}

function showError(name, message) {
  const item = document.createElement('li');
  item.textContent = `${name}: ${message}`;
  item.dataset.file = name;
  $('errors').append(item);
}

async function addThumbnail(file, page, group) {
  const figure = document.createElement('figure');
  figure.dataset.file = String(file.id);
  figure.dataset.page = String(page);
  const caption = document.createElement('figcaption');
  caption.textContent = file.pages.length > 1 ? `${file.name} · ${page + 1}` : file.name;
  const canvas = document.createElement('canvas');
  figure.append(canvas, caption);
  figure.addEventListener('click', () => select(file, page));
  group.append(figure);
  if (file.pages[page].error) {
    caption.textContent += ` — ${file.pages[page].error}`;
    return;
  }
  try {
    paint(canvas, await ask('render', { fileId: file.id, page, maxSide: THUMB_SIDE }));
  } catch (error) {
    caption.textContent += ` — ${error.message}`;
  }
}

// Each file's thumbnails in a group of their own, in the order the files came.
async function openFile(blob) {
  const file = { id: nextId++, name: blob.name, pages: [] };
  const group = document.createElement('div');
  $('strip').append(group);
  try {
    const bytes = await blob.arrayBuffer();
    file.pages = (await ask('open', { fileId: file.id, bytes }, [bytes])).pages;
  } catch (error) {
    showError(file.name, error.message);
    group.remove();
    return;
  }
  files.push(file);
  $('save-zip').disabled = false;
  if (selected == null) select(file, 0);
  // All asked at once, so that the bar covers the file; the worker answers in order.
  await Promise.all(file.pages.map((_, page) => addThumbnail(file, page, group)));
}

async function openFiles(list) {
  $('hint').hidden = true;
  setStatus(`opening ${list.length} file(s)`);
  await Promise.all(Array.from(list, openFile));
  setStatus(`${files.length} file(s) open`);
}

function showFacts(facts) {
  const rows = facts.error ? [['error', facts.error]] : [
    ['size', `${facts.width} × ${facts.height}`],
    ['depth', `${facts.bitsPerPixel} bits per pixel (${facts.layout.planes} plane(s) of ${facts.layout.bitsPerPlane})`],
    ['palette', facts.colours ? `${facts.colours} colours` : 'none (true colour)'],
    ['resolution', `${facts.dpi.x} × ${facts.dpi.y} dpi`],
    ...(facts.pngRefusal ? [['PNG', facts.pngRefusal]] : []),
  ];
  const list = document.createElement('dl');
  for (const [term, value] of rows) {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    dd.dataset.fact = term;
    list.append(dt, dd);
  }
  $('facts').replaceChildren(list);
}

async function select(file, page) {
  selected = { file, page };
  for (const figure of $('strip').querySelectorAll('figure')) {
    figure.classList.toggle('selected',
      figure.dataset.file === String(file.id) && figure.dataset.page === String(page));
  }
  const facts = file.pages[page];
  showFacts(facts);
  $('save-png').disabled = Boolean(facts.error || facts.pngRefusal);
  if (facts.error) return;
  const view = $('view');
  try {
    const image = await ask('render', { fileId: file.id, page, maxSide: VIEW_SIDE });
    if (selected.file !== file || selected.page !== page) return;
    paint(view, image);
    view.hidden = false;
    view.dataset.file = String(file.id);
    view.dataset.page = String(page);
    applyZoom();
  } catch (error) {
    showFacts({ error: error.message });
  }
}

function applyZoom() {
  const view = $('view');
  $('stage').classList.toggle('fit', zoom == null);
  $('fit').setAttribute('aria-pressed', String(zoom == null));
  $('zoom-level').textContent = zoom == null ? 'fit' : `${Math.round(zoom * 100)} %`;
  view.style.width = zoom == null ? '' : `${view.width * zoom}px`;
}

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function savePage() {
  const { file, page } = selected;
  const { png } = await ask('png', { fileId: file.id, page });
  download(png, pngName(file, page), 'image/png');
}

async function saveAll() {
  const entries = {};
  const tooLarge = [];
  for (const file of files) {
    for (let page = 0; page < file.pages.length; ++page) {
      const facts = file.pages[page];
      if (facts.error) continue;
      if (facts.pngRefusal) {
        tooLarge.push(pngName(file, page));
        continue;
      }
      entries[pngName(file, page)] = [(await ask('png', { fileId: file.id, page })).png, { level: 0 }];
    }
  }
  download(fflate.zipSync(entries), 'pages.zip', 'application/zip');
  setStatus(`saved ${Object.keys(entries).length} page(s) in pages.zip` +
    (tooLarge.length ? `; too large to save in the browser: ${tooLarge.join(', ')}` : ''));
}

$('files').addEventListener('change', (event) => openFiles(event.target.files));
const drop = $('drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('dragging');
});
drop.addEventListener('dragleave', () => drop.classList.remove('dragging'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('dragging');
  openFiles(event.dataTransfer.files);
});
$('fit').addEventListener('click', () => { zoom = null; applyZoom(); });
$('zoom-in').addEventListener('click', () => { zoom = Math.min(32, (zoom ?? 1) * 2); applyZoom(); });
$('zoom-out').addEventListener('click', () => { zoom = Math.max(1 / 32, (zoom ?? 1) / 2); applyZoom(); });
$('save-png').addEventListener('click', () => savePage().catch((e) => setStatus(e.message)));
$('save-zip').addEventListener('click', () => saveAll().catch((e) => setStatus(e.message)));
