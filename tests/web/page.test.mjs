// The page `gauge-host serve` puts up, in Debian's chromium, headless: every
// gauge shows, a slider moves a gauge, a click turns a knob, a panel window
// places its gauges, and Ctrl-C stops the server.
//
//   GAUGE_HOST=build/gauge-host SOURCE_DIR=. FIXTURE_DIR=build/fixtures SCREENSHOT_DIR=build/web \
//       node --test tests/web/
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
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

// Starts `gauge-host serve ARGS --port 0` and resolves with its URL.
function serve(args) {
  const child = spawn(GAUGE_HOST, ['serve', ...args, '--port', '0'], { cwd: SOURCE_DIR });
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

let context, profile, plain, window, faulty;

before(async () => {
  plain = serve(['dist']);
  window = serve(['--config', 'examples/panel/panel.cfg']);
  faulty = serve([path.join(FIXTURE_DIR, 'faulty_callbacks.gau'), 'dist/dunmo.flaps.gau']);
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'gauge-web-'));
  const args = ['--headless', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'];
  if (process.getuid() === 0) args.push('--no-sandbox');
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args, viewport: { width: 1600, height: 1000 } });
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
});

after(async () => {
  await context?.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  for (const s of [plain, window, faulty]) if (s && s.child.exitCode === null) s.child.kill('SIGKILL');
});

async function open(url) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: WAIT });
  assert.deepEqual(problems, []);
  return page;
}

// Waits until the gauge's picture has been replaced by a newer frame.
async function nextFrame(page, id, seen) {
  await page.waitForFunction(([g, n]) => +document.querySelector(`img[data-gauge="${g}"]`).dataset.frames > n,
    [id, seen], { timeout: WAIT });
}
// Waits until every change made so far has been sent and drawn.
const idle = (page) => page.waitForFunction(() => document.body.dataset.busy === undefined, null, { timeout: WAIT });
const framesOf = (page, id) => page.$eval(`img[data-gauge="${id}"]`, (img) => +img.dataset.frames);

test('the page shows every gauge with its name, module and natural size', async () => {
  const page = await open(await plain.url);
  const cards = await page.$$eval('figure.card', (all) => all.map((c) => ({
    name: c.querySelector('h3').textContent,
    module: c.querySelector('.module').textContent,
    width: c.querySelector('img').naturalWidth,
    height: c.querySelector('img').naturalHeight,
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
  assert.match(await page.textContent('.variable[data-variable="flaps"] .unit'), /1\/234 of a flap unit/);
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'serve-page.png'), fullPage: true });
  await page.close();
});

test('moving the flaps slider redraws the flap indicator and its number box follows', async () => {
  const page = await open(await plain.url);
  const flaps = page.locator('img[data-gauge="dunmo.flaps"]');
  const picture = await flaps.screenshot();
  const seen = await framesOf(page, 'dunmo.flaps');
  await page.locator('#var-flaps').fill('9360');  // 40 flap units
  await nextFrame(page, 'dunmo.flaps', seen);
  assert.equal(await page.inputValue('.variable[data-variable="flaps"] input[type=number]'), '9360');
  assert.notDeepEqual(await flaps.screenshot(), picture);
  const answer = await (await page.request.get((await plain.url) + 'api/variables')).json();
  assert.equal(answer.variables.find((v) => v.name === 'flaps').value, 9360);
  await page.close();
});

test('a click on the left half of the SEL knob steps selected_heading down one and turns the knob', async () => {
  const page = await open(await plain.url);
  const number = page.locator('.variable[data-variable="selected_heading"] input[type=number]');
  await number.fill('90');
  await number.press('Enter');
  const id = 'QUARVEL_HDG_SEL';
  const img = page.locator(`img[data-gauge="${id}"]`);
  await idle(page);
  const box = await img.boundingBox();
  const knob = { x: box.x, y: box.y + 240, width: 66, height: 66 };  // the knob's two halves
  const before = await page.screenshot({ clip: knob });
  const seen = await framesOf(page, id);
  await img.click({ position: { x: 20.5, y: 270.5 } });
  await nextFrame(page, id, seen);
  assert.equal(await number.inputValue(), '89');
  assert.notDeepEqual(await page.screenshot({ clip: knob }), before);
  assert.match(await page.textContent('#last-click'), /0x10158.*selected_heading 90 \u2192 89/);
  // Hovering over the left half shows cursor code 1's pointer and the knob's help id.
  await img.hover({ position: { x: 20.5, y: 270.5 } });
  assert.equal(await img.evaluate((e) => e.style.cursor), 'pointer');
  assert.match(await img.getAttribute('title'), /help 0xA02D/);
  await page.close();
});

test('sweep runs a variable over its range until stopped, and a still page fetches nothing', async () => {
  const page = await open(await plain.url);
  const id = 'kestrav_compass';
  const number = page.locator('.variable[data-variable="compass_heading"] input[type=number]');
  const sweep = page.locator('.variable[data-variable="compass_heading"] button');
  const seen = await framesOf(page, id);
  await sweep.click();
  await nextFrame(page, id, seen + 3);
  await sweep.click();
  await idle(page);
  const swept = +(await number.inputValue());
  assert.ok(swept > 0 && swept < 360, `compass_heading ${swept} after a short sweep`);
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.waitForTimeout(600);
  assert.deepEqual(requests, []);
  await page.close();
});

test('with --config each gauge sits where the panel file puts it, at the size it gives', async () => {
  const page = await open(await window.url);
  const frame = await page.locator('#window').boundingBox();
  assert.deepEqual([frame.width, frame.height], [820, 400]);
  const places = {};
  for (const img of await page.locator('#window img').all()) {
    const b = await img.boundingBox();
    places[await img.getAttribute('data-gauge')] = [b.x - frame.x, b.y - frame.y, b.width, b.height];
  }
  assert.deepEqual(places, {
    kestrav_compass: [335, 20, 150, 60],
    Kestrav_altimeter: [20, 110, 180, 182],
    'Zantrel.ADI': [220, 111, 180, 180],
    QUARVEL_HDG_SEL: [420, 110, 180, 182],
    'dunmo.flaps': [636, 127, 147, 147],
  });
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'serve-panel-window.png'), fullPage: true });
  await page.close();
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
  const flaps = page.locator('img[data-gauge="dunmo.flaps"]');
  assert.equal(await flaps.evaluate((img) => img.naturalWidth), 302);
  assert.ok(!(await cards.nth(1).locator('.error').isVisible()));
  await page.close();
});

test('Ctrl-C stops the server cleanly', async () => {
  await window.url;
  window.child.kill('SIGINT');
  const end = await window.exited;
  assert.equal(end.code, 0);
  assert.match(end.out(), /stopped/);
});
