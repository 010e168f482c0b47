// The page in headless Chromium: the typical run to the downloaded application file, compared
// byte for byte with the terminal build's; the title's and menu's colours; Escape with keys right
// behind it and a paste in a field; Ctrl-C and a new run; a damaged program file. Nothing may be
// fetched once the page has loaded.
//   node --test tests/web/page.test.mjs    (exits 77, skipped, where no browser or page is)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  bgAt, fgAt, highlighted, kPageDir, kRoot, kTypicalRun, kVga, pageSnapshot, runTerminalBuild, screenText,
  servePage, textAt, typeInPage, waitFor, whatIsMissing, launchBrowser,
} from './support.mjs';

const missing = whatIsMissing();
if (missing) {
  // CI installs the browser and builds the page, so there a skip would hide a fault.
  console.log(`web page tests skipped: ${missing}`);
  process.exit(process.env.CI ? 1 : 77);
}

const kShotDir = process.env.VARN_SHOT_DIR || path.join(kPageDir, '..', 'build-web-shots');

let server, chromium;
before(async () => {
  server = await servePage();
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
  server?.close();
});

// A page of its own, downloads into dir; `requests` are what it asked for over the network,
// `loaded` is set once the page's load event has fired and its program files have come.
async function openPage(dir, { program } = {}) {
  const page = await chromium.browser.newPage();
  await page.setViewport({ width: 1100, height: 640 });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
  const state = { requests: [], afterLoad: [], loaded: false, errors: [] };
  page.on('pageerror', (e) => state.errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') state.errors.push(`console: ${m.text()}`); });
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith('data:') && !url.startsWith('blob:')) {
      state.requests.push(url);
      if (state.loaded) state.afterLoad.push(url);
    }
    if (program && url.endsWith('/varngen.program')) {
      request.respond({ status: 200, contentType: 'application/octet-stream', body: program });
    } else {
      request.continue();
    }
  });
  await page.goto(server.url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.varngen?.terminal?.buffer.active.getLine(0).translateToString().trim() !== ''
    || document.getElementById('status').textContent !== '');
  state.loaded = true;
  return { page, state };
}

const snapshot = (page) => () => pageSnapshot(page);
const statusText = (page) => page.$eval('#status', (e) => e.textContent);

async function waitForFile(file, timeoutMillis = 10000) {
  const end = Date.now() + timeoutMillis;
  while (!fs.existsSync(file)) {
    if (Date.now() > end) throw new Error(`${file} was not downloaded`);
    await new Promise((r) => setTimeout(r, 50));
  }
  await new Promise((r) => setTimeout(r, 100));  // a download is renamed into place when whole
  return fs.readFileSync(file);
}

// Every cell of a screen file in the colours the page shows: a blank's foreground and a full
// block's background are never sent, so they are not compared.
function colourFaults(s, screenFile, skip = () => false) {
  const bytes = fs.readFileSync(path.join(kRoot, 'resources/screens', screenFile));
  const faults = [];
  for (let row = 1; row <= 25; ++row) {
    for (let column = 1; column <= 80; ++column) {
      if (skip(column, row)) continue;
      const i = ((row - 1) * 80 + column - 1) * 2;
      const [ch, attribute] = [bytes[i], bytes[i + 1]];
      const fg = kVga[attribute & 15], bg = kVga[(attribute >> 4) & 7];
      if (ch !== 0x20 && ch !== 0x00 && ch !== 0xff && fgAt(s, column, row) !== fg) faults.push(`fg (${column},${row})`);
      if (ch !== 0xdb && bgAt(s, column, row) !== bg) faults.push(`bg (${column},${row})`);
    }
  }
  return faults;
}

function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `varn-web-${name}-`));
}

// The cells the menu writes over its backdrop: its seven entries.
const kMenuEntries = [[64, 6, 6], [64, 8, 7], [59, 10, 17], [61, 12, 12], [63, 14, 7], [63, 16, 8], [62, 18, 10]];
const inMenuEntry = (column, row) => kMenuEntries.some(([c, r, n]) => r === row && column >= c && column < c + n);

test('the typical run downloads the same jd-varn.app as the terminal build writes', async () => {
  const nativeDir = tempDir('native');
  const downloads = tempDir('downloads');
  const nativeRun = runTerminalBuild(kTypicalRun, nativeDir);
  const { page, state } = await openPage(downloads);
  try {
    // The title, faded in: every cell in its VGA colours.
    const title = await waitFor(snapshot(page), (s) => colourFaults(s, '03-title.bin').length === 0,
      'the title in its colours', 10000).catch(async (e) => {
      const faults = colourFaults(await pageSnapshot(page), '03-title.bin');
      throw new Error(`${e.message}\nfirst faults: ${faults.slice(0, 5).join(', ')} of ${faults.length}`);
    });
    assert.ok(title.lines.join('').includes('JOIN VARN RIGHT NOW!!!'));

    // The menu, faded in, ansi highlighted; the rest of it as the backdrop's file has it.
    const menu = await waitFor(snapshot(page),
      (s) => highlighted(s, 64, 6, ' ansi ') && colourFaults(s, '05-menu.bin', inMenuEntry).length === 0,
      'the menu in its colours');
    fs.mkdirSync(kShotDir, { recursive: true });
    await page.screenshot({ path: path.join(kShotDir, 'web-page.png') });
    assert.equal(textAt(menu, 64, 8, 7), ' ascii ');
    assert.notEqual(fgAt(menu, 65, 8), fgAt(menu, 65, 6), 'only ansi is highlighted');

    for (const step of kTypicalRun) {
      await waitFor(snapshot(page), step.wait, step.what);
      await typeInPage(page, step.keys);
    }
    const file = await waitForFile(path.join(downloads, 'jd-varn.app')).catch(async (e) => {
      throw new Error(`${e.message}; page errors: ${state.errors.join('; ')}; the page shows:\n${screenText(await pageSnapshot(page))}`);
    });
    assert.equal(await nativeRun, 0, 'the terminal build ends with exit code 0');
    const expected = fs.readFileSync(path.join(nativeDir, 'jd-varn.app'));
    assert.ok(file.equals(expected), `the page's file differs from the terminal build's:\n${file}\n---\n${expected}`);
    assert.ok(file.includes('+ Ascii application form +\r\n'));

    // The final screen stays standing; the page says the run ended and offers the file again.
    const end = await pageSnapshot(page);
    assert.equal(textAt(end, 1, 2, 13), 'Please archiv', screenText(end));
    assert.equal(await statusText(page), 'The run ended.');
    const again = await page.$$eval('#files a', (links) => links.map((a) => [a.textContent, a.download, a.offsetWidth > 0]));
    assert.deepEqual(again, [['Download again as jd-varn-2.app', 'jd-varn-2.app', true]]);
    assert.deepEqual(state.afterLoad, [], 'nothing is fetched after the page has loaded');
    assert.deepEqual(state.errors, []);
  } finally {
    await page.close();
  }
});

