// The page in headless Chromium or Firefox (VARN_BROWSER): the typical run to the downloaded
// application file, compared byte for byte with the terminal build's; the title's and menu's
// colours; Escape with keys right behind it, a click on the margin, Ctrl-V and Enters after the
// end; Ctrl-C, Pause and a new run; each key's bytes; copying a selection; the wheel; the prompt
// on leaving; the saved files' names; the live region and the help; a program that cannot load
// or is damaged; a phone's layout and a whole run by taps; a soft keyboard's composed words.
// Nothing may be fetched once the page has loaded.
//   VARN_BROWSER=firefox node tests/web/page.test.mjs    (exits 77, skipped, where no browser or page is)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import {
  bgAt, entryHighlighted, fgAt, kColumns, kEngine, kPageDir, kRoot, kRows, kRun, kTypicalRun, kVga, menuEntry,
  pageSnapshot, runTerminalBuild, screenText, servedPageAndBrowser, showsInitialsPrompt, showsWhereToSend,
  skipFileIfMissing, textAt, typeInPage, waitFor, whatIsMissing,
} from './support.mjs';

skipFileIfMissing(whatIsMissing(), `web page tests (${kEngine})`);

const kShotDir = process.env.VARN_SHOT_DIR || path.join(kPageDir, '..', 'build-web-shots');

const web = servedPageAndBrowser();

// Puts window.varnClip on the system clipboard when F9 is pressed: a copy needs a key's user
// activation, and this listener comes before the page's own, which never see that F9.
const kClipboardHook = `window.addEventListener('keydown', (e) => {
  if (e.key !== 'F9' || window.varnClip === undefined) return;
  e.stopImmediatePropagation();
  e.preventDefault();
  const text = window.varnClip;
  window.varnClip = undefined;
  document.addEventListener('copy', (c) => { c.clipboardData.setData('text/plain', text); c.preventDefault(); },
    { once: true, capture: true });
  document.execCommand('copy');
}, true);`;

async function putOnClipboard(page, text) {
  await page.evaluate((t) => { window.varnClip = t; }, text);
  await page.keyboard.press('F9');
}

async function pressWith(page, modifier, key) {
  await page.keyboard.down(modifier);
  await page.keyboard.press(key);
  await page.keyboard.up(modifier);
}

// A page of its own, downloads into dir; `requests` are what it asked for over the network,
// `loaded` is set once the page's load event has fired and its program files have come.
async function openPage(dir, { program, respond, viewport, url } = {}) {
  const context = await web.browser.browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: dir } });
  const page = await context.newPage();
  page.once('close', () => context.close().catch(() => {}));
  await page.setViewport(viewport || { width: 1100, height: 640 });
  const state = { requests: [], afterLoad: [], loaded: false, errors: [] };
  await page.evaluateOnNewDocument(kClipboardHook);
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
    } else if (respond?.(url)) {
      request.respond(respond(url));
    } else {
      request.continue();
    }
  });
  await page.goto(url || web.server.url, { waitUntil: 'load' });
  await page.waitForFunction(() => (window.varngen?.screen() && window.varngen.screen().text.trim() !== '')
    || document.getElementById('status').textContent !== '');
  state.loaded = true;
  return { page, state };
}

const snapshot = (page) => () => pageSnapshot(page);

