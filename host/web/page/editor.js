// The panel editor, when the server was started with --edit: an "Edit"
// toggle over the panel window. In edit mode the window's gauges are boxes
// over its background, in the window's design units (its background's
// pixels, as a gauge line holds them): select, drag, resize, nudge, snap,
// align, distribute, add, delete, undo and redo; saving sends the window's
// gauge list and the server rewrites only the lines that changed. In run
// mode the gauges are live again, where the editor put them.
'use strict';

const SNAP_PX = 6;        // screen pixels within which an edge snaps
const HISTORY = 200;      // undo steps kept

const edit = {
  on: false,
  info: null,          // GET /api/edit
  windowIndex: 0,      // the window being edited
  models: [],          // per window: { section, width, height, size_mm, title, gauges: [...] }
  selected: new Set(), // ids of the selected gauges (in the window being edited)
  undo: [], redo: [],
  saved: '',           // the models as last read or saved, to tell unsaved changes
  nextId: 1,
  drag: null,
  guides: [],
};

async function editApi(path, body) {
  const init = body === undefined ? {} : {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Gauge-Token': edit.info.token },
    body: JSON.stringify(body),
  };
  const response = await fetch(path, init);
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) {
    const error = new Error(answer.error || response.statusText);
    error.status = response.status;
    error.conflict = !!answer.conflict;
    throw error;
  }
  return answer;
}

function model() { return edit.models[edit.windowIndex]; }
function moduleOf(g) { return edit.info.modules[g.module] || null; }

// The size a gauge line gives, in design units, by the panel's own rules:
// a width as written, else the module's width hint in size_mm units; a
// height as written, else the gauge's aspect.
function side(v) { return Math.max(1, Math.round(v)); }
function shownSize(g, win) {
  const m = moduleOf(g);
  const nw = (m && m.width) || 64, nh = (m && m.height) || 64;
  let w = nw;
  if (g.width != null) w = g.width;
  else if (win.size_mm && m && m.width_hint > 0) w = (m.width_hint * win.width) / win.size_mm;
  if (g.height != null) return { w: side(w), h: side(g.height) };
  if (g.width == null && !win.size_mm) return { w: nw, h: nh };
  return { w: side(w), h: side((w * nh) / nw) };
}
function boxOf(g, win = model()) { const s = shownSize(g, win); return { x: g.x, y: g.y, w: s.w, h: s.h }; }

function snapshot() { return JSON.stringify(edit.models.map((m) => m.gauges)); }
function dirty() { return snapshot() !== edit.saved; }

// Every change goes through here, so it can be undone.
function change(apply) {
  const before = snapshot();
  apply();
  if (snapshot() === before) return;
  edit.undo.push(before);
  if (edit.undo.length > HISTORY) edit.undo.shift();
  edit.redo = [];
  drawEditor();
}

function restore(state) {
  const lists = JSON.parse(state);
  edit.models.forEach((m, i) => { m.gauges = lists[i]; });
  const ids = new Set(model().gauges.map((g) => g.id));
  edit.selected = new Set([...edit.selected].filter((id) => ids.has(id)));
  drawEditor();
}

function undo() {
  if (!edit.undo.length) return;
  edit.redo.push(snapshot());
  restore(edit.undo.pop());
}

function redo() {
  if (!edit.redo.length) return;
  edit.undo.push(snapshot());
  restore(edit.redo.pop());
}

// --- reading the file ------------------------------------------------------

async function readPanelFile() {
  edit.info = await (await fetch('/api/edit')).json();
  edit.models = edit.info.windows.map((w) => ({
    section: w.section, title: w.title, width: w.width, height: w.height, size_mm: w.size_mm,
    background: w.background,
    gauges: w.gauges.map((g) => ({ id: edit.nextId++, key: g.key, name: g.name, x: g.x, y: g.y,
      width: g.width, height: g.height, module: g.module })),
  }));
  edit.windowIndex = edit.info.window || 0;
  // The live gauges of the window served, in its line order.
  const served = edit.models[edit.info.window || 0];
  served.gauges.forEach((g, i) => { g.live = page.gauges[i] ? page.gauges[i].id : null; });
  edit.saved = snapshot();
  edit.undo = [];
  edit.redo = [];
  edit.selected.clear();
  buildWindowChoice();
  buildAddList();
}

