// `gauge-host serve --feed flightgear:PORT` with the simulator played by
// this test over UDP on 127.0.0.1: the page says "feed lost" near its top
// when the lines stop (the last values stay) and takes it back when they
// come again; and a click on the SEL or BARO knob sends the simulator the
// new setting as a line of its input protocol, while the values the
// simulator sent are never sent back.
//
//   GAUGE_HOST=build/gauge-host SOURCE_DIR=. FIXTURE_DIR=build/fixtures SCREENSHOT_DIR=build/web \
//       node --test tests/web/feed.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const GAUGE_HOST = process.env.GAUGE_HOST;
const SOURCE_DIR = process.env.SOURCE_DIR;
const SCREENSHOT_DIR = process.env.SCREENSHOT_DIR;
assert.ok(GAUGE_HOST && SOURCE_DIR && SCREENSHOT_DIR, 'GAUGE_HOST, SOURCE_DIR and SCREENSHOT_DIR must be set');
const WAIT = 10000;  // ms, for any one step

// A UDP socket on a free port of 127.0.0.1, and the lines it received.
async function udpSocket() {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  socket.lines = [];
  socket.waiting = [];
  socket.on('message', (m) => {
    socket.lines.push(m.toString());
    for (const w of socket.waiting.splice(0)) w();
  });
  return socket;
}

// The next line the socket receives (or one it has and nobody took).
function nextLine(socket) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no line came')), WAIT);
    const take = () => {
      if (socket.lines.length === 0) return socket.waiting.push(take);
      clearTimeout(timer);
      resolve(socket.lines.shift());
    };
    take();
  });
}

let browser, server, url, feedPort, simulator, settings;

before(async () => {
  // The port gauge-host listens on for the simulator's lines: free now.
  const probe = await udpSocket();
  feedPort = probe.address().port;
  probe.close();
  settings = await udpSocket();  // where the simulator would read its input
  simulator = dgram.createSocket('udp4');
  server = spawn(GAUGE_HOST, ['serve', 'dist', '--port', '0', '--feed', `flightgear:${feedPort}`,
    '--feed-out', String(settings.address().port)], { cwd: SOURCE_DIR });
  let out = '', err = '';
  server.stderr.on('data', (d) => { err += d; });
  url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL from gauge-host serve: ${out}${err}`)), WAIT);
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m && out.includes('udp://')) { clearTimeout(timer); resolve(m[0]); }
    });
    server.on('exit', (code) => reject(new Error(`gauge-host serve exited ${code}: ${err}`)));
  });
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--no-first-run'] });
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
});

after(async () => {
  await browser?.close();
  simulator?.close();
  settings?.close();
  if (server && server.exitCode === null) server.kill('SIGKILL');
});

function send(line) {
  return new Promise((resolve) => simulator.send(line, feedPort, '127.0.0.1', resolve));
}

async function api(what, body) {
  const response = await fetch(url + what, body === undefined ? {} : {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const answer = await response.json();
  assert.ok(response.ok, `${what}: ${answer.error}`);
  return answer;
}

async function value(name) {
  return (await api('api/variables')).variables.find((v) => v.name === name).value;
}

// The banner's words while it shows, '' while it is hidden.
function banner(page) {
  return page.evaluate(() => {
    const feed = document.getElementById('feed');
    return feed.hidden ? '' : feed.textContent;
  });
}

async function bannerSays(page, words) {
  const until = Date.now() + WAIT;
  let last;
  while (Date.now() < until) {
    last = await banner(page);
    if (last === words) return;
    await page.waitForTimeout(50);
  }
  assert.fail(`the page says '${last}', not '${words}'`);
}

test('a silent feed shows "feed lost" near the top, the last values stay, and lines take it back', async () => {
  for (const [width, height, name] of [[1280, 800, 'feed-lost-1280.png'], [390, 844, 'feed-lost-390.png']]) {
    const context = await browser.newContext({ viewport: { width, height } });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', { timeout: WAIT });
    await send(`${4200 + width},29.92,3,10,90,91,180,5000,0.25\n`);
    await bannerSays(page, '');
    assert.equal(await value('altitude'), 4200 + width);
    // Nothing more comes: in a second the page says so.
    await bannerSays(page, 'feed lost');
    assert.equal(await value('altitude'), 4200 + width, 'the last values stay');
    const box = await page.locator('#feed').boundingBox();
    assert.ok(box.y < 150 && box.height > 10, `the words show near the top: ${JSON.stringify(box)}`);
    assert.ok(box.x + box.width <= width + 1, 'within the screen');
    await page.screenshot({ path: path.join(SCREENSHOT_DIR, name) });
    await send(`${4300 + width},29.92,3,10,90,91,180,5000,0.25\n`);
    await bannerSays(page, '');
    await context.close();
  }
});

test('a click on SEL or BARO sends the simulator the new setting, and its own values never go back', async () => {
  await send('4000,30.05,2,0,90,91,180,5000,0\n');
  const until = Date.now() + WAIT;
  // The altitude and the setting are this line's own: the heading bug already stood at 180
  // before it.
  while ((await value('altitude') !== 4000 || await value('baro_setting') !== 30.05) &&
         Date.now() < until) await new Promise((r) => setTimeout(r, 20));
  assert.equal(await value('selected_heading'), 180);
  assert.equal(settings.lines.length, 0, `the simulator's own values came back: ${settings.lines}`);
  // The left half of the SEL knob: the heading bug one degree down.
  const sel = await api('api/click', { gauge: 'QUARVEL_HDG_SEL', x: 20, y: 270 });
  assert.deepEqual(sel.changed.map((c) => [c.name, c.after]), [['selected_heading', 179]]);
  assert.equal(await nextLine(settings), '179.0,30.05\n');
  // The right half of the BARO knob: the setting 0.01 inHg up.
  const baro = await api('api/click', { gauge: 'Kestrav_altimeter', x: 45, y: 240 });
  assert.deepEqual(baro.changed.map((c) => c.name), ['baro_setting']);
  assert.equal(await nextLine(settings), '179.0,30.06\n');
  // The simulator follows and says so: nothing goes back.
  await send('4000,30.06,2,0,90,91,179,5000,0\n');
  await send('4010,30.06,2,0,90,91,179,5000,0\n');
  while (await value('altitude') !== 4010 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
  assert.equal(await value('altitude'), 4010);
  assert.deepEqual(settings.lines, []);
});
