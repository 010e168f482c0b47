// The page's picture in headless Chromium: at scale 1 it is, pixel for pixel, ansilove's 9-pixel
// VGA rendering of the screen it shows; it fits windows from a phone's to a desktop's whole, in
// whole steps where they fill most of the window; no cursor before the program starts or after
// it ends, and a blinking one while a line is typed.
//   node --test tests/web/display.test.mjs    (exits 77, skipped, where no browser, page or ansilove is)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import {
  entryHighlighted, kColumns, kRun, pageSnapshot, servedPageAndBrowser, showsInitialsPrompt, showsWhereToSend,
  skipFileIfMissing, textAt, typeInPage, waitFor, whatIsMissing,
} from './support.mjs';

function ansiloveMissing() {
  try {
    execFileSync('ansilove', ['-v'], { stdio: 'ignore' });
    return '';
  } catch (error) {
    return error.code === 'ENOENT' ? 'no ansilove on PATH (scripts/bootstrap installs it)' : '';
  }
}
skipFileIfMissing(whatIsMissing() || ansiloveMissing(), 'display tests');

const web = servedPageAndBrowser();

async function openPage(viewport, { holdProgram = false } = {}) {
  const page = await web.browser.browser.newPage();
  await page.setViewport(viewport);
  const held = [];
  if (holdProgram) {
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      if (request.url().endsWith('/varngen.wasm')) held.push(request);
      else request.continue();
    });
  }
  await page.goto(web.server.url, { waitUntil: 'load' });
  return { page, release: () => held.forEach((r) => r.continue()) };
}