// --- the toolbar -----------------------------------------------------------

function button(text, title, action, extra = {}) {
  const b = Object.assign(document.createElement('button'), { type: 'button', textContent: text, title, ...extra });
  b.addEventListener('click', action);
  return b;
}

function buildToolbar() {
  const header = document.querySelector('header .tools');
  const toggle = button('edit', 'place, drag and size the gauges; save writes the panel file', () => setMode(!edit.on));
  toggle.id = 'edit-toggle';
  header.prepend(toggle);
  const bar = document.createElement('div');
  bar.id = 'edit-bar';
  bar.hidden = true;
  const align = (how, label, title) => {
    const b = button(label, title, () => alignSelection(how));
    b.dataset.align = how;
    return b;
  };
  const choice = document.createElement('select');
  choice.id = 'edit-window';
  choice.setAttribute('aria-label', 'window');
  choice.addEventListener('change', () => { edit.windowIndex = +choice.value; edit.selected.clear(); drawEditor(); });
  const readout = document.createElement('span');
  readout.id = 'edit-readout';
  readout.className = 'note';
  const adding = document.createElement('details');
  adding.id = 'edit-add';
  adding.innerHTML = '<summary>add gauge</summary><div class="modules"></div>';
  bar.append(choice,
    align('left', '\u21e4', 'align left edges'), align('hcentre', '\u2194', 'align centres across'),
    align('right', '\u21e5', 'align right edges'), align('top', '\u2912', 'align top edges'),
    align('vcentre', '\u2195', 'align centres down'), align('bottom', '\u2913', 'align bottom edges'),
    align('hspread', '\u2026', 'distribute evenly across'), align('vspread', '\u22ee', 'distribute evenly down'),
    adding,
    button('delete', 'delete the selected gauges (Delete)', deleteSelection, { id: 'edit-delete' }),
    button('undo', 'undo (Ctrl+Z)', undo, { id: 'edit-undo' }),
    button('redo', 'redo (Ctrl+Shift+Z or Ctrl+Y)', redo, { id: 'edit-redo' }),
    button('save', 'write the panel file (Ctrl+S)', save, { id: 'edit-save' }),
    readout);
  document.querySelector('header').after(bar);
}

function buildWindowChoice() {
  const choice = document.getElementById('edit-window');
  choice.replaceChildren(...edit.models.map((m, i) =>
    Object.assign(document.createElement('option'), { value: i, textContent: `${m.section}: ${m.title}` })));
  choice.value = edit.windowIndex;
}

function buildAddList() {
  const list = document.querySelector('#edit-add .modules');
  list.replaceChildren(...edit.info.modules.map((m, i) => {
    const b = button('', `add ${m.name} (${m.width} \u00d7 ${m.height})`, () => addGauge(i));
    b.dataset.module = m.name;
    const img = Object.assign(document.createElement('img'), { src: m.preview, alt: '' });
    const name = Object.assign(document.createElement('span'), { textContent: m.name });
    b.append(img, name);
    return b;
  }));
}

// --- the stage -------------------------------------------------------------

function stage() {
  let s = document.getElementById('editor');
  if (s) return s;
  s = document.createElement('div');
  s.id = 'editor';
  s.tabIndex = 0;
  s.addEventListener('pointerdown', pointerDown);
  s.addEventListener('pointermove', pointerMove);
  s.addEventListener('pointerup', pointerUp);
  s.addEventListener('pointercancel', pointerUp);
  document.getElementById('gauges').append(s);
  return s;
}

