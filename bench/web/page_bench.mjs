// The page's figures: its size compressed, page load to the program's first frame and to the
// title's (after the intro's 64 x 25 ms fade of the blank screen), the fades'
// lengths in a visible tab, and the program's memory after a whole run. Not a test: it prints.
//   make web && node bench/web/page_bench.mjs [--runs=5]
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

import {
  kPageDir, kTypicalRun, launchBrowser, pageSnapshot, servePage, typeInPage, waitFor, whatIsMissing,
} from '../../tests/web/support.mjs';

const runs = Number((process.argv.find((a) => a.startsWith('--runs=')) || '--runs=5').slice(7));
const missing = whatIsMissing();
if (missing) {
  console.log(`page_bench: ${missing}`);
  process.exit(1);
}

// Everything the page loads: the files beside index.html (emscripten's build dir is not served).
const files = fs.readdirSync(kPageDir).filter((n) => fs.statSync(path.join(kPageDir, n)).isFile());
let raw = 0, gzip = 0, brotli = 0;
for (const name of files) {
  const bytes = fs.readFileSync(path.join(kPageDir, name));
  raw += bytes.length;
  gzip += zlib.gzipSync(bytes, { level: 9 }).length;
  brotli += zlib.brotliCompressSync(bytes).length;
}
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
console.log(`page: ${files.length} files, ${kb(raw)}; gzip -9 ${kb(gzip)}; brotli ${kb(brotli)}`);

// Every picture the page paints, with its time since navigation and one cell's colour: a cell
// of the title (its top left) that is white when faded in.
const kWatch = `
  Object.defineProperty(window, 'varngen', { configurable: true,
    set(v) {
      Object.defineProperty(window, 'varngen', { value: v, writable: true });
      window.varnFrames = [];
      // The program's first picture: the blank screen its intro fades out before the title.
      const show = v.display.show;
      v.display.show = (...args) => {
        if (window.varnFirstWrite === undefined) window.varnFirstWrite = performance.now();
        return show(...args);
      };
      const painted = v.display.onPainted;
      v.display.onPainted = () => {
        painted();
        const s = v.screen();
        window.varnFrames.push({ at: performance.now(), blank: s.text.split('\\n')[0].trim() === '',
          colour: s.colours[s.cells[1] & 15] });
      };
    } });`;

const server = await servePage();
const chromium = await launchBrowser();
const samples = { start: [], load: [], fadeIn: [], memory: [], heap: [] };
try {
  for (let i = 0; i < runs; ++i) {
    const page = await chromium.browser.newPage();
    await page.setViewport({ width: 1100, height: 640 });
    await page.evaluateOnNewDocument(kWatch);
    await page.goto(server.url, { waitUntil: 'load' });
    // The title's fade-in: its first frame to the first frame of the fade-out that follows, less
    // the 2 s the title stands; 64 steps of 30 ms.
    const frames = await page.waitForFunction(() => {
      const f = window.varnFrames || [];
      const first = f.findIndex((x) => !x.blank);
      if (first < 0) return false;
      const full = f.findIndex((x, k) => k > first && x.colour === 0xffffff);
      const out = full < 0 ? -1 : f.findIndex((x, k) => k > full && x.colour !== 0xffffff);
      return out < 0 ? false : { start: window.varnFirstWrite, first: f[first].at, out: f[out].at };
    }, { timeout: 20000, polling: 50 }).then((h) => h.jsonValue());
    samples.start.push(frames.start);
    samples.load.push(frames.first);
    samples.fadeIn.push((frames.out - frames.first - 2000) / (64 * 30));
    if (i === 0) {
      // One whole run, then the program's memory and the page's JavaScript heap.
      for (const step of kTypicalRun) {
        await waitFor(() => pageSnapshot(page), step.wait, step.what);
        await typeInPage(page, step.keys);
      }
      await page.waitForFunction(() => document.getElementById('status').textContent !== '');
      samples.memory.push(await page.evaluate(() => window.varngen.memoryBytes()));
      const cdp = await page.createCDPSession();
      await cdp.send('HeapProfiler.collectGarbage');
      await cdp.send('Performance.enable');
      const { metrics } = await cdp.send('Performance.getMetrics');
      samples.heap.push(metrics.find((m) => m.name === 'JSHeapUsedSize').value);
    }
    await page.close();
  }
} finally {
  await chromium.close();
  server.close();
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const worst = (xs) => Math.max(...xs);
console.log(`page load to the program's first frame: median ${median(samples.start).toFixed(0)} ms, ` +
  `worst ${worst(samples.start).toFixed(0)} ms`);
console.log(`page load to the title's first frame: median ${median(samples.load).toFixed(0)} ms, ` +
  `worst ${worst(samples.load).toFixed(0)} ms (${runs} loads)`);
console.log(`title fade-in / (64 x 30 ms): median ${median(samples.fadeIn).toFixed(3)}, worst ${worst(samples.fadeIn).toFixed(3)}`);
console.log(`after a whole run: program memory ${(samples.memory[0] / 1048576).toFixed(1)} MiB, ` +
  `page JavaScript heap ${(samples.heap[0] / 1048576).toFixed(1)} MiB`);
