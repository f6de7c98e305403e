// The served page in Chromium, measured: rounds of the five-gauge panel a
// page draws each second while every variable sweeps (cards and the panel
// window, 1x and 2x), the time from a set to its pixels drawn, the server's
// CPU for one page and for eight, and the bytes a round costs beside a round
// of PNGs. The server runs on two cores and the browser on two others.
//
//   GAUGE_HOST=build/gauge-host SOURCE_DIR=. node bench/page_bench.mjs
// SERVER_CPUS and BROWSER_CPUS (taskset lists) move them, EIGHT_CPUS the
// eight browsers of the eight-page measurement; SECONDS sets each
// measurement's length, CHROMIUM the browser.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';

const require = createRequire(path.resolve(process.env.SOURCE_DIR || '.', 'tests/web/package.json'));
const { chromium } = require('playwright-core');

const GAUGE_HOST = path.resolve(process.env.GAUGE_HOST || 'build/gauge-host');
const SOURCE_DIR = path.resolve(process.env.SOURCE_DIR || '.');
const SERVER_CPUS = process.env.SERVER_CPUS || '0,1';
const BROWSER_CPUS = process.env.BROWSER_CPUS || '2,3';
const EIGHT_CPUS = process.env.EIGHT_CPUS || BROWSER_CPUS;
const SECONDS = +(process.env.SECONDS || 4);
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const TICKS = 100;  // USER_HZ on Linux

function serve(args) {
  const child = spawn('taskset', ['-c', SERVER_CPUS, GAUGE_HOST, 'serve', ...args, '--port', '0'],
    { cwd: SOURCE_DIR });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) resolve({ child, url: m[0] });
    });
    child.on('exit', (code) => reject(new Error(`gauge-host serve exited ${code}`)));
  });
}

// CPU seconds the process has used (user + system).
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (+fields[11] + +fields[12]) / TICKS;
}

