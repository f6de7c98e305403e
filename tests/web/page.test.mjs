// The page `gauge-host serve` puts up, in Debian's chromium, headless: every
// gauge shows, the pushed pictures equal the server's own PNGs, a change from
// any client reaches every page, a click (or a tap) turns a knob, a panel
// window places its gauges, a phone-sized screen scrolls only downwards, the
// page comes back after the server restarts, a client that draws nothing
// costs the server no memory, and Ctrl-C stops the server.
//
//   GAUGE_HOST=build/gauge-host SOURCE_DIR=. FIXTURE_DIR=build/fixtures SCREENSHOT_DIR=build/web \
//       node --test tests/web/
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const GAUGE_HOST = process.env.GAUGE_HOST;
const SOURCE_DIR = process.env.SOURCE_DIR;
const SCREENSHOT_DIR = process.env.SCREENSHOT_DIR;
const FIXTURE_DIR = process.env.FIXTURE_DIR;
assert.ok(GAUGE_HOST && SOURCE_DIR && SCREENSHOT_DIR && FIXTURE_DIR,
  'GAUGE_HOST, SOURCE_DIR, FIXTURE_DIR and SCREENSHOT_DIR must be set');
const WAIT = 10000;  // ms, for any one step

// Starts `gauge-host serve ARGS` (on a free port unless ARGS name one) and
// resolves with its URL.
function serve(args) {
  const port = args.includes('--port') ? [] : ['--port', '0'];
  const child = spawn(GAUGE_HOST, ['serve', ...args, ...port], { cwd: SOURCE_DIR });
  let out = '', err = '';
  child.stderr.on('data', (d) => { err += d; });
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL from gauge-host serve: ${out}${err}`)), WAIT);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    child.on('exit', (code) => reject(new Error(`gauge-host serve exited ${code}: ${err}`)));
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, out: () => out })));
  return { child, url, exited };
}

let browser, desktop, plain, window, faulty, stalls;
const servers = [];

before(async () => {
  plain = serve(['dist']);
  window = serve(['--config', 'examples/panel/panel.cfg']);
  faulty = serve([path.join(FIXTURE_DIR, 'faulty_callbacks.gau'), 'dist/dunmo.flaps.gau']);
  stalls = serve(['dist', '--client-timeout', '1']);
  servers.push(plain, window, faulty, stalls);
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'];
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
  desktop = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
});

after(async () => {
  await browser?.close();
  for (const s of servers) if (s.child.exitCode === null) s.child.kill('SIGKILL');
});

async function open(url, context = desktop) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()} ${r.url()}`); });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: WAIT });
  assert.deepEqual(problems, []);
  page.problems = problems;
  return page;
}