// Screen pixels a design unit takes.
function editScale() {
  const win = model();
  const holder = document.getElementById('gauges');
  const zoom = zoomChosen();
  if (zoom !== 'fit') return +zoom;
  const high = Math.max(200, window.innerHeight - holder.getBoundingClientRect().top - 16);
  return Math.min(holder.clientWidth / win.width, high / win.height);
}

function drawEditor() {
  if (!edit.on) return;
  const win = model();
  const s = editScale();
  edit.scale = s;
  const st = stage();
  st.style.width = win.width * s + 'px';
  st.style.height = win.height * s + 'px';
  st.style.backgroundImage = `url(${win.background})`;
  st.replaceChildren();
  for (const g of win.gauges) {
    const b = boxOf(g, win);
    const box = document.createElement('div');
    box.className = 'box' + (edit.selected.has(g.id) ? ' selected' : '');
    box.dataset.id = g.id;
    box.dataset.name = g.name;
    if (g.key) box.dataset.key = g.key;
    Object.assign(box.style, { left: b.x * s + 'px', top: b.y * s + 'px', width: b.w * s + 'px', height: b.h * s + 'px' });
    const m = moduleOf(g);
    if (m) box.append(Object.assign(document.createElement('img'), { src: m.preview, alt: g.name, draggable: false }));
    else box.append(Object.assign(document.createElement('span'), { className: 'missing', textContent: `${g.name}: no such module` }));
    if (edit.selected.has(g.id) && edit.selected.size === 1) {
      for (const corner of ['nw', 'ne', 'sw', 'se']) {
        const h = document.createElement('div');
        h.className = 'handle';
        h.dataset.corner = corner;
        box.append(h);
      }
    }
    st.append(box);
  }
  for (const guide of edit.guides) {
    const line = document.createElement('div');
    line.className = `guide ${guide.axis}`;
    if (guide.axis === 'v') Object.assign(line.style, { left: guide.at * s + 'px', top: 0, height: '100%' });
    else Object.assign(line.style, { top: guide.at * s + 'px', left: 0, width: '100%' });
    st.append(line);
  }
  if (edit.drag && edit.drag.band) {
    const r = edit.drag.band;
    const band = document.createElement('div');
    band.className = 'band';
    Object.assign(band.style, { left: r.x * s + 'px', top: r.y * s + 'px', width: r.w * s + 'px', height: r.h * s + 'px' });
    st.append(band);
  }
  showReadout();
  document.getElementById('edit-undo').disabled = !edit.undo.length;
  document.getElementById('edit-redo').disabled = !edit.redo.length;
  document.getElementById('edit-save').classList.toggle('on', dirty());
  document.getElementById('edit-delete').disabled = !edit.selected.size;
}

function showReadout() {
  const text = document.getElementById('edit-readout');
  const chosen = model().gauges.filter((g) => edit.selected.has(g.id));
  if (chosen.length !== 1) {
    text.textContent = chosen.length ? `${chosen.length} gauges selected` : 'click a gauge; shift-click or drag a box for more';
    return;
  }
  const g = chosen[0];
  const fields = [g.x, g.y, g.width, g.height].filter((v) => v != null);
  text.textContent = `${g.key || 'new'}=${g.name}, ${fields.join(', ')}`;
}

// A point of a pointer event, in design units of the window.
function designPoint(event) {
  const box = stage().getBoundingClientRect();
  return { x: (event.clientX - box.left) / edit.scale, y: (event.clientY - box.top) / edit.scale };
}