async function api(url, what, body) {
  const r = await fetch(url + what, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return r.json();
}

const SWEEPS = ['altitude', 'baro_setting', 'pitch', 'bank', 'heading', 'compass_heading', 'selected_heading',
  'altitude_marker', 'flaps'];
async function sweepAll(url, on) {
  for (const name of SWEEPS) await api(url, 'api/sweep', on ? { name, seconds: 3 } : { name, stop: true });
}

// Rounds each page drew a second over the measurement.
async function rounds(pages, seconds) {
  const start = await Promise.all(pages.map((p) => p.evaluate(() => +(document.body.dataset.round || 0))));
  const count = () => Promise.all(pages.map((p) => p.evaluate(() => window.drawnRounds || 0)));
  await Promise.all(pages.map((p) => p.evaluate(() => {
    window.drawnRounds = 0;
    new MutationObserver(() => { window.drawnRounds += 1; })
      .observe(document.body, { attributes: true, attributeFilter: ['data-round'] });
  })));
  await new Promise((r) => setTimeout(r, seconds * 1000));
  void start;
  return (await count()).map((n) => n / seconds);
}

async function openPage(context, url, zoom) {
  const page = await context.newPage();
  await page.addInitScript((z) => localStorage.setItem('zoom', z), zoom);
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  return page;
}

// Chromium on the given cpus.
function launch(cpus) {
  const wrapper = path.join(os.tmpdir(), `chromium-on-${cpus.replace(/[,-]/g, '_')}.sh`);
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec taskset -c ${cpus} ${CHROMIUM} "$@"\n`, { mode: 0o755 });
  return chromium.launch({ executablePath: wrapper, headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-renderer-backgrounding', '--disable-background-timer-throttling',
      '--disable-backgrounding-occluded-windows'] });
}

async function main() {
  const browser = await launch(BROWSER_CPUS);
  const results = [];
  const note = (what, value) => { results.push([what, value]); console.log(`${what}: ${value}`); };
  const machine = `${os.cpus()[0].model}, ${os.cpus().length} cores; server on cpus ${SERVER_CPUS}, browser on ${BROWSER_CPUS}`;
  console.log(machine);

  const cards = await serve(['dist']);
  const panel = await serve(['--config', 'examples/panel/panel.cfg']);
  try {
    for (const [name, server] of [['cards', cards], ['window', panel]]) {
      for (const zoom of ['1', '2']) {
        for (const dpr of [1, 2]) {
          const context = await browser.newContext({ viewport: { width: 1600, height: 1000 }, deviceScaleFactor: dpr });
          const page = await openPage(context, server.url, zoom);
          await sweepAll(server.url, true);
          await new Promise((r) => setTimeout(r, 500));
          const cpu0 = cpuSeconds(server.child.pid), t0 = Date.now();
          const [rate] = await rounds([page], SECONDS);
          const cpu = (cpuSeconds(server.child.pid) - cpu0) / ((Date.now() - t0) / 1000);
          await sweepAll(server.url, false);
          note(`${name} view, ${zoom}x, device pixel ratio ${dpr}: rounds/s`, rate.toFixed(1));
          note(`${name} view, ${zoom}x, device pixel ratio ${dpr}: server CPU, % of one core`, (cpu * 100).toFixed(1));
          await context.close();
        }
      }
    }

    // Eight pages at once, each in a browser of its own (as eight people
    // would open it; one browser draws all its windows on one thread).
    {
      const browsers = await Promise.all(Array.from({ length: 8 }, () => launch(EIGHT_CPUS)));
      const contexts = await Promise.all(browsers.map((b) => b.newContext({ viewport: { width: 1280, height: 800 } })));
      const pages = await Promise.all(contexts.map((c) => openPage(c, cards.url, '1')));
      await sweepAll(cards.url, true);
      await new Promise((r) => setTimeout(r, 500));
      const cpu0 = cpuSeconds(cards.child.pid), t0 = Date.now();
      const rates = await rounds(pages, SECONDS);
      const cpu = (cpuSeconds(cards.child.pid) - cpu0) / ((Date.now() - t0) / 1000);
      await sweepAll(cards.url, false);
      note(`8 pages at once (browsers on cpus ${EIGHT_CPUS}): rounds/s, slowest page`, Math.min(...rates).toFixed(1));
      note('8 pages at once: rounds/s, each', rates.map((r) => r.toFixed(0)).join(' '));
      note('8 pages at once: server CPU, % of one core', (cpu * 100).toFixed(1));
      for (const b of browsers) await b.close();
    }

    // From a set to its pixels drawn: the page sets the flaps and waits for
    // the display frame that draws the flap indicator's new pixels.
    {
      const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
      const page = await openPage(context, cards.url, '1');
      const times = await page.evaluate(async () => {
        const canvas = document.querySelector('canvas[data-gauge="dunmo.flaps"]');
        const out = [];
        for (let i = 0; i < 100; ++i) {
          await new Promise((r) => setTimeout(r, 20 + (i % 7) * 2.3));  // anywhere in a display frame
          const t0 = performance.now();
          // The frame that draws the new pixels: the page counts it on the canvas.
          const drawn = new Promise((done) => {
            const seen = new MutationObserver(() => { seen.disconnect(); done(performance.now()); });
            seen.observe(canvas, { attributes: true, attributeFilter: ['data-rounds'] });
          });
          fetch('/api/set', { method: 'POST', body: JSON.stringify({ name: 'flaps', value: (i % 2 ? 2340 : 9360) + i }) });
          out.push((await drawn) - t0);
        }
        return out;
      });
      times.sort((a, b) => a - b);
      const frame = await page.evaluate(() => new Promise((done) => {
        const t = [];
        const step = (now) => { t.push(now); if (t.length < 31) requestAnimationFrame(step); else done((t[30] - t[0]) / 30); };
        requestAnimationFrame(step);
      }));
      note('set to pixels drawn, median of 100, ms', times[50].toFixed(1));
      note('set to pixels drawn, 90th percentile, ms', times[90].toFixed(1));
      note('display frame, ms', frame.toFixed(1));
      await context.close();
    }

    // Bytes of a round with one needle moving, beside a round of PNGs.
    {
      const gauges = (await api(cards.url, 'api/gauges')).gauges;
      let png = 0;
      for (const g of gauges) png += (await (await fetch(cards.url + g.frame.slice(1))).arrayBuffer()).byteLength;
      const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
      const page = await openPage(context, cards.url, '1');
      const cdp = await context.newCDPSession(page);
      await cdp.send('Network.enable');
      const payloads = [];
      cdp.on('Network.webSocketFrameReceived', (e) => { if (e.response.opcode === 2) payloads.push(Buffer.from(e.response.payloadData, 'base64')); });
      await api(cards.url, 'api/sweep', { name: 'flaps', seconds: 3 });
      await new Promise((r) => setTimeout(r, SECONDS * 1000));
      await api(cards.url, 'api/sweep', { name: 'flaps', stop: true });
      const sent = payloads.reduce((n, p) => n + p.length, 0) / payloads.length;
      const raw = payloads.reduce((n, p) => n + (p[0] === 2 ? zlib.inflateRawSync(p.subarray(1)).length : p.length), 0) /
        payloads.length;
      note('a round of the five PNGs, bytes', png);
      note('a round with the flap needle moving, bytes sent', sent.toFixed(0));
      note('the same before deflating, bytes', raw.toFixed(0));
      note('sent / a round of PNGs, %', (100 * sent / png).toFixed(1));
      await context.close();
    }
  } finally {
    cards.child.kill('SIGTERM');
    panel.child.kill('SIGTERM');
    await browser.close();
  }
  console.log('\n| measurement | result |\n| --- | --- |');
  for (const [what, value] of results) console.log(`| ${what} | ${value} |`);
  console.log(`\n${machine}`);
}

main().catch((e) => { console.error(e); process.exit(1); });