async function api(url, what, body) {
  const response = await fetch(url + what, body === undefined ? {} : {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const answer = await response.json();
  assert.ok(response.ok, `${what}: ${answer.error}`);
  return answer;
}

// How many of the gauge's canvas pixels differ from the server's PNG of it
// (decoded by the same browser), or -1 while the two differ in size.
function mismatches(page, id, keyed = false) {
  return page.evaluate(async ([id, keyed]) => {
    const canvas = document.querySelector(`canvas[data-gauge="${CSS.escape(id)}"]`);
    const mine = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const png = await (await fetch(`/api/frame/${encodeURIComponent(id)}.png${keyed ? '?keyed=1' : ''}`)).blob();
    const bitmap = await createImageBitmap(png, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    if (bitmap.width !== canvas.width || bitmap.height !== canvas.height) return -1;
    const scratch = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    scratch.drawImage(bitmap, 0, 0);
    const theirs = scratch.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let differ = 0;
    for (let i = 0; i < mine.length; i += 4) {
      if (mine[i] !== theirs[i] || mine[i + 1] !== theirs[i + 1] || mine[i + 2] !== theirs[i + 2] ||
          mine[i + 3] !== theirs[i + 3]) ++differ;
    }
    return differ;
  }, [id, keyed]);
}

// Waits until the canvas shows what the server draws for the panel's state.
async function showsServerFrame(page, id, keyed = false) {
  const until = Date.now() + WAIT;
  let last;
  while (Date.now() < until) {
    last = await mismatches(page, id, keyed);
    if (last === 0) return;
    await page.waitForTimeout(50);
  }
  assert.fail(`${id}: ${last} pixels differ from the server's PNG`);
}

const roundOf = (page) => page.evaluate(() => +(document.body.dataset.round || 0));
const roundsOf = (page, id) => page.$eval(`canvas[data-gauge="${id}"]`, (c) => +c.dataset.rounds);
const valueOf = (page, name) => page.inputValue(`.variable[data-variable="${name}"] input[type=number]`);

// A point in gauge pixels as the page shows it, for clicks and taps.
async function onGauge(page, id, x, y) {
  const canvas = page.locator(`canvas[data-gauge="${id}"]`);
  const box = await canvas.boundingBox();
  const size = await canvas.evaluate((c) => [c.width, c.height]);
  return { canvas, position: { x: (x + 0.5) * box.width / size[0], y: (y + 0.5) * box.height / size[1] } };
}

test('the page shows every gauge with its name, module and natural size, and a favicon', async () => {
  const page = await open(await plain.url);
  const cards = await page.$$eval('figure.card', (all) => all.map((c) => ({
    name: c.querySelector('h3').textContent,
    module: c.querySelector('.module').textContent,
    width: c.querySelector('canvas').width,
    height: c.querySelector('canvas').height,
  })));
  assert.deepEqual(cards.map((c) => [c.name, c.width, c.height]), [
    ['Zantrel.ADI', 256, 256],
    ['QUARVEL_HDG_SEL', 307, 311],
    ['dunmo.flaps', 302, 302],
    ['Kestrav_altimeter', 272, 274],
    ['kestrav_compass', 75, 30],
  ]);
  assert.match(cards[2].module, /^dunmo\.flaps\.gau/);
  const sliders = await page.$$eval('.variable', (all) => all.map((v) => v.dataset.variable));
  assert.deepEqual(sliders, ['altitude', 'baro_setting', 'pitch', 'bank', 'heading',
    'compass_heading', 'selected_heading', 'altitude_marker', 'flaps']);
  const flaps = page.locator('#var-flaps');
  assert.deepEqual([await flaps.getAttribute('min'), await flaps.getAttribute('max')], ['0', '16380']);
  // The flap indicator's own table marks its slider: 0 to 70 at their raw values.
  const marks = await page.$$eval('.variable[data-variable="flaps"] .marks span', (all) => all.map((m) => m.textContent));
  assert.deepEqual(marks, ['0', '10', '20', '30', '40', '50', '60', '70']);
  assert.deepEqual(await page.$$eval('#marks-flaps option', (all) => all.map((o) => +o.value)),
    [0, 2340, 4680, 7020, 9360, 11700, 14040, 16380]);
  // The altimeter's table turns its pointer over 1,000 ft: no marks on a 50,000 ft slider.
  assert.equal(await page.locator('.variable[data-variable="altitude"] .marks').count(), 0);
  assert.equal(await page.getAttribute('link[rel=icon]', 'href'), '/favicon.svg');
  const icon = await fetch((await plain.url) + 'favicon.svg');
  assert.equal(icon.headers.get('content-type'), 'image/svg+xml');
  // Once the first pictures are in, nothing moves.
  await page.waitForFunction(() => document.querySelector('#rate').textContent === 'idle', null, { timeout: WAIT });
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'serve-page.png'), fullPage: true });
  await page.close();
});

test('after a set by another client, every canvas of two open pages equals the server\'s PNG', async () => {
  const url = await plain.url;
  const [one, two] = [await open(url), await open(url)];
  const state = { flaps: 9360, bank: 20, pitch: 5, altitude: 12345, selected_heading: 90, heading: 45,
    compass_heading: 200, baro_setting: 30.1, altitude_marker: 5000 };
  for (const [name, value] of Object.entries(state)) await api(url, 'api/set', { name, value });
  const ids = (await api(url, 'api/gauges')).gauges.map((g) => g.id);
  for (const page of [one, two]) {
    for (const id of ids) await showsServerFrame(page, id);
    // The sliders follow too.
    await page.waitForFunction(() => document.querySelector('#var-flaps').value === '9360', null, { timeout: WAIT });
    assert.equal(await valueOf(page, 'baro_setting'), '30.1');
  }
  await one.close();
  await two.close();
});

test('moving the flaps slider redraws the flap indicator and its number box follows', async () => {
  const page = await open(await plain.url);
  const seen = await roundsOf(page, 'dunmo.flaps');
  await page.locator('#var-flaps').fill('4680');  // 20 flap units
  await page.waitForFunction((n) => +document.querySelector('canvas[data-gauge="dunmo.flaps"]').dataset.rounds > n,
    seen, { timeout: WAIT });
  assert.equal(await valueOf(page, 'flaps'), '4680');
  await showsServerFrame(page, 'dunmo.flaps');
  const answer = await api(await plain.url, 'api/variables');
  assert.equal(answer.variables.find((v) => v.name === 'flaps').value, 4680);
  await page.close();
});