function pointerDown(event) {
  if (event.button !== 0) return;
  stage().focus();
  const p = designPoint(event);
  const handle = event.target.closest('.handle');
  const boxEl = event.target.closest('.box');
  stage().setPointerCapture(event.pointerId);
  const before = snapshot();
  if (handle) {
    const g = model().gauges.find((x) => x.id === +boxEl.dataset.id);
    edit.drag = { kind: 'resize', corner: handle.dataset.corner, start: p, before, gauge: g, from: { ...boxOf(g), width: g.width, height: g.height, x0: g.x, y0: g.y } };
    return;
  }
  if (boxEl) {
    const id = +boxEl.dataset.id;
    if (event.shiftKey) {
      if (edit.selected.has(id)) edit.selected.delete(id); else edit.selected.add(id);
    } else if (!edit.selected.has(id)) {
      edit.selected = new Set([id]);
    }
    const moving = model().gauges.filter((g) => edit.selected.has(g.id));
    edit.drag = { kind: 'move', start: p, before, from: moving.map((g) => ({ g, x: g.x, y: g.y })) };
    drawEditor();
    return;
  }
  if (!event.shiftKey) edit.selected.clear();
  edit.drag = { kind: 'band', start: p, band: { x: p.x, y: p.y, w: 0, h: 0 }, keep: new Set(edit.selected) };
  drawEditor();
}

// Where the moving box's edges and centre snap: the other gauges' edges and
// centres and the window's, within SNAP_PX on screen.
function snapped(box, others, win, moving) {
  const reach = SNAP_PX / edit.scale;
  const xs = [0, win.width / 2, win.width], ys = [0, win.height / 2, win.height];
  for (const o of others) { xs.push(o.x, o.x + o.w / 2, o.x + o.w); ys.push(o.y, o.y + o.h / 2, o.y + o.h); }
  const best = (mine, targets) => {
    let found = null;
    for (const [i, m] of mine.entries()) {
      for (const t of targets) {
        const d = t - m;
        if (Math.abs(d) <= reach && (!found || Math.abs(d) < Math.abs(found.d))) found = { d, at: t, i };
      }
    }
    return found;
  };
  const mineX = moving ? [box.x, box.x + box.w / 2, box.x + box.w] : [box.x + box.w];
  const mineY = moving ? [box.y, box.y + box.h / 2, box.y + box.h] : [box.y + box.h];
  return { x: best(mineX, xs), y: best(mineY, ys) };
}

function pointerMove(event) {
  const d = edit.drag;
  if (!d) return;
  const p = designPoint(event);
  const win = model();
  edit.guides = [];
  if (d.kind === 'band') {
    const x = Math.min(p.x, d.start.x), y = Math.min(p.y, d.start.y);
    d.band = { x, y, w: Math.abs(p.x - d.start.x), h: Math.abs(p.y - d.start.y) };
    edit.selected = new Set(d.keep);
    for (const g of win.gauges) {
      const b = boxOf(g, win);
      if (b.x < x + d.band.w && b.x + b.w > x && b.y < y + d.band.h && b.y + b.h > y) edit.selected.add(g.id);
    }
    drawEditor();
    return;
  }
  let dx = Math.round(p.x - d.start.x), dy = Math.round(p.y - d.start.y);
  if (d.kind === 'move') {
    const moved = d.from.map(({ g, x, y }) => ({ ...boxOf(g, win), x: x + dx, y: y + dy }));
    if (!event.altKey) {
      const all = { x: Math.min(...moved.map((b) => b.x)), y: Math.min(...moved.map((b) => b.y)) };
      all.w = Math.max(...moved.map((b) => b.x + b.w)) - all.x;
      all.h = Math.max(...moved.map((b) => b.y + b.h)) - all.y;
      const others = win.gauges.filter((g) => !edit.selected.has(g.id)).map((g) => boxOf(g, win));
      const s = snapped(all, others, win, true);
      if (s.x) { dx += Math.round(s.x.d); edit.guides.push({ axis: 'v', at: s.x.at }); }
      if (s.y) { dy += Math.round(s.y.d); edit.guides.push({ axis: 'h', at: s.y.at }); }
    }
    for (const { g, x, y } of d.from) { g.x = x + dx; g.y = y + dy; }
  } else {
    resizeTo(d, p, event.altKey);
  }
  drawEditor();
}

