// The page: the window's fields, a drop zone, the run handed to worker.js, and the
// run's picture.
'use strict';

const $ = (id) => document.getElementById(id);
const fileInput = $('file');
const output = $('output');
const format = $('format');
const loader = $('loader');
const processButton = $('process');
const log = $('log');
const busy = $('busy');
const progress = $('progress');
const status = $('status');
const errorBox = $('error');
const downloads = $('downloads');
const drop = $('drop');
const picture = $('picture');

// As the window's Flashfile "..." button does: Output becomes the input's name +
// ".raw", or the chosen format's own ending. The formats and their endings come
// from the engine when it has started; until then the page waits.
const endings = {};

let worker = null;
let chosen = null;
let links = [];
// The worker's folder in the browser's private file system, removed when the page
// is closed, and the handle of the system's root, at hand for that moment.
let outputsFolder = '';
let outputsRoot = null;
// Only raw images in Loader mode; the choice comes back when it is left.
let flashFormat = format.value;
// The log area's last line while a run works: "Working… N %".
const workingLine = document.createElement('span');
workingLine.className = 'working';

function choose(file) {
  chosen = file;
  $('chosen').textContent = file ? `${file.name} (${file.size.toLocaleString('en')} bytes)`
                                 : 'Drop a file here, or choose one.';
  if (file) output.value = file.name + (endings[format.value] || '');
}

fileInput.addEventListener('change', () => choose(fileInput.files[0] || null));

// An Output that ends as the format shown before follows the new one.
let shownFormat = format.value;
function setFormat(value) {
  const before = endings[shownFormat] || '';
  format.value = value;
  shownFormat = value;
  if (before && output.value.endsWith(before) && output.value.length > before.length) {
    output.value = output.value.slice(0, -before.length) + endings[value];
  }
}

format.addEventListener('change', () => {
  flashFormat = format.value;
  setFormat(format.value);
});

// A loader file's parts are written as they are: the list's first format, raw.
function followLoader() {
  if (format.options.length === 0) return;
  format.disabled = loader.checked;
  setFormat(loader.checked ? format.options[0].value : flashFormat);
}
loader.addEventListener('change', followLoader);

// A file dropped anywhere on the page is taken as the input; the browser would
// otherwise open it in place of the page.
function takeDrop(event) {
  event.preventDefault();
  drop.classList.remove('over');
  const files = event.dataTransfer ? event.dataTransfer.files : null;
  if (!files || files.length !== 1) {
    showError('Drop one file.');
    return;
  }
  fileInput.files = files;
  choose(files[0]);
}
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) drop.classList.remove('over');
});
document.addEventListener('drop', takeDrop);

function showError(text) {
  errorBox.textContent = text;
  errorBox.hidden = !text;
}

function forgetDownloads() {
  for (const url of links) URL.revokeObjectURL(url);
  links = [];
  downloads.replaceChildren();
}

// The run's picture, drawn by the engine as SVG: parsed as SVG, never as HTML, and
// put in place as it is; CSS scales it to the page's width (it has a viewBox), and
// each mark's <title> is the browser's tooltip on it. None before a run and after
// one that wrote nothing.
const kSvgNamespace = 'http://www.w3.org/2000/svg';
function showPicture(svg) {
  picture.replaceChildren();
  picture.hidden = true;
  if (!svg) return;
  const parsed = new DOMParser().parseFromString(svg, 'image/svg+xml');
  const root = parsed.documentElement;
  if (root.namespaceURI !== kSvgNamespace || root.localName !== 'svg' ||
      parsed.getElementsByTagName('parsererror').length > 0) return;
  picture.append(document.importNode(root, true));
  picture.hidden = false;
}

function showProgress(read, size) {
  const percent = size > 0 ? Math.min(100, (100 * read) / size) : 0;
  progress.value = percent;
  workingLine.textContent = `Working\u2026 ${Math.floor(percent)} %`;
}

function setBusy(working) {
  processButton.disabled = working;
  busy.hidden = !working;
  progress.hidden = !working;
  if (working) {
    showProgress(0, 0);
    log.append(workingLine);
  } else {
    workingLine.remove();
  }
  document.body.dataset.state = working ? 'working' : 'idle';
}

function offerDownload(file) {
  const url = URL.createObjectURL(file.blob);
  links.push(url);
  const link = document.createElement('a');
  link.href = url;
  link.download = file.name;
  link.textContent = `${file.name} (${file.size.toLocaleString('en')} bytes)`;
  downloads.append(link);
}

function finish(result) {
  for (const file of result.files) offerDownload(file);
  status.dataset.exitStatus = String(result.status);
  const written = result.files.length;
  status.textContent = written === 0 ? 'Nothing written.'
                                     : `Done: ${written} ${written === 1 ? 'file' : 'files'} written.`;
  showError(result.error || '');
  showPicture(result.picture);
  setBusy(false);
}

function addLines(lines) {
  log.insertBefore(document.createTextNode(lines.join('\n') + '\n'), workingLine.parentNode === log ? workingLine : null);
  log.scrollTop = log.scrollHeight;
}

// The list of formats, once: the first is chosen, and the page is ready.
function takeFormats(formats) {
  if (format.options.length > 0) return;
  for (const { name, label, ending } of formats) {
    endings[name] = ending;
    format.append(new Option(label, name));
  }
  format.value = flashFormat = shownFormat = formats[0].name;
  setBusy(false);
  followLoader();
}

function startWorker() {
  worker = new Worker('worker.js');
  worker.onmessage = ({ data }) => {
    if (data.type === 'lines') {
      addLines(data.lines);
    } else if (data.type === 'progress') {
      showProgress(data.read, data.size);
    } else if (data.type === 'folder') {
      outputsFolder = data.name;
      navigator.storage.getDirectory().then((root) => { outputsRoot = root; }, () => {});
    } else if (data.type === 'formats') {
      takeFormats(data.formats);
    } else if (data.type === 'done') {
      finish(data);
    }
  };
  // The worker itself failed (it could not load, or the browser stopped it):
  // a fresh one for the next run.
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    startWorker();
    finish({ status: 1, error: `The engine stopped: ${event.message || 'unknown error'}.`, files: [] });
  };
}
startWorker();

// The outputs on disk go with the page: removed at once when it is closed (the
// browser carries out a removal asked for then only if the folder's handle is at
// hand). The worker holds no file open between runs; should a removal not happen
// (a run still working, a crash), the next page of this site removes the folder.
// A page kept for the Back button keeps its outputs.
window.addEventListener('pagehide', (event) => {
  if (!outputsFolder || !outputsRoot || event.persisted) return;
  outputsRoot.removeEntry(outputsFolder, { recursive: true }).catch(() => {});
});

processButton.addEventListener('click', () => {
  log.textContent = '';
  status.textContent = '';
  delete status.dataset.exitStatus;
  showError('');
  showPicture(null);
  forgetDownloads();
  setBusy(true);
  worker.postMessage({ file: chosen, output: output.value, loader: loader.checked,
                       format: format.value });
});
// Until the engine has started and named its formats.
processButton.disabled = true;
format.disabled = true;
document.body.dataset.state = 'starting';
