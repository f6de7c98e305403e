// The panel editor of `gauge-host serve --config FILE --edit`, in Debian's
// chromium, headless, on a scratch copy of the sample panel: a drag moves a
// gauge and the save rewrites its line alone; a corner keeps the gauge's
// aspect; an edge snaps to a neighbour's, with a guide; undo, add and
// delete; a file changed on disk is not overwritten.
//
//   GAUGE_HOST=build/gauge-host SOURCE_DIR=. SCREENSHOT_DIR=build/web node --test tests/web/editor.test.mjs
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
assert.ok(GAUGE_HOST && SOURCE_DIR && SCREENSHOT_DIR, 'GAUGE_HOST, SOURCE_DIR and SCREENSHOT_DIR must be set');
const WAIT = 10000;

let browser, folder, file, original, server, url;

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'gauge-editor-'));
  for (const name of ['panel.cfg', 'panel.bmp']) fs.copyFileSync(path.join(SOURCE_DIR, 'examples/panel', name), path.join(folder, name));
  file = path.join(folder, 'panel.cfg');
  original = fs.readFileSync(file, 'utf8');
  server = spawn(GAUGE_HOST, ['serve', '--config', file, '--edit', '--port', '0'], { cwd: SOURCE_DIR });
  url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no URL from gauge-host serve: ${out}`)), WAIT);
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    server.on('exit', (code) => reject(new Error(`gauge-host serve exited ${code}`)));
  });
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'] });
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
});

after(async () => {
  await browser?.close();
  if (server && server.exitCode === null) server.kill('SIGKILL');
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

// The editor open on the sample window at 1x, the file as it was.
async function editor() {
  fs.writeFileSync(file, original);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()} ${r.url()}`); });
  page.problems = problems;
  await page.goto(url);
  await page.waitForSelector('body[data-editor="ready"]', { timeout: WAIT });
  await page.click('#edit-toggle');
  await page.click('.zoom button[data-zoom="1"]');
  assert.ok(!(await page.locator('#edit-save').evaluate((b) => b.classList.contains('on'))), 'nothing to save yet');
  return page;
}

const box = (page, key) => page.locator(`#editor .box[data-key="${key}"]`);
const lineOf = (text, key) => text.split(/\r?\n/).find((l) => l.startsWith(`${key}=`));

// A drag from a point of the box by (dx, dy) screen pixels, in steps.
async function drag(page, from, dx, dy, { alt = false } = {}) {
  if (alt) await page.keyboard.down('Alt');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx / 2, from.y + dy / 2, { steps: 4 });
  await page.mouse.move(from.x + dx, from.y + dy, { steps: 4 });
  await page.mouse.up();
  if (alt) await page.keyboard.up('Alt');
}

async function save(page) {
  const before = await page.textContent('#last-click');
  await page.click('#edit-save');
  await page.waitForFunction((b) => document.querySelector('#last-click').textContent !== b, before, { timeout: WAIT });
  return page.textContent('#last-click');
}