test('a click on the left half of the SEL knob steps selected_heading down one, in words', async () => {
  const url = await plain.url;
  await api(url, 'api/set', { name: 'selected_heading', value: 90 });
  const page = await open(url);
  const id = 'QUARVEL_HDG_SEL';
  const { canvas, position } = await onGauge(page, id, 20, 270);
  await canvas.click({ position });
  await page.waitForFunction(() => /90 \u2192 89/.test(document.querySelector('#last-click').textContent),
    null, { timeout: WAIT });
  // The number box follows when the stream brings the new value.
  await page.waitForFunction(
    () => document.querySelector('.variable[data-variable="selected_heading"] input[type=number]').value === '89',
    null, { timeout: WAIT });
  await showsServerFrame(page, id);
  // Hovering says what the half does, in words; the codes only when asked.
  // The host answers what lies under the pointer (GET /api/hit).
  const hovered = (pattern) => page.waitForFunction(([id, p]) =>
    new RegExp(p).test(document.querySelector(`canvas[data-gauge="${id}"]`).title), [id, pattern], { timeout: WAIT });
  await canvas.hover({ position });
  await hovered('SEL: heading bug \u22121\u00b0');
  assert.equal(await canvas.evaluate((e) => e.style.cursor), 'pointer');
  assert.doesNotMatch(await canvas.getAttribute('title'), /0x/);
  assert.match(await page.textContent('#last-click'), /SEL: heading bug \u22121\u00b0/);
  await page.check('#codes');
  await canvas.hover({ position: { x: position.x + 1, y: position.y } });
  await hovered('help 0xA02D');
  await page.uncheck('#codes');
  await page.close();
});

test('a sweep runs on the server for every page until stopped; a still page is sent nothing', async () => {
  const url = await plain.url;
  const page = await open(url);
  const id = 'kestrav_compass';
  const sweep = page.locator('.variable[data-variable="compass_heading"] button');
  const seen = await roundsOf(page, id);
  await sweep.click();
  await page.waitForFunction(([g, n]) => +document.querySelector(`canvas[data-gauge="${g}"]`).dataset.rounds > n + 5,
    [id, seen], { timeout: WAIT });
  await page.waitForFunction(() => /frames\/s/.test(document.querySelector('#rate').textContent), null, { timeout: WAIT });
  assert.ok(await sweep.evaluate((b) => b.classList.contains('on')));
  await sweep.click();
  await page.waitForFunction(() => !document.querySelector('.variable[data-variable="compass_heading"] button')
    .classList.contains('on'), null, { timeout: WAIT });
  const swept = +(await valueOf(page, 'compass_heading'));
  assert.ok(swept > 0 && swept < 360, `compass_heading ${swept} after a short sweep`);
  await page.waitForFunction(() => document.querySelector('#rate').textContent === 'idle', null, { timeout: WAIT });
  const before = (await api(url, 'api/stream/stats')).messages;
  const round = await roundOf(page);
  await page.waitForTimeout(600);
  assert.equal(await roundOf(page), round);
  assert.equal((await api(url, 'api/stream/stats')).messages, before);
  await page.close();
});

test('with --config each gauge sits where the panel file puts it, and shows the server\'s pixels', async () => {
  const page = await open(await window.url);
  await page.click('.zoom button[data-zoom="1"]');
  const frame = await page.locator('#window').boundingBox();
  assert.deepEqual([frame.width, frame.height], [820, 400]);
  const places = {};
  for (const canvas of await page.locator('#window canvas').all()) {
    const b = await canvas.boundingBox();
    places[await canvas.getAttribute('data-gauge')] = [b.x - frame.x, b.y - frame.y, b.width, b.height];
  }
  assert.deepEqual(places, {
    kestrav_compass: [335, 20, 150, 60],
    Kestrav_altimeter: [20, 110, 180, 182],
    'Zantrel.ADI': [220, 111, 180, 180],
    QUARVEL_HDG_SEL: [420, 110, 180, 182],
    'dunmo.flaps': [636, 127, 147, 147],
  });
  // A keyed gauge carries its coverage as alpha (the server's keyed PNG):
  // the flap indicator's corners let the window show through.
  for (const g of (await api(await window.url, 'api/gauges')).gauges) await showsServerFrame(page, g.id, g.keyed);
  const corner = await page.$eval('canvas[data-gauge="dunmo.flaps"]',
    (c) => c.getContext('2d').getImageData(0, 0, 1, 1).data[3]);
  assert.equal(corner, 0);
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'serve-panel-window.png'), fullPage: true });
  await page.close();
});