// Corner handles: the opposite corner stays. A line without a height keeps
// the gauge's aspect (only its width changes); a line with one sets both.
function resizeTo(d, p, free) {
  const g = d.gauge, f = d.from, win = model();
  const left = d.corner.includes('w'), top = d.corner.includes('n');
  const anchorX = left ? f.x + f.w : f.x, anchorY = top ? f.y + f.h : f.y;
  // From where the handle was taken, so taking it a little off the corner
  // does not jump.
  const mx = p.x - d.start.x, my = p.y - d.start.y;
  let w = Math.max(1, Math.round(left ? f.w - mx : f.w + mx));
  let h = Math.max(1, Math.round(top ? f.h - my : f.h + my));
  const aspect = f.height == null;
  if (!free) {
    const others = win.gauges.filter((o) => o !== g).map((o) => boxOf(o, win));
    const edgeX = left ? anchorX - w : anchorX + w, edgeY = top ? anchorY - h : anchorY + h;
    const s = snapped({ x: edgeX, y: edgeY, w: 0, h: 0 }, others, win, false);
    if (s.x) { w = Math.max(1, Math.round(Math.abs(s.x.at - anchorX))); edit.guides.push({ axis: 'v', at: s.x.at }); }
    if (s.y && !aspect) { h = Math.max(1, Math.round(Math.abs(s.y.at - anchorY))); edit.guides.push({ axis: 'h', at: s.y.at }); }
  }
  g.width = w;
  if (aspect) {
    g.height = null;
    h = shownSize(g, win).h;
  } else {
    g.height = h;
  }
  g.x = left ? anchorX - w : anchorX;
  g.y = top ? anchorY - h : anchorY;
}

function pointerUp() {
  const d = edit.drag;
  if (!d) return;
  edit.drag = null;
  edit.guides = [];
  if (d.before && d.before !== snapshot()) {
    edit.undo.push(d.before);
    edit.redo = [];
  }
  drawEditor();
}

function nudge(dx, dy) {
  change(() => {
    for (const g of model().gauges) if (edit.selected.has(g.id)) { g.x += dx; g.y += dy; }
  });
}

function alignSelection(how) {
  const win = model();
  const chosen = win.gauges.filter((g) => edit.selected.has(g.id));
  if (chosen.length < 2 || ((how === 'hspread' || how === 'vspread') && chosen.length < 3)) return;
  change(() => {
    const boxes = chosen.map((g) => ({ g, b: boxOf(g, win) }));
    const left = Math.min(...boxes.map(({ b }) => b.x)), right = Math.max(...boxes.map(({ b }) => b.x + b.w));
    const top = Math.min(...boxes.map(({ b }) => b.y)), bottom = Math.max(...boxes.map(({ b }) => b.y + b.h));
    if (how === 'hspread' || how === 'vspread') {
      const across = how === 'hspread';
      boxes.sort((a, b) => (across ? a.b.x - b.b.x : a.b.y - b.b.y));
      const total = boxes.reduce((n, { b }) => n + (across ? b.w : b.h), 0);
      const gap = ((across ? right - left : bottom - top) - total) / (boxes.length - 1);
      let at = across ? left : top;
      for (const { g, b } of boxes) {
        if (across) g.x = Math.round(at); else g.y = Math.round(at);
        at += (across ? b.w : b.h) + gap;
      }
      return;
    }
    for (const { g, b } of boxes) {
      if (how === 'left') g.x = left;
      if (how === 'right') g.x = right - b.w;
      if (how === 'hcentre') g.x = Math.round((left + right) / 2 - b.w / 2);
      if (how === 'top') g.y = top;
      if (how === 'bottom') g.y = bottom - b.h;
      if (how === 'vcentre') g.y = Math.round((top + bottom) / 2 - b.h / 2);
    }
  });
}

function addGauge(index) {
  const m = edit.info.modules[index];
  const win = model();
  change(() => {
    const g = { id: edit.nextId++, key: null, name: m.name, x: 0, y: 0, width: null, height: null, module: index };
    const b = boxOf(g, win);
    g.x = Math.max(0, Math.round((win.width - b.w) / 2));
    g.y = Math.max(0, Math.round((win.height - b.h) / 2));
    win.gauges.push(g);
    edit.selected = new Set([g.id]);
  });
  document.getElementById('edit-add').open = false;
}

