// The page's memory over new runs: its JavaScript heap and the programs' WebAssembly memories
// still alive (each run has its own), after one run and after five, each ended at the menu with
// Ctrl-C and followed by "New run". Not a test: it prints. An ended run that is never freed shows
// as one more memory alive each run.
//   make web && node bench/web/runs_memory_bench.mjs [--runs=5]
import {
  entryHighlighted, launchBrowser, pageSnapshot, servePage, waitFor, whatIsMissing,
} from '../../tests/web/support.mjs';

const runs = Number((process.argv.find((a) => a.startsWith('--runs=')) || '--runs=5').slice(7));
const missing = whatIsMissing('chromium');
if (missing) {
  console.log(`runs_memory_bench: ${missing}`);
  process.exit(1);
}

const server = await servePage();
const chromium = await launchBrowser('chromium');
const rows = [];
try {
  const page = await chromium.browser.newPage();
  await page.setViewport({ width: 1100, height: 640 });
  // Every program's memory, held weakly: alive after a collection only while the page holds it.
  await page.evaluateOnNewDocument(() => {
    window.varnMemories = [];
    const instantiate = WebAssembly.instantiate;
    WebAssembly.instantiate = async (...args) => {
      const result = await instantiate.apply(WebAssembly, args);
      const instance = result.instance || result;
      const memory = Object.values(instance.exports).find((e) => e instanceof WebAssembly.Memory);
      window.varnMemories.push(new WeakRef(memory));
      return result;
    };
  });
  await page.goto(server.url, { waitUntil: 'load' });
  const cdp = await page.createCDPSession();
  const measure = async (run) => {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const memories = await page.evaluate(() => window.varnMemories.map((m) => m.deref()?.buffer.byteLength)
      .filter((n) => n !== undefined));
    rows.push({ run, js: usedSize, alive: memories.length, heap: usedSize + memories.reduce((a, b) => a + b, 0) });
  };
  for (let run = 1; run <= runs; ++run) {
    await waitFor(() => pageSnapshot(page), (s) => entryHighlighted(s, 'ansi'), `the menu of run ${run}`);
    if (run === 1 || run === runs) await measure(run);
    if (run === runs) break;
    await page.keyboard.down('Control');
    await page.keyboard.press('c');
    await page.keyboard.up('Control');
    await page.waitForFunction(() => !document.getElementById('bar').hidden);
    await page.click('#again');
  }
} finally {
  await chromium.close();
  server.close();
}
const mib = (n) => `${(n / 1048576).toFixed(1)} MiB`;
for (const r of rows) {
  console.log(`at the menu of run ${r.run}: ${mib(r.heap)} (JavaScript heap ${mib(r.js)}, program memories alive ${r.alive})`);
}
const [first, last] = [rows[0], rows[rows.length - 1]];
console.log(`memory after ${last.run} runs / after 1: ${(last.heap / first.heap).toFixed(2)} (goal: at most 1.20)`);