test('dragging a gauge by (40, 10) and saving rewrites its line and no other, keeping a backup', async () => {
  const page = await editor();
  const b = await box(page, 'gauge04').boundingBox();
  await drag(page, { x: b.x + 50, y: b.y + 50 }, 40, 10, { alt: true });
  assert.equal(await page.textContent('#edit-readout'), 'gauge04=dunmo.flaps, 676, 137');
  const said = await save(page);
  assert.match(said, /saved panel\.cfg: line \d+ \(the old file kept as panel\.cfg\.bak\)/);
  const now = fs.readFileSync(file, 'utf8').split('\n'), was = original.split('\n');
  assert.equal(now.length, was.length);
  const changed = now.map((l, i) => (l === was[i] ? null : i)).filter((i) => i !== null);
  assert.equal(changed.length, 1);
  assert.equal(now[changed[0]], was[changed[0]].replace('636, 127', '676, 137'));
  assert.equal(fs.readFileSync(path.join(folder, 'panel.cfg.bak'), 'utf8'), original);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a corner handle keeps the aspect of a gauge whose line gives no height; undo restores it', async () => {
  const page = await editor();
  await box(page, 'gauge02').click();  // the ADI: 180 wide, its height by its aspect
  const handle = page.locator('#editor .box[data-key="gauge02"] .handle[data-corner="se"]');
  const h = await handle.boundingBox();
  await drag(page, { x: h.x + h.width / 2, y: h.y + h.height / 2 }, 20, 3, { alt: true });
  assert.equal(await page.textContent('#edit-readout'), 'gauge02=ADI!Zantrel.ADI, 220, 111, 200');
  const sized = await box(page, 'gauge02').boundingBox();
  assert.equal(Math.round(sized.width), 200);
  assert.equal(Math.round(sized.height), 200);
  await page.keyboard.press('Control+z');
  assert.equal(await page.textContent('#edit-readout'), 'gauge02=ADI!Zantrel.ADI, 220, 111, 180');
  await page.keyboard.press('Control+Shift+z');
  assert.equal(await page.textContent('#edit-readout'), 'gauge02=ADI!Zantrel.ADI, 220, 111, 200');
  await page.keyboard.press('Control+z');
  assert.match(await save(page), /nothing to save/);
  assert.equal(fs.readFileSync(file, 'utf8'), original);
  await page.close();
});

test('an edge dragged near a neighbour\'s snaps to it with a guide; arrows nudge', async () => {
  const page = await editor();
  // The compass (335, 20, 150 wide) to within 4 units of the ADI's left edge (220).
  const b = await box(page, 'gauge00').boundingBox();
  await page.mouse.move(b.x + 20, b.y + 20);
  await page.mouse.down();
  await page.mouse.move(b.x + 20 - 60, b.y + 30, { steps: 4 });
  await page.mouse.move(b.x + 20 - 111, b.y + 40, { steps: 4 });
  assert.equal(await page.locator('#editor .guide.v').count(), 1);
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'serve-editor.png') });
  await page.mouse.up();
  assert.match(await page.textContent('#edit-readout'), /^gauge00=kestrav_compass, 220, \d+, 150, 60$/);
  assert.equal(await page.locator('#editor .guide').count(), 0, 'guides go when the drag ends');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Shift+ArrowDown');
  assert.match(await page.textContent('#edit-readout'), /^gauge00=kestrav_compass, 221, \d+, 150, 60$/);
  await page.close();
});

test('a gauge added from the modules takes the next number; deleting it takes its line away', async () => {
  const page = await editor();
  await page.click('#edit-add summary');
  await page.click('#edit-add button[data-module="kestrav_compass"]');
  assert.match(await page.textContent('#edit-readout'), /^new=kestrav_compass, \d+, \d+$/);
  await save(page);
  const added = lineOf(fs.readFileSync(file, 'utf8'), 'gauge05');
  assert.match(added, /^gauge05=kestrav_compass, \d+, \d+/);
  await page.keyboard.press('Delete');
  await save(page);
  assert.equal(lineOf(fs.readFileSync(file, 'utf8'), 'gauge05'), undefined);
  assert.equal(fs.readFileSync(file, 'utf8'), original);
  await page.close();
});

test('a file changed on disk since it was read is not overwritten; the page offers to reload it', async () => {
  const page = await editor();
  await box(page, 'gauge01').click();
  await page.keyboard.press('ArrowLeft');
  const elsewhere = original.replace('Window00=Main Panel', 'Window00=Changed Elsewhere');
  fs.writeFileSync(file, elsewhere);
  let asked = '';
  page.once('dialog', (d) => { asked = d.message(); d.accept(); });
  await page.click('#edit-save');
  await page.waitForFunction(() => document.querySelector('#edit-window').textContent.includes('Changed Elsewhere'),
    null, { timeout: WAIT });
  assert.match(asked, /changed on disk/);
  assert.equal(fs.readFileSync(file, 'utf8'), elsewhere);
  assert.deepEqual(page.problems.filter((p) => !p.startsWith('409')), []);
  await page.close();
});