// ansilove's rendering of the cells the page shows now, as a PNG.
async function ansiloveOf(page) {
  const cells = await page.evaluate(() => Array.from(window.varngen.screen().cells));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'varn-display-'));
  try {
    fs.writeFileSync(path.join(dir, 'screen.bin'), Buffer.from(cells));
    execFileSync('ansilove', ['-q', '-b', '9', '-c', String(kColumns), '-o', path.join(dir, 'screen.png'), path.join(dir, 'screen.bin')]);
    return fs.readFileSync(path.join(dir, 'screen.png'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The picture as the window shows it: a screenshot of the canvas's box, and that box.
async function shotOfPicture(page) {
  const box = await page.evaluate(() => {
    const r = window.varngen.display.canvas.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  return { box, png: await page.screenshot({ clip: box, encoding: 'base64' }) };
}

// The share of pixels two PNGs have the same, decoded by the browser; sizes must agree.
async function sameShare(page, pngA, pngB) {
  return page.evaluate(async (a, b) => {
    const pixels = async (base64) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      return { width: bitmap.width, height: bitmap.height, data: context.getImageData(0, 0, bitmap.width, bitmap.height).data };
    };
    const [x, y] = [await pixels(a), await pixels(b)];
    if (x.width !== y.width || x.height !== y.height) return { size: `${x.width}x${x.height} vs ${y.width}x${y.height}` };
    let same = 0;
    for (let i = 0; i < x.data.length; i += 4) {
      same += x.data[i] === y.data[i] && x.data[i + 1] === y.data[i + 1] && x.data[i + 2] === y.data[i + 2];
    }
    return { share: same / (x.width * x.height) };
  }, pngA, pngB);
}

const snapshot = (page) => () => pageSnapshot(page);
const kMenuShown = (s) => entryHighlighted(s, 'ansi');

test('at scale 1 the picture is ansilove -b 9 of the same screen, the title, the menu and a form', async () => {
  const { page } = await openPage({ width: 800, height: 600 });
  try {
    const title = (s) => s.lines.join('').includes('JOIN VARN RIGHT NOW!!!') && s.fg[0][0] === 0xffffff;
    const form = (s) => textAt(s, 2, 13, 6) === 'Handle';
    const shares = [];
    for (const [what, shown, keys] of [['the title', title, []], ['the menu', kMenuShown, ['\r']],
      ['the ansi form', form, []]]) {
      // A fade's step may land between screenshot and cells: both are taken again until they agree.
      const s = await waitFor(snapshot(page), shown, what);
      assert.equal(await page.evaluate(() => window.varngen.display.fitted().drawn), 1);
      let result;
      for (let tries = 0; tries < 20; ++tries) {
        const before = JSON.stringify(await pageSnapshot(page));
        const shot = await shotOfPicture(page);
        const reference = await ansiloveOf(page);
        if (JSON.stringify(await pageSnapshot(page)) !== before) continue;
        assert.deepEqual([shot.box.width, shot.box.height], [720, 400], `${what}: the picture's size`);
        result = await sameShare(page, shot.png, reference.toString('base64'));
        if (result.share >= 0.99) break;
      }
      assert.ok(s);
      assert.ok(result?.share >= 0.99, `${what}: ${JSON.stringify(result)} of pixels the same as ansilove's`);
      shares.push(`${what} ${(result.share * 100).toFixed(3)}%`);
      await typeInPage(page, keys);
    }
    console.log(`pixels the same as ansilove -b 9: ${shares.join(', ')}`);
  } finally {
    await page.close();
  }
});

// Each window: whole steps where they fill most of the picture's room (the window above the
// lines below the picture); otherwise the picture as large as the room takes, one side filled;
// never beyond the window.
const kWindows = [
  { name: 'desktop 1920x1080', viewport: { width: 1920, height: 1080 }, whole: false },
  { name: '1440x950', viewport: { width: 1440, height: 950 }, whole: true, size: [1440, 800] },
  { name: '800x600', viewport: { width: 800, height: 600 }, whole: true, size: [720, 400] },
  { name: 'phone portrait 390x844', viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
    whole: false },
  // Below the picture the key row and the help line: 2 device pixels a pixel fill 87 % of the
  // room that leaves.
  { name: 'phone landscape 844x390', viewport: { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
    whole: true, size: [480, 800 / 3] },
];

for (const w of kWindows) {
  test(`the picture in a ${w.name} window`, async () => {
    const { page } = await openPage(w.viewport);
    try {
      await waitFor(snapshot(page), (s) => s.lines.join('').trim() !== '', 'the first picture');
      const seen = await page.evaluate(() => {
        const r = window.varngen.display.canvas.getBoundingClientRect();
        const room = document.getElementById('stage').getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height,
          room: { left: room.left, top: room.top, right: room.right, bottom: room.bottom, width: room.width, height: room.height },
          innerWidth, innerHeight, whole: window.varngen.display.fitted().whole,
          scrolls: document.scrollingElement.scrollHeight > innerHeight || document.scrollingElement.scrollWidth > innerWidth };
      });
      const where = JSON.stringify(seen);
      assert.ok(seen.left >= 0 && seen.top >= 0 && seen.right <= seen.innerWidth + 0.01 &&
        seen.bottom <= seen.innerHeight + 0.01, `the whole picture is in the window: ${where}`);
      assert.equal(seen.scrolls, false, where);
      assert.ok(Math.abs(seen.width / seen.height - 720 / 400) < 0.01, `the picture's aspect: ${where}`);
      assert.equal(seen.whole, w.whole, where);
      if (w.whole) assert.ok(Math.abs(seen.width - w.size[0]) < 0.05 && Math.abs(seen.height - w.size[1]) < 0.05, where);
      const { room } = seen;
      const share = Math.max(seen.width / room.width, seen.height / room.height);
      if (w.whole) {
        const fit = Math.min(room.width / 720, room.height / 400);
        assert.ok(((seen.width / 720) / fit) ** 2 >= 0.8, `a whole step fills most of the room: ${where}`);
      } else {
        assert.ok(Math.abs(share - 1) < 0.005, `one side of the room filled: ${where}`);
      }
      // Centred in its room.
      assert.ok(Math.abs((seen.left - room.left) - (room.right - seen.right)) <= 1, where);
      assert.ok(Math.abs((seen.top - room.top) - (room.bottom - seen.bottom)) <= 1, where);
    } finally {
      await page.close();
    }
  });
}

// The canvas's pixels of one cell (1-based), sampled across more than two blinks of the cursor.
async function cellSamples(page, column, row, millis = 600) {
  return page.evaluate(async (c, r, span) => {
    const canvas = window.varngen.display.canvas;
    const k = canvas.width / 720;
    const context = canvas.getContext('2d');
    const samples = new Set();
    const end = performance.now() + span;
    while (performance.now() < end) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const data = context.getImageData((c - 1) * 9 * k, (r - 1) * 16 * k, 9 * k, 16 * k).data;
      samples.add(Array.from(data).join(','));
    }
    return [...samples];
  }, column, row, millis);
}

// The pixel rows (from 0) in which two samples of one cell, `width` pixels wide, differ.
function rowsThatDiffer(a, b, width) {
  const one = a.split(',');
  const other = b.split(',');
  const rows = [];
  for (let y = 0; y * width * 4 < one.length; ++y) {
    for (let i = y * width * 4; i < (y + 1) * width * 4; ++i) {
      if (one[i] !== other[i]) {
        rows.push(y);
        break;
      }
    }
  }
  return rows;
}

test('no cursor before the program starts or on the final screen; a blinking one at a line', async () => {
  const { page, release } = await openPage({ width: 800, height: 600 }, { holdProgram: true });
  try {
    // The program is held back: the picture is black, without a cursor at the top left.
    const waiting = await page.evaluate(async () => {
      const canvas = window.varngen.display.canvas;
      const context = canvas.getContext('2d');
      let lit = 0;
      const end = performance.now() + 600;
      while (performance.now() < end) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 0; i < data.length; i += 4) lit += data[i] + data[i + 1] + data[i + 2] > 0;
      }
      return lit;
    });
    assert.equal(waiting, 0, 'lit pixels before the program started');
    release();

    // At the initials the cursor blinks after what is typed: the cell is seen both ways.
    await waitFor(snapshot(page), kMenuShown, 'the menu');
    await typeInPage(page, [{ press: 'Escape' }]);
    await waitFor(snapshot(page), (s) => showsInitialsPrompt(s) && s.fg[2][3] === 0xaaaaaa, 'the initials prompt');
    await page.waitForFunction(() => window.varngen.screen().cursor.visible, { polling: 20 });
    const cursor = await page.evaluate(() => window.varngen.screen().cursor);
    assert.deepEqual([cursor.column + 1, cursor.row + 1], [46, 3]);
    const looks = await cellSamples(page, cursor.column + 1, cursor.row + 1);
    assert.equal(looks.length, 2, 'the cursor\'s cell is seen lit and dark');
    // Lit, it covers the scan lines of its shape, the last one too, and no others.
    const k = await page.evaluate(() => window.varngen.display.canvas.width / 720);
    assert.ok(Number.isInteger(k), `a whole scale: ${k}`);
    const expected = [];
    for (let y = cursor.start * k; y < (cursor.end + 1) * k; ++y) expected.push(y);
    assert.deepEqual(rowsThatDiffer(looks[0], looks[1], 9 * k), expected,
      `scan lines ${cursor.start}-${cursor.end} at scale ${k}`);

    await typeInPage(page, [`${kRun.initials}\r`]);
    await waitFor(snapshot(page), showsWhereToSend, 'where to send it');
    await typeInPage(page, ['\r']);
    await page.waitForFunction(() => document.getElementById('status').textContent !== '');
    const end = await pageSnapshot(page);
    assert.equal(textAt(end, 1, 2, 13), 'Please archiv');
    // Where the program left the cursor (row 8) the cell stays as the screen has it.
    const final = await cellSamples(page, 1, 8);
    assert.equal(final.length, 1, 'the cell at row 8 never changes');
    const shot = await shotOfPicture(page);
    const result = await sameShare(page, shot.png, (await ansiloveOf(page)).toString('base64'));
    assert.ok(result.share >= 0.99, JSON.stringify(result));
  } finally {
    await page.close();
  }
});

test('the live region says the menu\'s highlight and the question being typed', async () => {
  const { page } = await openPage({ width: 800, height: 600 });
  // Polls the live region until it says `text`.
  const hear = async (text) => {
    const end = Date.now() + 20000;
    let last;
    while ((last = await page.$eval('#spoken', (e) => e.textContent)) !== text) {
      if (Date.now() > end) throw new Error(`the live region says "${last}", not "${text}"`);
      await new Promise((r) => setTimeout(r, 15));
    }
  };
  try {
    await hear('Menu: ansi, selected, 1 of 7');
    await typeInPage(page, [{ press: 'ArrowDown' }]);
    await hear('Menu: ascii, selected, 2 of 7');
    await typeInPage(page, ['\r']);
    await hear('Question: Handle. Typed: ');
    await typeInPage(page, ['jdoe']);
    await hear('Question: Handle. Typed: jdoe');
    assert.equal(await page.$eval('#spoken', (e) => e.getAttribute('aria-live')), 'polite');
  } finally {
    await page.close();
  }
});
