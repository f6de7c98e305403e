// The live panel page: a canvas for every gauge (as cards, or laid on the
// panel window), a slider for every variable the gauges read, clicks sent
// to the gauges' mouse lists.
//
// The server pushes over one WebSocket (/api/stream) the pixels that changed
// and the variables' values, and nothing while nothing moves; the page puts
// the pixels into each gauge's own picture, draws the changed parts at the
// next display frame and then says which round it drew, which lets the
// server send the next. Sets, clicks and sweeps are plain API requests: what
// they change reaches every open page through its stream.
'use strict';

// What the host shows for a mouse rectangle's cursor code (its own choice).
const CURSORS = { '-1': 'default', 1: 'pointer', 2: 'grab' };
const SWEEP_SECONDS = 4;
const RECONNECT_MS = 1000;
const HIDDEN_DRAW_MS = 250;  // a hidden page still takes what it is sent

const page = {
  gauges: [],        // from /api/gauges
  window: null,
  variables: [],     // from /api/variables, those some gauge reads
  controls: new Map(),  // name -> { range, number, sweep, variable }
  views: [],         // per gauge, by index: { gauge, canvas, context, image, dirty }
  zoom: localStorage.getItem('zoom') || null,  // '1', '2' or 'fit'; null: the view's own
  smooth: localStorage.getItem('smooth') === 'true',
  codes: localStorage.getItem('codes') === 'true',
  socket: null,
  round: null,       // the latest round put into the pictures, not yet drawn
  drawScheduled: false,
  drawnTimes: [],    // when rounds were drawn, the last second's
  sending: new Map(),   // name -> value waiting to be sent
  setting: false,
  shape: '',         // the panel's gauges as last built: rebuilt when it differs
  reloads: null,     // the server's count of modules loaded again
};

function status(text) { document.getElementById('status').textContent = text || ''; }