test('on a 390 px phone nothing scrolls sideways, every control is in reach, and a tap turns a knob', async () => {
  const url = await window.url;
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true,
    deviceScaleFactor: 3 });
  const page = await open(url, phone);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
    'the page is wider than the screen');
  const outside = await page.$$eval('input, button, canvas', (all) => all
    .map((e) => [e.id || e.dataset.gauge || e.textContent || e.name, e.getBoundingClientRect()])
    .filter(([, b]) => b.left < 0 || b.right > window.innerWidth + 0.5)
    .map(([name]) => name));
  assert.deepEqual(outside, []);
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'serve-phone.png'), fullPage: true });
  // The right half of the BARO knob: x 31..61, y 210..273 of the altimeter.
  const before = (await api(url, 'api/variables')).variables.find((v) => v.name === 'baro_setting').value;
  const { canvas, position } = await onGauge(page, 'Kestrav_altimeter', 46, 240);
  await canvas.tap({ position });
  const until = Date.now() + WAIT;
  let after = before;
  while (after === before && Date.now() < until) {
    await page.waitForTimeout(50);
    after = (await api(url, 'api/variables')).variables.find((v) => v.name === 'baro_setting').value;
  }
  assert.equal(Math.round((after - before) * 100), 1);
  await phone.close();
});

test('a gauge that faults shows its error on its card while the others draw', async () => {
  const page = await open(await faulty.url);
  const cards = page.locator('figure.card');
  assert.equal(await cards.count(), 2);
  const error = cards.nth(0).locator('.error');
  assert.ok(await error.isVisible());
  // The card names the module once; its error says what went wrong.
  const card = await cards.nth(0).textContent();
  assert.equal(card.split('faulty_callbacks.gau').length - 1, 1, card);
  assert.match(await error.textContent(), /\S/);
  await showsServerFrame(page, 'dunmo.flaps');
  assert.ok(!(await cards.nth(1).locator('.error').isVisible()));
  await page.close();
});

test('a page that sends nonsense is closed with the reason; the others go on', async () => {
  const url = await plain.url;
  const page = await open(url);
  const closed = await page.evaluate(() => new Promise((done) => {
    const ws = new WebSocket(`ws://${location.host}/api/stream`);
    ws.onopen = () => ws.send('draw me a sheep');
    ws.onclose = (e) => done({ code: e.code, reason: e.reason });
  }));
  assert.equal(closed.code, 1008);
  assert.match(closed.reason, /drawn/);
  const round = await roundOf(page);
  await api(url, 'api/set', { name: 'pitch', value: -7 });
  await page.waitForFunction((n) => +document.body.dataset.round > n, round, { timeout: WAIT });
  await showsServerFrame(page, 'Zantrel.ADI');
  await page.close();
});

test('a client that draws nothing gets no growing queue and is dropped, while a page goes on', async () => {
  const url = await stalls.url;
  const page = await open(url);
  // One client that never says it drew, one that never even reads its socket.
  await page.evaluate(() => new Promise((done) => {
    window.stalled = { rows: 0 };
    const ws = new WebSocket(`ws://${location.host}/api/stream`);
    ws.binaryType = 'arraybuffer';
    ws.onmessage = (m) => { if (typeof m.data !== 'string') window.stalled.rows += 1; };
    ws.onopen = done;
  }));
  const { port } = new URL(url);
  const silent = net.connect(+port, '127.0.0.1');
  silent.pause();
  silent.write(`GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
    'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n');
  await api(url, 'api/sweep', { name: 'bank', seconds: 1 });
  await api(url, 'api/sweep', { name: 'altitude', seconds: 2 });
  const start = await api(url, 'api/stream/stats');
  let stats = start;
  const until = Date.now() + WAIT;
  while (stats.dropped < start.dropped + 2 && Date.now() < until) {
    await page.waitForTimeout(100);
    stats = await api(url, 'api/stream/stats');
    // Never more than one message waits for a client: the first, whole picture.
    assert.ok(stats.queued_bytes <= 2 * 1400000, `${stats.queued_bytes} bytes queued`);
  }
  assert.equal(stats.dropped, start.dropped + 2, JSON.stringify(stats));
  // The stalled client had its window of rounds and no more; the page drew on.
  assert.ok(await page.evaluate(() => window.stalled.rows) <= 2);
  const round = await roundOf(page);
  await page.waitForFunction((n) => +document.body.dataset.round > n + 5, round, { timeout: WAIT });
  assert.ok(stats.largest_queue <= 1400000, `${stats.largest_queue} bytes queued for one client`);
  await api(url, 'api/sweep', { name: 'bank', stop: true });
  await api(url, 'api/sweep', { name: 'altitude', stop: true });
  silent.destroy();
  await page.close();
});

// A raw upgrade request to the stream; resolves with the status line.
function upgrade(port, headers = '') {
  return new Promise((resolve, reject) => {
    const socket = net.connect(+port, '127.0.0.1');
    let head = '';
    socket.on('data', (d) => {
      head += d;
      if (head.includes('\r\n')) resolve({ status: head.split('\r\n')[0], socket, head });
    });
    socket.on('error', reject);
    socket.write(`GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
      'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n' +
      headers + '\r\n');
  });
}