// That check() holds of what read() gives throughout a span, as after keys that must do nothing.
async function stays(read, check, what, millis) {
  const end = Date.now() + millis;
  while (Date.now() < end) {
    const s = await read();
    assert.ok(check(s), `${what} went; the screen:\n${screenText(s)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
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
  for (let row = 1; row <= kRows; ++row) {
    for (let column = 1; column <= kColumns; ++column) {
      if (skip(column, row)) continue;
      const i = ((row - 1) * kColumns + column - 1) * 2;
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
const inMenuEntry = (column, row) =>
  kRun.menu.some((e) => e.row === row && column >= e.column && column < e.column + e.text.length);
// The typical run's file (tests/fixtures/typical-run.app).
const kTypicalFile = fs.readFileSync(path.join(kRoot, 'tests/fixtures/typical-run.app'));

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
      (s) => entryHighlighted(s, 'ansi') && colourFaults(s, '05-menu.bin', inMenuEntry).length === 0,
      'the menu in its colours');
    fs.mkdirSync(kShotDir, { recursive: true });
    await page.screenshot({ path: path.join(kShotDir, 'web-page.png') });
    const ansi = menuEntry('ansi'), ascii = menuEntry('ascii');
    assert.equal(textAt(menu, ascii.column, ascii.row, ascii.text.length), ascii.text);
    assert.notEqual(fgAt(menu, ascii.column + 1, ascii.row), fgAt(menu, ansi.column + 1, ansi.row),
      'only ansi is highlighted');

    for (const step of kTypicalRun) {
      await waitFor(snapshot(page), step.wait, step.what);
      await typeInPage(page, step.keys);
    }
    const file = await waitForFile(path.join(downloads, `${kRun.initials}-varn.app`)).catch(async (e) => {
      throw new Error(`${e.message}; page errors: ${state.errors.join('; ')}; the page shows:\n${screenText(await pageSnapshot(page))}`);
    });
    assert.equal(await nativeRun, 0, 'the terminal build ends with exit code 0');
    const expected = fs.readFileSync(path.join(nativeDir, `${kRun.initials}-varn.app`));
    assert.ok(file.equals(expected), `the page's file differs from the terminal build's:\n${file}\n---\n${expected}`);
    assert.ok(file.equals(kTypicalFile), `the page's file differs from tests/fixtures/typical-run.app:\n${file}`);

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

test('Escape with keys right behind it, a click on the margin, a Ctrl-V paste with a line break, and Enters after the end', async () => {
  const downloads = tempDir('downloads');
  const { page, state } = await openPage(downloads);
  try {
    await waitFor(snapshot(page), (s) => entryHighlighted(s, 'ansi'), 'the menu');
    // Escape at the menu with letters right behind it: the letters wait through the fade.
    await page.keyboard.press('Escape');
    await page.keyboard.type('ab');
    const field = (text) => (s) => showsInitialsPrompt(s) && textAt(s, 46, 3, 3) === text;
    await waitFor(snapshot(page), field('ab '), 'the initials ab');
    // A click on the black margin leaves the keys with the program.
    await page.mouse.click(5, 5);
    // Escape in the field clears it; the letter right behind it is typed into the empty field.
    await page.keyboard.press('Escape');
    await page.keyboard.type('x');
    await waitFor(snapshot(page), field('x  '), 'the initials x');
    await page.keyboard.press('Escape');
    // Shift-Insert and Ctrl-Shift-V paste as they did.
    for (const [keys, text] of [[['Shift', 'Insert'], 'ab'], [['Control', 'Shift', 'V'], 'cd']]) {
      await putOnClipboard(page, text);
      for (const k of keys) await page.keyboard.down(k);
      for (const k of [...keys].reverse()) await page.keyboard.up(k);
      await waitFor(snapshot(page), field(`${text} `), `the initials pasted with ${keys.join('-')}`);
      await page.keyboard.press('Escape');
    }
    // Ctrl-V pastes, bracketed: its line break is no Enter, only a blank in the field.
    await putOnClipboard(page, 'j\nd');
    await pressWith(page, 'Control', 'v');
    const pasted = await waitFor(snapshot(page), field('j d'), 'the pasted initials');
    assert.equal(pasted.cursor.column, 49);
    await page.keyboard.type('\r');
    await waitFor(snapshot(page), showsWhereToSend, 'where to send it');
    // Enter twice more at once, and Enter on the focused New run just after the end: the final
    // screen and the file's link stay.
    await page.keyboard.type('\r\r');
    const file = await waitForFile(path.join(downloads, 'j d-varn.app'));
    assert.ok(file.toString('latin1').startsWith('-'.repeat(78) + '\r\n'));
    await page.waitForFunction(() => document.getElementById('status').textContent === 'The run ended.');
    await page.focus('#again');
    await page.keyboard.press('Enter');
    await page.keyboard.press(' ');
    await stays(snapshot(page), (s) => textAt(s, 1, 2, 13) === 'Please archiv', 'the final screen', 1500);
    assert.equal(await page.$$eval('#files a', (links) => links.length), 1);
    assert.equal(await page.$eval('#bar', (bar) => bar.hidden), false);
    assert.deepEqual(state.afterLoad, []);
  } finally {
    await page.close();
  }
});

test('Ctrl-C ends the run as in a terminal; a new run starts without fetching anything', async () => {
  const { page, state } = await openPage(tempDir('downloads'));
  try {
    await waitFor(snapshot(page), (s) => entryHighlighted(s, 'ansi'), 'the menu');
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
      document.body.dispatchEvent(event);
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

const kInitialsPrompt = showsInitialsPrompt;
const kWhereToSend = showsWhereToSend;
const kMenu = (s) => entryHighlighted(s, 'ansi');
const given = (page) => page.evaluate(() => [...window.varngen.given]);

test('each key sends what an xterm sends for it, from the keyboard and from the key row; Pause breaks', async () => {
  const { page } = await openPage(tempDir('downloads'));
  try {
    await waitFor(snapshot(page), kMenu, 'the menu');
    await page.keyboard.press('Escape');
    await waitFor(snapshot(page), kInitialsPrompt, 'the initials prompt');
    await page.$$eval('#keyrow button', (buttons) => buttons.forEach((b) => b.click()));
    const keys = [
      ['Escape', '\x1b'], ['F1', '\x1bOP'], ['ArrowUp', '\x1b[A'], ['ArrowDown', '\x1b[B'], ['Enter', '\r'],
      ['Backspace', '\x7f'], ['Tab', '\t'], ['Delete', '\x1b[3~'], ['F5', '\x1b[15~'], ['Home', '\x1b[H'],
      ['Shift+ArrowUp', '\x1b[1;2A'], ['Control+a', '\x01'], ['Control+[', '\x1b'], ['x', 'x'], ['Shift+X', 'X'],
      ['Alt+x', '\x1bx'],
    ];
    for (const [key] of keys) {
      const [modifier, name] = key.includes('+') ? key.split('+') : [null, key];
      if (modifier) await pressWith(page, modifier, name);
      else await page.keyboard.press(name);
    }
    await page.keyboard.press('Pause');
    await page.waitForFunction(() => document.getElementById('status').textContent !== '');
    assert.equal(await statusText(page), 'The run ended (exit code 255).');
    // The Escape that left the menu, the key row's six, the keys pressed, Pause.
    assert.deepEqual(await given(page),
      ['\x1b', '\x1b', '\x1bOP', '\x1b[A', '\x1b[B', '\x7f', '\r', ...keys.map(([, b]) => b), '\x03']);
  } finally {
    await page.close();
  }
});

test('Ctrl-C with cells selected copies them and the run goes on; the wheel moves nothing', async () => {
  const { page } = await openPage(tempDir('downloads'));
  try {
    await waitFor(snapshot(page), kMenu, 'the menu');
    await page.evaluate(() => {
      window.varnCopied = [];
      window.addEventListener('copy', (e) => window.varnCopied.push(e.clipboardData.getData('text/plain')));
    });
    // The cell's centre on the page: the picture is kColumns x kRows cells.
    const cell = (column, row) => page.$eval('#screen canvas', (e, c, r, columns, rows) => {
      const b = e.getBoundingClientRect();
      return { x: b.left + ((c - 0.5) * b.width) / columns, y: b.top + ((r - 0.5) * b.height) / rows };
    }, column, row, kColumns, kRows);
    const ascii = menuEntry('ascii');
    const from = await cell(ascii.column + 1, ascii.row), to = await cell(ascii.column + ascii.text.length - 2, ascii.row);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 4 });
    await page.mouse.up();
    await pressWith(page, 'Control', 'c');
    await page.waitForFunction(() => window.varnCopied.length > 0);
    assert.deepEqual(await page.evaluate(() => window.varnCopied), ['ascii']);
    // One notch and a swipe over the picture, then one Down: Enter opens the ascii form.
    const middle = await cell(40, 12);
    await page.mouse.move(middle.x, middle.y);
    await page.mouse.wheel({ deltaY: 100 });
    await page.mouse.wheel({ deltaY: 400 });
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await waitFor(snapshot(page), (s) => textAt(s, 2, 13, 6) === 'Handle', 'the ascii form');
    assert.equal(await statusText(page), '');
    assert.deepEqual(await given(page), ['\x1b[B', '\r']);
  } finally {
    await page.close();
  }
});

// Whether closing the page asks first; a page that asks is left open.
async function asksBeforeLeaving(page) {
  const asked = new Promise((resolve) => page.once('dialog', (d) => resolve(d.type() === 'beforeunload' && d.dismiss().then(() => true))));
  const closed = new Promise((resolve) => page.once('close', () => resolve(false)));
  await page.close({ runBeforeUnload: true });
  return Promise.race([asked, closed]);
}

test('leaving asks first while the run holds answers, not before the first or after the file', async () => {
  const downloads = tempDir('downloads');
  const fresh = await openPage(downloads);
  await waitFor(snapshot(fresh.page), kMenu, 'the menu');
  assert.equal(await asksBeforeLeaving(fresh.page), false, 'no answer yet: it closes');

  const { page } = await openPage(downloads);
  try {
    await waitFor(snapshot(page), kMenu, 'the menu');
    await page.keyboard.press('Escape');
    await waitFor(snapshot(page), kInitialsPrompt, 'the initials prompt');
    await page.keyboard.type('jd');
    assert.equal(await asksBeforeLeaving(page), true, 'answers given: it asks');
    await page.keyboard.type('\r');
    await waitFor(snapshot(page), kWhereToSend, 'where to send it');
    await page.keyboard.type('\r');
    await waitForFile(path.join(downloads, 'jd-varn.app'));
    assert.equal(await asksBeforeLeaving(page), false, 'the file offered: it closes');
  } finally {
    if (!page.isClosed()) await page.close();
  }
});

test('the saved file has the name its link says, for initials a browser would change and for a second copy', async () => {
  for (const [initials, saved, again] of [['..', '__-varn.app', '__-varn-2.app'], ['<>|', '___-varn.app', '___-varn-2.app']]) {
    const downloads = tempDir('downloads');
    const { page } = await openPage(downloads);
    try {
      await waitFor(snapshot(page), kMenu, 'the menu');
      await page.keyboard.press('Escape');
      await waitFor(snapshot(page), kInitialsPrompt, 'the initials prompt');
      await page.keyboard.type(`${initials}\r`);
      await waitFor(snapshot(page), kWhereToSend, 'where to send it');
      await page.keyboard.type('\r');
      await waitForFile(path.join(downloads, saved)).catch((e) => {
        throw new Error(`${e.message}; saved: ${fs.readdirSync(downloads).join(', ')}`);
      });
      const link = () => page.$eval('#files a', (a) => [a.textContent, a.download]);
      assert.deepEqual(await link(), [`Download again as ${again}`, again]);
      await page.click('#files a');
      await waitForFile(path.join(downloads, again)).catch((e) => {
        throw new Error(`${e.message}; saved: ${fs.readdirSync(downloads).join(', ')}`);
      });
      assert.deepEqual(fs.readdirSync(downloads).sort(), [saved, again].sort());
      await page.waitForFunction((a) => document.querySelector('#files a').download !== a, {}, again);
    } finally {
      await page.close();
    }
  }
});

test('the screen\'s text is in a live region; a line of help, a favicon, the title and language', async () => {
  const { page } = await openPage(tempDir('downloads'));
  try {
    await waitFor(snapshot(page), kMenu, 'the menu');
    const says = (text) => page.waitForFunction((t) => document.getElementById('spoken').textContent === t, {}, text);
    await says('Menu: ansi, selected, 1 of 7');
    await page.keyboard.press('ArrowDown');
    await says('Menu: ascii, selected, 2 of 7');
    assert.equal(await page.$eval('#spoken', (e) => e.getAttribute('aria-live')), 'polite');
    const hint = await page.$eval('#hint', (e) => [e.textContent.replace(/\s+/g, ' '), e.offsetHeight > 0]);
    assert.ok(hint[1], 'the help is shown');
    for (const words of ['Escape leaves the menu', 'F1 is help', 'Ctrl-C copies', 'Pause/Break', 'Ctrl-V pastes']) {
      assert.ok(hint[0].includes(words), `the help says "${words}": ${hint[0]}`);
    }
    assert.deepEqual(await page.evaluate(async () => {
      const icon = await fetch(document.querySelector('link[rel=icon]').href);
      return [icon.ok, icon.headers.get('content-type'), document.title, document.documentElement.lang];
    }), [true, 'image/svg+xml', 'Varnoleth application generator', 'en']);
  } finally {
    await page.close();
  }
});

test('a page that cannot load its program says what to do', async () => {
  const cases = [
    { what: 'no varngen.wasm', respond: (url) => url.endsWith('/varngen.wasm') && { status: 404, body: '' },
      says: /^Missing beside index\.html: varngen\.wasm\. Copy the whole page folder/ },
    { what: 'opened as a file', url: `file://${path.join(kPageDir, 'index.html')}`, says: /must be served over http/ },
  ];
  for (const c of cases) {
    const { page } = await openPage(tempDir('downloads'), c);
    try {
      await page.waitForFunction(() => document.getElementById('status').textContent !== '');
      assert.match(await statusText(page), c.says, c.what);
      assert.equal(await page.$eval('#again', (b) => b.offsetWidth), 0, `${c.what}: no New run`);
    } finally {
      await page.close();
    }
  }
});

// Where the picture and the key row are, and whether both are whole within the viewport, the
// picture above the row, every key at least 44 px square. A part of a pixel over an edge is
// the picture's fractional scaling, not a cut.
const phoneLayout = () => {
  const picture = document.querySelector('#screen canvas').getBoundingClientRect();
  const row = document.getElementById('keyrow').getBoundingClientRect();
  const keys = [...document.querySelectorAll('#keyrow button')].map((b) => b.getBoundingClientRect());
  const inside = (r) => r.left >= -1 && r.top >= -1 && r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1;
  return {
    fits: inside(picture) && inside(row) && picture.bottom <= row.top + 1 && picture.width > 0,
    bigKeys: keys.length === 6 && keys.every((k) => k.width >= 44 && k.height >= 44),
    picture: [picture.left, picture.top, picture.right, picture.bottom], row: [row.top, row.bottom],
  };
};

test('on a phone the picture and the key row fit, and a whole run is done by taps and the soft keyboard', async () => {
  const downloads = tempDir('downloads');
  const portrait = { width: 390, height: 844, hasTouch: true, isMobile: true, deviceScaleFactor: 2 };
  const { page, state } = await openPage(downloads, { viewport: portrait });
  try {
    await waitFor(snapshot(page), kMenu, 'the menu');
    fs.mkdirSync(kShotDir, { recursive: true });
    // Portrait with the soft keyboard up, landscape, portrait.
    for (const viewport of [{ ...portrait, height: 450 }, { ...portrait, width: 844, height: 390 }, portrait]) {
      await page.setViewport(viewport);
      const layout = await page.waitForFunction(`(${phoneLayout})().fits`, { timeout: 5000 })
        .catch(async () => assert.fail(`${viewport.width}x${viewport.height}: ${JSON.stringify(await page.evaluate(phoneLayout))}`));
      assert.ok(layout);
      assert.ok((await page.evaluate(phoneLayout)).bigKeys, 'six keys big enough to tap');
      await page.screenshot({ path: path.join(kShotDir, `web-phone-${viewport.width}x${viewport.height}.png`) });
    }

    const tap = async (selector) => {
      const box = await (await page.$(selector)).boundingBox();
      await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    };
    const tapKey = (name) => tap(`#keyrow button[aria-label="${name}"]`);
    await tap('#screen');  // opens the soft keyboard
    assert.equal(await page.evaluate(() => document.activeElement.id), 'keys');
    for (const step of kTypicalRun) {
      await waitFor(snapshot(page), step.wait, step.what);
      for (const k of step.keys) {
        if (typeof k !== 'string') {
          await tapKey({ ArrowDown: 'Down', Escape: 'Escape' }[k.press]);
          continue;
        }
        const lines = k.split('\r');
        for (let i = 0; i < lines.length; ++i) {
          // The soft keyboard's text comes as input events, with no key behind them.
          for (const c of lines[i]) await page.keyboard.sendCharacter(c);
          if (i < lines.length - 1) await tapKey('Enter');
        }
      }
    }
    const file = await waitForFile(path.join(downloads, `${kRun.initials}-varn.app`));
    assert.ok(file.equals(kTypicalFile), `the file differs from tests/fixtures/typical-run.app:\n${file}`);
    assert.ok(file.includes(kRun.realName));
    assert.deepEqual(state.errors, []);
  } finally {
    await page.close();
  }
});

test('a soft keyboard\'s composed words, its Backspace, and a key row key pressed mid-word', async () => {
  const { page } = await openPage(tempDir('downloads'));
  try {
    await waitFor(snapshot(page), kMenu, 'the menu');
    await page.keyboard.press('Escape');
    await waitFor(snapshot(page), kInitialsPrompt, 'the initials prompt');
    // The events an Android keyboard gives a field, in Chromium's order and then Firefox's, which
    // repeats the word in an input event after compositionend.
    await page.$eval('#keys', (field) => {
      const composed = (text, inputAfter) => {
        field.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
        field.value = ` ${text}`;
        field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertCompositionText', data: text, isComposing: true }));
        field.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: text }));
        if (inputAfter) field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertCompositionText', data: text }));
      };
      composed('j', false);
      composed('dq', true);
      field.value = '';
      field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'deleteContentBackward' }));
      // A word still being composed when Enter is tapped on the key row.
      field.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
      field.value = ' x';
      field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertCompositionText', data: 'x', isComposing: true }));
      document.querySelector('#keyrow button[aria-label="Enter"]').click();
    });
    await waitFor(snapshot(page), kWhereToSend, 'where to send it');
    assert.deepEqual(await given(page), ['\x1b', 'j', 'dq', '\x7f', 'x', '\r']);
  } finally {
    await page.close();
  }
});