function deleteSelection() {
  change(() => { model().gauges = model().gauges.filter((g) => !edit.selected.has(g.id)); });
  edit.selected.clear();
  drawEditor();
}

// --- saving ----------------------------------------------------------------

async function save() {
  const said = document.getElementById('last-click');
  const win = model();
  try {
    const answer = await editApi('/api/edit/save', {
      version: edit.info.version,
      window: win.section,
      gauges: win.gauges.map((g) => ({ key: g.key, name: g.name, x: g.x, y: g.y, width: g.width, height: g.height })),
    });
    win.gauges.forEach((g, i) => { g.key = answer.keys[i]; });
    edit.info.version = answer.version;
    edit.saved = snapshot();
    said.textContent = !answer.written ? `${edit.info.file}: nothing to save`
      : `saved ${edit.info.file}` + (answer.lines.length ? `: line ${answer.lines.join(', ')}` : '') +
        (answer.backup ? ` (the old file kept as ${answer.backup})` : '');
    status('');
    drawEditor();
  } catch (error) {
    if (error.conflict) {
      if (confirm(`${edit.info.file} changed on disk since it was read. Reload it? Your unsaved changes go.`)) {
        await readPanelFile();
        drawEditor();
      }
      return;
    }
    status(`saving: ${error.message}`);
  }
}

// --- modes -----------------------------------------------------------------

// Run mode shows the live gauges where the editor put them; a gauge added
// here is live once the server starts again on the saved file.
function livePlaces() {
  const served = edit.models[edit.info.window || 0];
  const places = new Map();
  for (const g of served.gauges) {
    if (!g.live) continue;
    const b = boxOf(g, served);
    places.set(g.live, { x: b.x, y: b.y, width: b.w, height: b.h });
  }
  return places;
}

function setMode(on) {
  edit.on = on;
  document.body.classList.toggle('editing', on);
  document.getElementById('edit-toggle').classList.toggle('on', on);
  document.getElementById('edit-bar').hidden = !on;
  const live = document.getElementById('window');
  if (live) live.hidden = on;
  stage().hidden = !on;
  if (on) {
    drawEditor();
    stage().focus();
    return;
  }
  const places = livePlaces();
  page.placeOf = (gauge) => {
    if (!gauge.place) return gauge.place;
    const p = places.get(gauge.id);
    if (!p) return null;  // deleted in the editor
    return { ...gauge.place, ...p };
  };
  layout();
}

function keyDown(event) {
  if (!edit.on || event.target.closest('input, select, textarea')) return;
  const ctrl = event.ctrlKey || event.metaKey;
  const step = event.shiftKey ? 10 : 1;
  const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
  if (moves[event.key] && edit.selected.size) {
    nudge(...moves[event.key]);
  } else if (ctrl && (event.key === 'z' || event.key === 'Z')) {
    if (event.shiftKey) redo(); else undo();
  } else if (ctrl && event.key === 'y') {
    redo();
  } else if (ctrl && event.key === 's') {
    save();
  } else if ((event.key === 'Delete' || event.key === 'Backspace') && edit.selected.size) {
    deleteSelection();
  } else if (event.key === 'Escape') {
    edit.selected.clear();
    drawEditor();
  } else {
    return;
  }
  event.preventDefault();
}

async function startEditor() {
  await new Promise((done) => {
    const ready = () => (page.gauges.length ? done() : setTimeout(ready, 20));
    ready();
  });
  if (!page.editable) return;  // served without --edit
  buildToolbar();
  await readPanelFile();
  document.addEventListener('keydown', keyDown);
  window.addEventListener('resize', drawEditor);
  for (const b of document.querySelectorAll('.zoom button')) b.addEventListener('click', drawEditor);
  window.addEventListener('beforeunload', (event) => {
    if (!dirty()) return;
    event.preventDefault();
    event.returnValue = '';
  });
  document.body.dataset.editor = 'ready';
}

startEditor();