test('the stream refuses a page of another site and a 33rd page', async () => {
  const server = serve(['dist/dunmo.flaps.gau']);
  servers.push(server);
  const port = new URL(await server.url).port;
  const foreign = await upgrade(port, 'Origin: http://example.com\r\n');
  assert.match(foreign.status, / 403 /);
  assert.match(foreign.head, /another site/);
  foreign.socket.destroy();
  const own = await upgrade(port, `Origin: http://127.0.0.1:${port}\r\n`);
  assert.match(own.status, / 101 /);
  const open = [own.socket];
  for (let i = 1; i < 32; ++i) {
    const page = await upgrade(port);
    assert.match(page.status, / 101 /, `page ${i + 1}`);
    open.push(page.socket);
  }
  const over = await upgrade(port);
  assert.match(over.status, / 503 /);
  for (const s of [...open, over.socket]) s.destroy();
  server.child.kill('SIGKILL');
});

test('a gauge that spins in every frame holds back only its own pictures', async () => {
  const server = serve([path.join(FIXTURE_DIR, 'hostile_slow.gau'), 'dist/dunmo.flaps.gau']);
  servers.push(server);
  const url = await server.url;
  const page = await open(url);
  // Each frame of it takes about 0.1 s here: five times a round's wait for a
  // gauge, and well inside a routine call's time limit on a slower machine.
  await api(url, 'api/set', { name: '900', value: 6000 });
  for (const value of [2340, 4680, 7020, 9360]) {
    await api(url, 'api/set', { name: 'flaps', value });
    await showsServerFrame(page, 'dunmo.flaps');
  }
  // It was slow all along, not failed: a frame of its own still comes.
  const slow = await fetch(url + 'api/frame/hostile_slow.png');
  assert.equal(slow.status, 200, await slow.text());
  await page.close();
  server.child.kill('SIGKILL');
});

test('the page reconnects after the server restarts, and shows the new server\'s changes', async () => {
  const first = serve(['dist']);
  servers.push(first);
  const url = await first.url;
  const port = new URL(url).port;
  const page = await open(url);
  first.child.kill('SIGTERM');
  await first.exited;
  await page.waitForFunction(() => document.body.dataset.connected === undefined, null, { timeout: WAIT });
  assert.match(await page.textContent('#status'), /reconnecting/);
  const second = serve(['dist', '--port', port]);
  servers.push(second);
  await second.url;
  await page.waitForFunction(() => document.body.dataset.connected === 'true', null, { timeout: WAIT });
  await api(url, 'api/set', { name: 'flaps', value: 11700 });
  await page.waitForFunction(() => document.querySelector('#var-flaps').value === '11700', null, { timeout: WAIT });
  await showsServerFrame(page, 'dunmo.flaps');
  assert.equal(await page.textContent('#status'), '');
  await page.close();
  second.child.kill('SIGKILL');
});

test('a module rebuilt while served shows on the open page by itself', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'gauge-reload-'));
  const file = path.join(folder, 'built.gau');
  fs.copyFileSync(path.join(SOURCE_DIR, 'dist/dunmo.flaps.gau'), file);
  const server = serve([file]);
  servers.push(server);
  const url = await server.url;
  await api(url, 'api/set', { name: 'compass_heading', value: 90 });
  const page = await open(url);
  // Written as gauge-build writes: a new file renamed over the old.
  fs.copyFileSync(path.join(SOURCE_DIR, 'dist/kestrav_compass.gau'), file + '.new');
  fs.renameSync(file + '.new', file);
  await page.waitForFunction(() => document.querySelector('canvas[data-gauge="dunmo.flaps"]')?.width === 75,
    null, { timeout: WAIT });
  assert.equal(await page.textContent('figure.card h3'), 'kestrav_compass');
  await showsServerFrame(page, 'dunmo.flaps');
  await page.close();
  server.child.kill('SIGKILL');
  fs.rmSync(folder, { recursive: true, force: true });
});

test('Ctrl-C stops the server cleanly', async () => {
  await window.url;
  window.child.kill('SIGINT');
  const end = await window.exited;
  assert.equal(end.code, 0);
  assert.match(end.out(), /stopped/);
});