test('Escape with keys right behind it, and a paste with a line break, in the initials', async () => {
  const downloads = tempDir('downloads');
  const { page, state } = await openPage(downloads);
  try {
    await waitFor(snapshot(page), (s) => highlighted(s, 64, 6, ' ansi '), 'the menu');
    // Escape at the menu with letters right behind it: the letters wait through the fade.
    await page.keyboard.press('Escape');
    await page.keyboard.type('ab');
    const field = (text) => (s) => textAt(s, 3, 3, 40) === 'Enter 2-3 initials representing yourself' &&
      textAt(s, 46, 3, 3) === text;
    await waitFor(snapshot(page), field('ab '), 'the initials ab');
    // Escape in the field clears it; the letter right behind it is typed into the empty field.
    await page.keyboard.press('Escape');
    await page.keyboard.type('x');
    await waitFor(snapshot(page), field('x  '), 'the initials x');
    await page.keyboard.press('Escape');
    // A paste is bracketed: its line break is no Enter, only a blank in the field.
    await page.$eval('.xterm-helper-textarea', (area) => {
      const data = new DataTransfer();
      data.setData('text/plain', 'j\nd');
      area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    const pasted = await waitFor(snapshot(page), field('j d'), 'the pasted initials');
    assert.equal(pasted.cursor.column, 49);
    await page.keyboard.type('\r');
    await waitFor(snapshot(page), (s) => textAt(s, 9, 2, 39) === 'Whoah, hold up a second there, trooper.', 'where to send it');
    await page.keyboard.type('\r');
    const file = await waitForFile(path.join(downloads, 'j d-varn.app'));
    assert.ok(file.toString('latin1').startsWith('-'.repeat(78) + '\r\n'));
    assert.deepEqual(state.afterLoad, []);
  } finally {
    await page.close();
  }
});

test('Ctrl-C ends the run as in a terminal; a new run starts without fetching anything', async () => {
  const { page, state } = await openPage(tempDir('downloads'));
  try {
    await waitFor(snapshot(page), (s) => highlighted(s, 64, 6, ' ansi '), 'the menu');
    await page.keyboard.down('Control');
    await page.keyboard.press('c');
    await page.keyboard.up('Control');
    await page.waitForFunction(() => document.getElementById('status').textContent !== '');
    assert.equal(await statusText(page), 'The run ended (exit code 255).');
    assert.ok(screenText(await pageSnapshot(page)).includes('^C'));
    assert.equal(await page.$$eval('#files a', (links) => links.length), 0);
    // F1 stays with the program, not the browser.
    assert.equal(await page.evaluate(() => {
      const event = new KeyboardEvent('keydown', { key: 'F1', code: 'F1', keyCode: 112, bubbles: true, cancelable: true });
      document.querySelector('.xterm-helper-textarea').dispatchEvent(event);
      return event.defaultPrevented;
    }), true);
    await page.click('#again');
    await waitFor(snapshot(page), (s) => s.lines.join('').includes('JOIN VARN RIGHT NOW!!!'), 'the title again');
    assert.equal(await page.$eval('#bar', (bar) => bar.hidden), true);
    assert.deepEqual(state.afterLoad, []);
  } finally {
    await page.close();
  }
});

test('a damaged program file ends the run with the fatal message and offers no new run', async () => {
  const program = fs.readFileSync(path.join(kPageDir, 'varngen.program'));
  program[program.length - 2] ^= 0x20;  // "1.0_ZOL!_" loses its last character
  const { page } = await openPage(tempDir('downloads'), { program });
  try {
    await page.waitForFunction(() => document.getElementById('status').textContent !== '');
    const s = await pageSnapshot(page);
    assert.ok(screenText(s).includes('FATAL ERROR: Executable is corrupted!!'), screenText(s));
    assert.match(await statusText(page), /^The program file varngen.program is damaged: build the page again/);
    assert.equal(await page.$eval('#again', (b) => b.offsetWidth), 0, 'no New run, which could only fail again');
    assert.equal(await page.$$eval('#files a', (links) => links.length), 0);
  } finally {
    await page.close();
  }
});