async function api(path, body) {
  const init = body === undefined ? {} : {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
  const response = await fetch(path, init);
  const answer = await response.json();
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

function hex(n, digits) { return '0x' + n.toString(16).toUpperCase().padStart(digits, '0'); }

// A pointer event on a gauge's canvas, in gauge pixels.
function gaugePixel(gauge, canvas, event) {
  const box = canvas.getBoundingClientRect();
  const x = Math.floor((event.clientX - box.left) * gauge.width / box.width);
  const y = Math.floor((event.clientY - box.top) * gauge.height / box.height);
  return { x: Math.min(Math.max(x, 0), gauge.width - 1), y: Math.min(Math.max(y, 0), gauge.height - 1) };
}

// What a click at that gauge pixel would hit, as the host's mouse list
// says (GET /api/hit): its cursor, and what it does in words; the codes
// behind it on request.
async function describe(gauge, x, y) {
  const hit = await api(`/api/hit/${encodeURIComponent(gauge.id)}?x=${x}&y=${y}`);
  const area = hit.area >= 0 ? { ...(gauge.mouse[hit.area] || {}), cursor: hit.cursor } : null;
  let words = area ? (hit.does || (area.event_id ? `sends ${hex(area.event_id, 5)}` : 'turns a knob')) : '';
  if (page.codes) {
    const codes = [`(${x}, ${y})`];
    if (hit.help_id) codes.push(`help ${hex(hit.help_id, 4)}`);
    if (area) codes.push(`cursor ${hit.cursor}`, area.event_id ? `event ${hex(area.event_id, 5)}` : 'mouse function');
    words = (words ? words + '\n' : '') + codes.join(', ');
  }
  return { area, words };
}

function gaugeCanvas(gauge, index) {
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, gauge.width);
  canvas.height = Math.max(1, gauge.height);
  canvas.dataset.gauge = gauge.id;
  canvas.dataset.rounds = '0';
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', gauge.name || gauge.file);
  // Hovering asks the host what lies under the pointer: one question at a
  // time, the latest point once the answer is in.
  let asking = false, wanted = null, lastPixel = '';
  const ask = async () => {
    asking = true;
    while (wanted) {
      const { x, y } = wanted;
      wanted = null;
      try {
        const { area, words } = await describe(gauge, x, y);
        canvas.style.cursor = CURSORS[area ? area.cursor : -1] || 'default';
        canvas.title = (gauge.name || gauge.file) + (words ? `: ${words}` : '');
        canvas.dataset.hover = `${x},${y}`;
      } catch (error) { /* a busy or failed gauge: its card says so */ }
    }
    asking = false;
  };
  canvas.addEventListener('pointermove', (event) => {
    if (event.pointerType === 'touch') return;
    const { x, y } = gaugePixel(gauge, canvas, event);
    if (`${x},${y}` === lastPixel) return;
    lastPixel = `${x},${y}`;
    wanted = { x, y };
    if (!asking) ask();
  });
  canvas.addEventListener('click', async (event) => {
    const { x, y } = gaugePixel(gauge, canvas, event);
    let area = null, words = '';
    try { ({ area, words } = await describe(gauge, x, y)); } catch (error) { status(error.message); return; }
    const said = document.getElementById('last-click');
    if (!area) { said.textContent = `${gauge.name}: nothing to click there`; return; }
    try {
      const answer = await api('/api/click', { gauge: gauge.id, x, y });
      const changes = answer.changed.map((c) => `${c.name} ${shown(c.name, c.before)} \u2192 ${shown(c.name, c.after)}`);
      said.textContent = `${gauge.name}: ${words.split('\n')[0]}` +
        (changes.length ? ` (${changes.join(', ')})` : answer.clicked ? '' : ' (nothing clickable there)');
      if (page.codes && answer.events.length)
        said.textContent += ` [${answer.events.map((e) => e.hex + (e.name ? ' ' + e.name : '')).join(', ')}]`;
    } catch (error) { status(error.message); }
  });
  const context = canvas.getContext('2d');
  page.views[index] = { gauge, canvas, context, image: null, dirty: null };
  return canvas;
}

// The host's error names the gauge and its module's file first; the card
// names them already.
function cardError(gauge, text) {
  for (const named of [`${gauge.name}: `, `${gauge.file}: `]) {
    if (gauge.name && text.startsWith(named)) text = text.slice(named.length);
  }
  return text;
}

function showError(gauge, text) {
  const box = document.querySelector(`[data-error-of="${CSS.escape(gauge.id)}"]`);
  if (!box) return;
  box.textContent = cardError(gauge, text || '');
  box.hidden = !text;
}

function errorBox(gauge) {
  const box = document.createElement('div');
  box.className = 'error';
  box.dataset.errorOf = gauge.id;
  box.textContent = cardError(gauge, gauge.error);
  box.hidden = !gauge.error;
  return box;
}

function buildGauges() {
  const holder = document.getElementById('gauges');
  holder.replaceChildren();
  holder.className = page.window ? 'windowed' : 'cards';
  page.views = [];
  let windowBox = null;
  if (page.window) {
    windowBox = document.createElement('div');
    windowBox.className = 'window';
    windowBox.id = 'window';
    windowBox.title = page.window.title;
    windowBox.style.backgroundImage = `url(${page.window.background})`;
    holder.append(windowBox);
  }
  page.gauges.forEach((gauge, index) => {
    const canvas = gaugeCanvas(gauge, index);
    const error = errorBox(gauge);
    if (windowBox && gauge.place) {
      windowBox.append(canvas, error);
      return;
    }
    const card = document.createElement('figure');
    card.className = 'card';
    card.dataset.gauge = gauge.id;
    const name = document.createElement('h3');
    name.textContent = gauge.name || gauge.file;
    const module = document.createElement('div');
    module.className = 'module';
    module.textContent = `${gauge.module || gauge.file} \u00b7 ` +
      (gauge.width ? `${gauge.width} \u00d7 ${gauge.height}` : 'not running');
    const picture = document.createElement('div');
    picture.className = 'picture';
    picture.append(canvas);
    card.append(name, module, picture, error);
    holder.append(card);
  });
  layout();
}

// The zoom the buttons show: the window view fits the page unless told
// otherwise; cards start at their natural size.
function zoomChosen() { return page.zoom || (page.window ? 'fit' : '1'); }

// A scale that puts each gauge pixel on whole device pixels when crisp.
function crispScale(scale) {
  if (page.smooth) return scale;
  const dpr = window.devicePixelRatio || 1;
  return Math.max(1, Math.floor(scale * dpr + 1e-6)) / dpr;
}

// Sizes and places every canvas for the zoom chosen.
function layout() {
  const holder = document.getElementById('gauges');
  const zoom = zoomChosen();
  for (const b of document.querySelectorAll('.zoom button'))
    b.classList.toggle('on', b.dataset.zoom === zoom);
  for (const b of document.querySelectorAll('.smoothing button'))
    b.classList.toggle('on', (b.dataset.smooth === 'true') === page.smooth);
  document.body.classList.toggle('smooth', page.smooth);
  const room = holder.clientWidth;
  if (page.window) {
    let s = +zoom;
    if (zoom === 'fit') {
      const high = Math.max(200, window.innerHeight - holder.getBoundingClientRect().top - 16);
      s = Math.min(room / page.window.width, high / page.window.height);
      if (!page.smooth && s >= 1) s = crispScale(s);
    }
    const w = document.getElementById('window');
    w.style.width = page.window.width * s + 'px';
    w.style.height = page.window.height * s + 'px';
    w.classList.toggle('shrunk', s * (window.devicePixelRatio || 1) < 1);
    page.scale = s;
  } else {
    const widest = Math.max(1, ...page.gauges.map((g) => g.width || 64));
    const padding = 18;  // a card's own padding and border
    let s = zoom === 'fit' ? Math.min(4, (room - padding) / widest) : +zoom;
    s = crispScale(s);
    page.scale = s;
    holder.style.setProperty('--cell', Math.min(room, widest * s + padding) + 'px');
  }
  const s = page.scale;
  for (const view of page.views) {
    if (!view) continue;
    const { gauge, canvas } = view;
    const error = document.querySelector(`[data-error-of="${CSS.escape(gauge.id)}"]`);
    // The editor (editor.js) may have moved, sized or deleted it.
    const place = page.placeOf ? page.placeOf(gauge) : gauge.place;
    canvas.hidden = page.window && gauge.place && !place;
    if (canvas.hidden) continue;
    const box = page.window && place ? place : { width: gauge.width || 64, height: gauge.height || 64 };
    canvas.style.width = box.width * s + 'px';
    canvas.style.height = box.height * s + 'px';
    // Nearest is for enlarging: a picture made smaller is blended, as the
    // panel command draws it.
    canvas.classList.toggle('shrunk', box.width * s * (window.devicePixelRatio || 1) < (gauge.width || 1));
    if (page.window && place) {
      for (const el of [canvas, error]) {
        el.style.left = place.x * s + 'px';
        el.style.top = place.y * s + 'px';
      }
      error.style.width = canvas.style.width;
      error.style.height = canvas.style.height;
      // What lies past the gauge's window is cut off, as the panel command draws it.
      const p = place, c = p.clip;
      const inset = [c.y - p.y, p.x + p.width - c.x - c.width, p.y + p.height - c.y - c.height, c.x - p.x]
        .map((v) => Math.max(0, v) * s + 'px');
      canvas.style.clipPath = `inset(${inset.join(' ')})`;
    }
  }
}

// --- the stream ------------------------------------------------------------

function connect() {
  const url = `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/api/stream`;
  const socket = new WebSocket(url);
  socket.binaryType = 'arraybuffer';
  page.socket = socket;
  socket.onopen = () => { status(''); document.body.dataset.connected = 'true'; };
  // Messages are taken in order, a deflated one once it is read back.
  let taken = Promise.resolve();
  socket.onmessage = (message) => {
    taken = taken.then(async () => {
      if (typeof message.data === 'string') return told(JSON.parse(message.data));
      let rows = message.data;
      if (new Uint8Array(rows, 0, 1)[0] === 2) {
        const inflating = new Blob([new Uint8Array(rows, 1)]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
        rows = await new Response(inflating).arrayBuffer();
      }
      if (page.socket === socket) takeRows(rows);
    }).catch((error) => status(`a message from the server could not be read: ${error.message}`));
  };
  socket.onclose = (event) => {
    if (page.socket !== socket) return;
    delete document.body.dataset.connected;
    page.socket = null;
    status(event.code === 1000 || event.code === 1006 || !event.reason
      ? 'the server is gone; reconnecting\u2026' : `the server closed the stream: ${event.reason}`);
    setTimeout(reconnect, RECONNECT_MS);
  };
}

// Back after the server went away: the same panel goes on where it is; a
// different one is built anew.
async function reconnect() {
  try {
    await load();
    connect();
  } catch (error) {
    setTimeout(reconnect, RECONNECT_MS);
  }
}

function told(message) {
  // A module was loaded again (its file changed): the panel is built anew
  // from the server's list, and the stream started again for whole pictures.
  if (message.reloads !== undefined) {
    if (page.reloads !== null && message.reloads !== page.reloads) {
      page.reloads = message.reloads;
      page.shape = '';
      const socket = page.socket;
      page.socket = null;
      socket.close();
      reconnect();
      return;
    }
    page.reloads = message.reloads;
  }
  if (message.variables) {
    for (const [name, value] of Object.entries(message.variables)) {
      if (!page.sending.has(name)) showValue(name, value);
    }
    const sweeping = new Set(message.sweeping || []);
    for (const [name, c] of page.controls) c.sweep.classList.toggle('on', sweeping.has(name));
  }
  if (typeof message.feed === 'string') {
    // serve --feed: "feed lost" while the simulator is silent; the last
    // values stay on the gauges.
    const feed = document.getElementById('feed');
    feed.textContent = message.feed;
    feed.hidden = message.feed === '';
  }
  if (message.errors) {
    for (const [id, text] of Object.entries(message.errors)) {
      const gauge = page.gauges.find((g) => g.id === id);
      if (gauge) showError(gauge, text);
    }
  }
}

// A rows message (its layout: host/web/round_store.h) put into the pictures.
function takeRows(buffer) {
  const data = new DataView(buffer);
  if (data.getUint8(0) !== 1) return;
  const count = data.getUint16(2, true);
  const round = data.getUint32(4, true);
  let at = 8;
  for (let n = 0; n < count; ++n) {
    const index = data.getUint16(at, true), width = data.getUint16(at + 2, true);
    const height = data.getUint16(at + 4, true), rects = data.getUint16(at + 6, true);
    at += 8;
    const view = page.views[index];
    if (view && (!view.image || view.image.width !== width || view.image.height !== height)) {
      view.canvas.width = width;
      view.canvas.height = height;
      view.image = view.context.createImageData(width, height);
      view.dirty = { x0: 0, y0: 0, x1: width, y1: height };
    }
    for (let r = 0; r < rects; ++r) {
      const x = data.getUint16(at, true), y = data.getUint16(at + 2, true);
      const w = data.getUint16(at + 4, true), h = data.getUint16(at + 6, true);
      at += 8;
      if (view) {
        const pixels = view.image.data;
        for (let row = 0; row < h; ++row) {
          pixels.set(new Uint8Array(buffer, at + row * w * 4, w * 4), ((y + row) * width + x) * 4);
        }
        const d = view.dirty || { x0: x, y0: y, x1: x + w, y1: y + h };
        view.dirty = { x0: Math.min(d.x0, x), y0: Math.min(d.y0, y), x1: Math.max(d.x1, x + w), y1: Math.max(d.y1, y + h) };
      }
      at += w * h * 4;
    }
  }
  page.round = round;
  scheduleDraw();
}

function scheduleDraw() {
  if (page.drawScheduled) return;
  page.drawScheduled = true;
  if (document.hidden) setTimeout(draw, HIDDEN_DRAW_MS);
  else requestAnimationFrame(draw);
}

// Draws what changed, then tells the server the round is drawn.
function draw() {
  page.drawScheduled = false;
  for (const view of page.views) {
    if (!view || !view.dirty) continue;
    const d = view.dirty;
    view.context.putImageData(view.image, 0, 0, d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0);
    view.dirty = null;
    view.canvas.dataset.rounds = String(+view.canvas.dataset.rounds + 1);
  }
  if (page.round === null) return;
  const round = page.round;
  page.round = null;
  document.body.dataset.round = String(round);
  document.body.dataset.ready = 'true';  // every gauge has its first picture
  page.drawnTimes.push(performance.now());
  if (page.socket && page.socket.readyState === WebSocket.OPEN)
    page.socket.send(JSON.stringify({ drawn: round }));
}

// Rounds drawn in the last second while anything moves; "idle" when nothing has.
function showRate() {
  const now = performance.now();
  page.drawnTimes = page.drawnTimes.filter((t) => now - t < 1000);
  const rate = document.getElementById('rate');
  const n = page.drawnTimes.length;
  rate.textContent = n > 1 ? `${n} frames/s` : 'idle';
  rate.classList.toggle('moving', n > 1);
}

// --- the variables ---------------------------------------------------------

function decimalsOf(variable) {
  return Math.max(0, Math.min(6, -Math.floor(Math.log10(variable.step || 1))));
}

function shown(name, value) {
  const c = page.controls.get(name);
  return c ? +value.toFixed(decimalsOf(c.variable)) : value;
}

function showValue(name, value) {
  const c = page.controls.get(name);
  if (!c) return;
  if (!c.dragging) c.range.value = value;
  // As many decimals as the step has: 29.92, not 29.920000000000002.
  if (document.activeElement !== c.number) c.number.value = shown(name, value);
}

// The latest value of each variable goes out, one request at a time.
function setVariable(name, value) {
  page.sending.set(name, value);
  showValue(name, value);
  if (!page.setting) sendSets();
}

async function sendSets() {
  page.setting = true;
  try {
    while (page.sending.size) {
      const [name, value] = page.sending.entries().next().value;
      await api('/api/set', { name, value });
      if (page.sending.get(name) === value) page.sending.delete(name);
    }
  } catch (error) {
    status(error.message);
    page.sending.clear();
  } finally {
    page.setting = false;
  }
}

async function sweep(name, on) {
  try {
    const answer = await api('/api/sweep', on ? { name, seconds: SWEEP_SECONDS } : { name, stop: true });
    for (const [n, c] of page.controls) c.sweep.classList.toggle('on', answer.sweeping.includes(n));
  } catch (error) { status(error.message); }
}

// The needle table's rows as labelled marks under the slider, when they
// mark out its range (an altimeter's table turns its pointer over 1,000 ft
// of a 50,000 ft slider: no marks); labels too close to the last are left
// out, the tick stays.
function marksOf(v, range) {
  const marks = (v.marks || []).filter((m) => m.value >= v.min && m.value <= v.max);
  if (marks.length < 2) return null;
  const span = v.max - v.min;
  if (span <= 0 || (marks[marks.length - 1].value - marks[0].value) < span / 2) return null;
  const list = document.createElement('datalist');
  list.id = `marks-${v.name}`;
  const labels = document.createElement('div');
  labels.className = 'marks';
  let last = -Infinity;
  for (const m of marks) {
    list.append(Object.assign(document.createElement('option'), { value: m.value, label: m.label }));
    const at = (100 * (m.value - v.min)) / span;
    if (at - last < 7) continue;
    last = at;
    const label = document.createElement('span');
    label.textContent = m.label;
    label.style.left = `${at}%`;
    labels.append(label);
  }
  range.setAttribute('list', list.id);
  return [list, labels];
}

function buildControls() {
  const holder = document.getElementById('variables');
  holder.replaceChildren();
  page.controls.clear();
  for (const v of page.variables) {
    const row = document.createElement('div');
    row.className = 'variable';
    row.dataset.variable = v.name;
    const label = document.createElement('label');
    const id = 'var-' + v.name;
    label.htmlFor = id;
    label.innerHTML = '<span class="name"></span><span class="unit"></span>';
    // A token our host's table does not name goes by its number, unit unknown.
    label.querySelector('.name').textContent = v.name === String(v.token) ? `token ${v.token}` : v.name;
    label.querySelector('.unit').textContent = v.unit || '';
    label.title = `${v.meaning}${v.meaning ? '\n' : ''}${v.min} .. ${v.max}` +
      (page.codes ? `, token ${v.token}` : '') + `\nread by ${v.read_by.join(', ')}`;
    const line = document.createElement('div');
    line.className = 'row';
    const range = Object.assign(document.createElement('input'),
      { type: 'range', id, min: v.min, max: v.max, step: v.step, value: v.value });
    const number = Object.assign(document.createElement('input'),
      { type: 'number', step: v.step, value: shown(v.name, v.value), name: v.name, inputMode: 'decimal' });
    number.setAttribute('aria-label', v.name);
    const sweepButton = Object.assign(document.createElement('button'), { type: 'button', textContent: 'sweep' });
    const control = { range, number, sweep: sweepButton, variable: v, dragging: false };
    range.addEventListener('pointerdown', () => { control.dragging = true; });
    range.addEventListener('pointerup', () => { control.dragging = false; });
    range.addEventListener('input', () => setVariable(v.name, +range.value));
    number.addEventListener('change', () => {
      if (number.value === '' || !Number.isFinite(+number.value)) return;
      setVariable(v.name, +number.value);
    });
    sweepButton.addEventListener('click', () => sweep(v.name, !sweepButton.classList.contains('on')));
    const marks = marksOf(v, range);
    const slider = document.createElement('div');
    slider.className = 'slider';
    slider.append(range);
    if (marks) slider.append(...marks);
    line.append(slider, number, sweepButton);
    row.append(label, line);
    holder.append(row);
    page.controls.set(v.name, control);
  }
}

// --- start -----------------------------------------------------------------

async function load() {
  const [gauges, variables] = await Promise.all([api('/api/gauges'), api('/api/variables')]);
  const shape = JSON.stringify([gauges.gauges.map((g) => [g.id, g.width, g.height, g.place]), gauges.window]);
  page.variables = variables.variables.filter((v) => v.read_by.length > 0);
  page.editable = !!gauges.edit;  // served with --edit: editor.js takes over from here
  if (shape !== page.shape) {
    page.shape = shape;
    page.gauges = gauges.gauges;
    page.window = gauges.window;
    buildGauges();
    buildControls();
  }
  for (const gauge of gauges.gauges) showError(gauge, gauge.error);
  for (const v of page.variables) showValue(v.name, v.value);
}

function wireHeader() {
  for (const button of document.querySelectorAll('.zoom button')) {
    button.addEventListener('click', () => {
      page.zoom = button.dataset.zoom;
      localStorage.setItem('zoom', page.zoom);
      layout();
    });
  }
  for (const button of document.querySelectorAll('.smoothing button')) {
    button.addEventListener('click', () => {
      page.smooth = button.dataset.smooth === 'true';
      localStorage.setItem('smooth', String(page.smooth));
      layout();
    });
  }
  const codes = document.getElementById('codes');
  codes.checked = page.codes;
  codes.addEventListener('change', () => {
    page.codes = codes.checked;
    localStorage.setItem('codes', String(page.codes));
    buildControls();
    for (const v of page.variables) showValue(v.name, v.value);
  });
  window.addEventListener('resize', layout);
  matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener?.('change', layout);
  document.addEventListener('visibilitychange', () => { if (page.drawScheduled) draw(); });
  setInterval(showRate, 500);
  showRate();
}

async function start() {
  try {
    await load();
    connect();
  } catch (error) {
    status(error.message);
    setTimeout(start, RECONNECT_MS);
  }
}

wireHeader();
start();
