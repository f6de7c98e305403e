// The live panel page: cards (or a panel window) of gauge frames drawn by the
// server, a slider for every variable the gauges read, clicks sent to the
// gauges' mouse lists. Frames are fetched only after something changed, one
// round of every gauge at a time, so a sweep runs as fast as the server
// draws and nothing is fetched while the panel stands still.
'use strict';

// What the host shows for a mouse rectangle's cursor code (its own choice).
const CURSORS = { '-1': 'default', 1: 'pointer', 2: 'grab' };
const SWEEP_SECONDS = 4;

const page = {
  gauges: [],        // from /api/gauges
  window: null,
  variables: [],     // from /api/variables, those some gauge reads
  controls: new Map(),  // name -> { range, number, sweep, variable }
  images: new Map(),    // gauge id -> <img>
  scale: 1,
  dirty: false,      // frames are stale
  pumping: false,
  sets: new Map(),   // name -> value not yet sent
  sweeps: new Map(), // name -> start time (ms)
  framesShown: 0,
  rateSince: 0,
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

// The host's hit test (its mouse list rules): the innermost clickable child
// holding the point wins; the innermost help id covering it is shown; the
// top-level parent covers the whole gauge.
function hit(gauge, x, y) {
  let area = null, help = 0, helpDepth = -1;
  for (const a of gauge.mouse) {
    const inside = a.depth === 0 || (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height);
    if (!inside) continue;
    if (a.help_id && a.depth > helpDepth) { help = a.help_id; helpDepth = a.depth; }
    if (a.clickable && (!area || a.depth >= area.depth)) area = a;
  }
  return { area, help };
}

// A pointer event on a gauge's picture, in gauge pixels.
function gaugePixel(gauge, img, event) {
  const box = img.getBoundingClientRect();
  const x = Math.floor((event.clientX - box.left) * gauge.width / box.width);
  const y = Math.floor((event.clientY - box.top) * gauge.height / box.height);
  return { x: Math.min(Math.max(x, 0), gauge.width - 1), y: Math.min(Math.max(y, 0), gauge.height - 1) };
}

function hex(n, digits) { return '0x' + n.toString(16).toUpperCase().padStart(digits, '0'); }

function gaugePicture(gauge) {
  const img = document.createElement('img');
  img.alt = gauge.name;
  img.dataset.gauge = gauge.id;
  img.draggable = false;
  img.addEventListener('mousemove', (event) => {
    const { x, y } = gaugePixel(gauge, img, event);
    const { area, help } = hit(gauge, x, y);
    img.style.cursor = CURSORS[area ? area.cursor : -1] || 'default';
    img.title = `${gauge.name} (${x}, ${y})` + (help ? `\nhelp ${hex(help, 4)}` : '') +
      (area ? `\ncursor ${area.cursor}: click ` + (area.event_id ? `sends ${hex(area.event_id, 5)}` : 'calls its mouse function') : '');
  });
  img.addEventListener('click', async (event) => {
    const { x, y } = gaugePixel(gauge, img, event);
    try {
      const answer = await api('/api/click', { gauge: gauge.id, x, y });
      const changes = answer.changed.map((c) => `${c.name} ${c.before} \u2192 ${c.after}`);
      document.getElementById('last-click').textContent =
        `click ${gauge.name} (${x}, ${y}): ` + (answer.clicked
          ? (answer.events.map((e) => e.hex + (e.name ? ' ' + e.name : '')).join(', ') || 'no event') +
            (changes.length ? '; ' + changes.join(', ') : '')
          : 'nothing clickable there');
      for (const c of answer.changed) showValue(c.name, c.after);
      if (answer.clicked) changed();
    } catch (error) { status(error.message); }
  });
  page.images.set(gauge.id, img);
  return img;
}

// The host's error names the gauge and its module's file first; the card
// names them already.
function cardError(gauge, text) {
  for (const named of [`${gauge.name}: `, `${gauge.file}: `]) {
    if (gauge.name && text.startsWith(named)) text = text.slice(named.length);
  }
  return text;
}

function errorBox(gauge) {
  const box = document.createElement('div');
  box.className = 'error';
  box.dataset.errorOf = gauge.id;
  box.textContent = cardError(gauge, gauge.error);
  box.hidden = !gauge.error;
  return box;
}

function buildCards() {
  const holder = document.getElementById('gauges');
  holder.replaceChildren();
  if (page.window) {
    const w = document.createElement('div');
    w.className = 'window';
    w.id = 'window';
    w.title = page.window.title;
    w.style.backgroundImage = `url(${page.window.background})`;
    holder.append(w);
  }
  for (const gauge of page.gauges) {
    const img = gaugePicture(gauge);
    const error = errorBox(gauge);
    if (page.window && gauge.place) {
      document.getElementById('window').append(img, error);
      continue;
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
    card.append(name, module, img, error);
    holder.append(card);
  }
  layout();
}

// Sizes and places every picture for the zoom chosen.
function layout() {
  const s = page.scale;
  if (page.window) {
    const w = document.getElementById('window');
    w.style.width = page.window.width * s + 'px';
    w.style.height = page.window.height * s + 'px';
  }
  for (const gauge of page.gauges) {
    const img = page.images.get(gauge.id);
    const error = document.querySelector(`[data-error-of="${CSS.escape(gauge.id)}"]`);
    const box = page.window && gauge.place ? gauge.place : { width: gauge.width, height: gauge.height };
    img.style.width = box.width * s + 'px';
    img.style.height = box.height * s + 'px';
    if (page.window && gauge.place) {
      for (const el of [img, error]) {
        el.style.left = gauge.place.x * s + 'px';
        el.style.top = gauge.place.y * s + 'px';
      }
      error.style.width = img.style.width;
      error.style.height = img.style.height;
      // What lies past the gauge's window is cut off, as the panel command draws it.
      const p = gauge.place, c = p.clip;
      const inset = [c.y - p.y, p.x + p.width - c.x - c.width, p.y + p.height - c.y - c.height, c.x - p.x]
        .map(v => Math.max(0, v) * s + 'px');
      img.style.clipPath = `inset(${inset.join(' ')})`;
    }
  }
}

function showValue(name, value) {
  const c = page.controls.get(name);
  if (!c) return;
  c.range.value = value;
  // As many decimals as the step has: 29.92, not 29.920000000000002.
  const decimals = Math.max(0, Math.min(6, -Math.floor(Math.log10(c.variable.step || 1))));
  if (document.activeElement !== c.number) c.number.value = +value.toFixed(decimals);
}

function setVariable(name, value) {
  page.sets.set(name, value);
  showValue(name, value);
  changed();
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
    label.querySelector('.name').textContent =
      v.name === String(v.token) ? `token ${v.token}` : `${v.name} (${v.token})`;
    label.querySelector('.unit').textContent = (v.unit ? `${v.unit}, ` : '') + `${v.min} .. ${v.max}`;
    label.title = `${v.meaning}\nread by ${v.read_by.join(', ')}`;
    const line = document.createElement('div');
    line.className = 'row';
    const range = Object.assign(document.createElement('input'),
      { type: 'range', id, min: v.min, max: v.max, step: v.step, value: v.value });
    const number = Object.assign(document.createElement('input'),
      { type: 'number', step: v.step, value: v.value, name: v.name });
    number.setAttribute('aria-label', v.name);
    const sweep = Object.assign(document.createElement('button'), { type: 'button', textContent: 'sweep' });
    range.addEventListener('input', () => { stopSweep(v.name); setVariable(v.name, +range.value); });
    number.addEventListener('change', () => {
      if (number.value === '' || !Number.isFinite(+number.value)) return;
      stopSweep(v.name);
      setVariable(v.name, +number.value);
    });
    sweep.addEventListener('click', () => (page.sweeps.has(v.name) ? stopSweep(v.name) : startSweep(v.name)));
    line.append(range, number, sweep);
    row.append(label, line);
    holder.append(row);
    page.controls.set(v.name, { range, number, sweep, variable: v });
  }
}

function startSweep(name) {
  page.sweeps.set(name, performance.now());
  page.controls.get(name).sweep.classList.add('on');
  requestAnimationFrame(tickSweeps);
}

function stopSweep(name) {
  if (!page.sweeps.delete(name)) return;
  page.controls.get(name).sweep.classList.remove('on');
}

// Up over the range and back down, SWEEP_SECONDS each way, over and over.
function tickSweeps(now) {
  if (!page.sweeps.size) return;
  for (const [name, start] of page.sweeps) {
    const v = page.controls.get(name).variable;
    const phase = ((now - start) / 1000 / SWEEP_SECONDS) % 2;
    const t = phase < 1 ? phase : 2 - phase;
    setVariable(name, v.min + (v.max - v.min) * t);
  }
  requestAnimationFrame(tickSweeps);
}

function changed() {
  page.dirty = true;
  if (!page.pumping) pump();
}

// Sends what was set, then fetches every gauge's frame once; again while
// anything changed meanwhile.
async function pump() {
  page.pumping = true;
  document.body.dataset.busy = 'true';
  try {
    while (page.dirty) {
      page.dirty = false;
      const sets = [...page.sets];
      page.sets.clear();
      for (const [name, value] of sets) await api('/api/set', { name, value });
      await Promise.all(page.gauges.map(fetchFrame));
      countFrame();
    }
  } catch (error) {
    status(error.message);
  } finally {
    page.pumping = false;
    delete document.body.dataset.busy;
  }
}

async function fetchFrame(gauge) {
  const img = page.images.get(gauge.id);
  const keyed = page.window && gauge.place && gauge.keyed ? '&keyed=1' : '';
  const scale = page.window ? 1 : page.scale;
  const response = await fetch(`${gauge.frame}?scale=${scale}${keyed}`);
  const error = document.querySelector(`[data-error-of="${CSS.escape(gauge.id)}"]`);
  if (!response.ok) {
    const answer = await response.json().catch(() => ({}));
    error.textContent = cardError(gauge, answer.error || response.statusText);
    error.hidden = false;
    img.hidden = !page.window;
    return;
  }
  const url = URL.createObjectURL(await response.blob());
  await new Promise((done) => {
    img.onload = img.onerror = done;
    const old = img.src;
    img.src = url;
    if (old.startsWith('blob:')) URL.revokeObjectURL(old);
  });
  img.dataset.frames = String(+(img.dataset.frames || 0) + 1);
}

function countFrame() {
  const now = performance.now();
  if (now - page.rateSince > 2000) { page.rateSince = now; page.framesShown = 0; }
  page.framesShown += 1;
  const seconds = (now - page.rateSince) / 1000;
  if (seconds > 0.5) {
    document.getElementById('rate').textContent =
      `${(page.framesShown / seconds).toFixed(0)} panel frames/s`;
  }
}

async function start() {
  try {
    const [gauges, variables] = await Promise.all([api('/api/gauges'), api('/api/variables')]);
    page.gauges = gauges.gauges;
    page.window = gauges.window;
    page.variables = variables.variables.filter((v) => v.read_by.length > 0);
    buildCards();
    buildControls();
    for (const button of document.querySelectorAll('.zoom button')) {
      button.addEventListener('click', () => {
        page.scale = +button.dataset.scale;
        for (const b of document.querySelectorAll('.zoom button')) b.classList.toggle('on', b === button);
        layout();
        changed();
      });
    }
    changed();
    await new Promise((done) => { const wait = () => (page.pumping ? setTimeout(wait, 10) : done()); wait(); });
    document.body.dataset.ready = 'true';
  } catch (error) {
    status(error.message);
  }
}

start();
