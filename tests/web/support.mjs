// What the page's browser tests and benchmarks share: the page served from build-web/ on
// loopback, Debian's chromium or firefox-esr driven headless by puppeteer-core (VARN_BROWSER
// picks; chromium by default), the page's screen read back, and the same keys typed into the
// terminal build in a pseudo-terminal.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

export const kRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const kPageDir = process.env.VARN_PAGE_DIR || path.join(kRoot, 'build-web');
export const kProgram = process.env.VARNGEN_PATH || path.join(kRoot, 'build', 'varngen');
const require = createRequire(path.join(kRoot, 'web', 'package.json'));

// The screen: 80 x 25 cells.
export const kColumns = 80;
export const kRows = 25;

// VGA text colours as the page shows them (6-bit DAC values widened to 8 bits).
export const kVga = [0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff];
export const kYellow = 0xffff55;
export const kBlue = 0x0000aa;

export const kEngine = process.env.VARN_BROWSER || 'chromium';
const kExecutables = { chromium: ['chromium', 'chromium-browser', 'google-chrome'], firefox: ['firefox-esr', 'firefox'] };

export function findBrowser(engine = kEngine) {
  if (engine === 'chromium' && process.env.VARN_CHROMIUM) return process.env.VARN_CHROMIUM;
  if (engine === 'firefox' && process.env.VARN_FIREFOX) return process.env.VARN_FIREFOX;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of kExecutables[engine] || []) {
      const candidate = path.join(dir || '.', name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return '';
}

// Why the browser tests cannot run here; empty when they can.
export function whatIsMissing(engine = kEngine) {
  if (!fs.existsSync(path.join(kPageDir, 'index.html'))) return `no page in ${kPageDir} (make web builds it)`;
  if (!findBrowser(engine)) return `no ${engine} on PATH (scripts/bootstrap web installs Debian's)`;
  try {
    require.resolve('puppeteer-core');
  } catch {
    return 'no puppeteer-core in web/node_modules (npm ci --prefix web)';
  }
  return '';
}

// Ends a test file as skipped (exit 77) where `missing` says why it cannot run; under CI, which
// installs the browsers and builds the page, as failed, for there a skip would hide a fault.
export function skipFileIfMissing(missing, what) {
  if (!missing) return;
  console.log(`${what} skipped: ${missing}`);
  process.exit(process.env.CI ? 1 : 77);
}

// The page served and a browser launched for a test file's tests (`held.server`,
// `held.browser`), both closed after them.
export function servedPageAndBrowser() {
  const held = {};
  before(async () => {
    held.server = await servePage();
    held.browser = await launchBrowser();
  });
  after(async () => {
    await held.browser?.close();
    held.server?.close();
  });
  return held;
}

const kTypes = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png', '.svg': 'image/svg+xml' };

// The page's files on a port of loopback; every request is kept, with its time.
export async function servePage(dir = kPageDir) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ url: req.url, at: Date.now() });
    const name = path.normalize(decodeURIComponent(req.url.split('?')[0])).replace(/^(\.\.[/\\])+/, '');
    const file = path.join(dir, name.endsWith('/') ? `${name}index.html` : name);
    fs.readFile(file, (error, body) => {
      if (error) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream' }).end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, requests, close: () => server.close() };
}

export async function launchBrowser(engine = kEngine) {
  const { default: puppeteer } = await import(require.resolve('puppeteer-core'));
  if (engine === 'firefox') {
    // Driven over WebDriver BiDi; puppeteer makes and removes the profile itself.
    const browser = await puppeteer.launch({ browser: 'firefox', executablePath: findBrowser(engine), headless: true,
      extraPrefsFirefox: { 'dom.disable_beforeunload': false, 'browser.download.start_downloads_in_tmp_dir': false } });
    return { browser, engine, close: () => browser.close() };
  }
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'varn-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  // Chromium refuses to start as root with its sandbox; users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: findBrowser(engine), headless: true, args, userDataDir });
  return {
    browser,
    engine,
    async close() {
      await browser.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// The terminal's screen: 25 lines of text, each cell's colours (0xRRGGBB, -1 for the terminal's
// own), the cursor. Runs on the headless terminal.
export function snapshotOf(terminal) {
  const buffer = terminal.buffer.active;
  const colour = (rgb, isDefault, value) => (isDefault ? -1 : rgb ? value : -2 - value);
  const lines = [], fg = [], bg = [];
  for (let y = 0; y < kRows; ++y) {
    const line = buffer.getLine(buffer.viewportY + y);
    lines.push(line.translateToString(false));
    const f = [], b = [];
    for (let x = 0; x < kColumns; ++x) {
      const cell = line.getCell(x);
      f.push(colour(cell.isFgRGB(), cell.isFgDefault(), cell.getFgColor()));
      b.push(colour(cell.isBgRGB(), cell.isBgDefault(), cell.getBgColor()));
    }
    fg.push(f);
    bg.push(b);
  }
  return { lines, fg, bg, cursor: { column: buffer.cursorX + 1, row: buffer.cursorY + 1 } };
}

// Screen positions are 1-based (column, row), as the program's.
export const textAt = (s, column, row, length) => s.lines[row - 1].substr(column - 1, length);
export const fgAt = (s, column, row) => s.fg[row - 1][column - 1];
export const bgAt = (s, column, row) => s.bg[row - 1][column - 1];
export const screenText = (s) => s.lines.join('\n');

// The page's screen in the same form, from the screen its last picture shows (blank before the
// first): each cell's colours are the text colours its attribute names, as the DAC has them.
// Serialised into the page, so the screen size comes as arguments.
export function screenSnapshotOf(screen, columns, rows) {
  const lines = [], fg = [], bg = [];
  for (let y = 0; y < rows; ++y) {
    lines.push(screen ? screen.text.split('\n')[y] : ' '.repeat(columns));
    const f = [], b = [];
    for (let x = 0; x < columns; ++x) {
      const attribute = screen ? screen.cells[(y * columns + x) * 2 + 1] : 0x07;
      const colours = screen ? screen.colours : kVga;
      f.push(colours[attribute & 15]);
      b.push(colours[(attribute >> 4) & 7]);
    }
    fg.push(f);
    bg.push(b);
  }
  const cursor = screen ? { column: screen.cursor.column + 1, row: screen.cursor.row + 1 } : { column: 1, row: 1 };
  return { lines, fg, bg, cursor };
}

export async function pageSnapshot(page) {
  return page.evaluate(`(() => { const kVga = ${JSON.stringify(kVga)};
    return (${screenSnapshotOf.toString()})(window.varngen.screen(), ${kColumns}, ${kRows}); })()`);
}

// Polls read() until check() holds of what it gives; throws with the last screen after timeout.
export async function waitFor(read, check, what, timeoutMillis = 20000) {
  const end = Date.now() + timeoutMillis;
  let last;
  for (;;) {
    last = await read();
    if (check(last)) return last;
    if (Date.now() > end) throw new Error(`waited in vain for ${what}; the screen:\n${screenText(last)}`);
    await new Promise((r) => setTimeout(r, 15));
  }
}

// A menu entry drawn highlighted: yellow letters on blue.
export const highlighted = (s, column, row, text) =>
  textAt(s, column, row, text.length) === text && fgAt(s, column + 1, row) === kYellow && bgAt(s, column, row) === kBlue;

// The typical run and the texts and places the tests wait for, as tests/fixtures/typical-run.txt
// holds them for the tests of every language: "name = value" lines, a name given again a list.
function readTypicalRun() {
  const values = {};
  for (const line of fs.readFileSync(path.join(kRoot, 'tests/fixtures/typical-run.txt'), 'utf8').split('\n')) {
    if (!line || line.startsWith('#')) continue;
    const equals = line.indexOf(' =');
    if (equals < 0) throw new Error(`typical-run.txt: no " =" in "${line}"`);
    (values[line.slice(0, equals)] ??= []).push(line.slice(equals + 2).replace(/^ /, ''));
  }
  const menu = values.menu.map((entry) => {
    const [word, column, row] = entry.split(' ');
    return { text: ` ${word} `, column: Number(column), row: Number(row) };
  });
  const one = (name) => values[name][0];
  return {
    menu, initialsPrompt: one('initials prompt'), whereToSend: one('where to send'), initials: one('initials'),
    handle: one('handle'), realName: one('real name'), voiceNumber: one('voice number'),
    bbs: values.bbs, ansi: values.ansi, coding: values.coding,
  };
}
export const kRun = readTypicalRun();

// The menu's entry of a division by its word ('ansi', 'coding', ...), and that entry highlighted.
export const menuEntry = (word) => kRun.menu.find((e) => e.text === ` ${word} `);
export const entryHighlighted = (s, word) => {
  const e = menuEntry(word);
  return highlighted(s, e.column, e.row, e.text);
};
export const showsInitialsPrompt = (s) => textAt(s, 3, 3, kRun.initialsPrompt.length) === kRun.initialsPrompt;
export const showsWhereToSend = (s) => textAt(s, 9, 2, kRun.whereToSend.length) === kRun.whereToSend;

// The typical run through the ansi and coding forms with a yes at the BBS question; the file it
// writes is tests/fixtures/typical-run.app. Each step waits for the screen, then types; {press}
// is a key pressed by name.
const lines = (answers) => answers.map((a) => `${a}\r`).join('');
const kAffiliations = (s) => textAt(s, 2, 17, 21) === 'Previous affiliations';
export const kTypicalRun = [
  { wait: (s) => entryHighlighted(s, 'ansi'), what: 'the menu', keys: ['\r'] },
  { wait: (s) => textAt(s, 2, 13, 6) === 'Handle', what: 'the ansi form',
    keys: [`${kRun.handle}\r${kRun.realName}\r${kRun.voiceNumber}\ry`] },
  { wait: (s) => textAt(s, 2, 17, 8) === 'BBS name', what: 'the BBS questions', keys: [lines(kRun.bbs)] },
  { wait: kAffiliations, what: 'the ansi questions', keys: [lines(kRun.ansi)] },
  { wait: (s) => entryHighlighted(s, 'ansi'), what: 'the menu after the ansi form',
    keys: Array(5).fill({ press: 'ArrowDown' }) },
  { wait: (s) => entryHighlighted(s, 'coding'), what: 'coding highlighted', keys: ['\r'] },
  { wait: kAffiliations, what: 'the coding questions', keys: [lines(kRun.coding)] },
  { wait: (s) => entryHighlighted(s, 'coding'), what: 'the menu after the coding form', keys: [{ press: 'Escape' }] },
  { wait: showsInitialsPrompt, what: 'the initials prompt', keys: [`${kRun.initials}\r`] },
  { wait: showsWhereToSend, what: 'where to send it', keys: ['\r'] },
];

// What a terminal's keyboard sends for the keys the runs press by name.
const kKeyBytes = { ArrowDown: '\x1b[B', ArrowUp: '\x1b[A', Escape: '\x1b', Enter: '\r', F1: '\x1bOP' };

export async function typeInPage(page, keys) {
  for (const k of keys) {
    if (typeof k === 'string') await page.keyboard.type(k);
    else await page.keyboard.press(k.press);
  }
}

// The terminal build run through steps in an 80x25 pseudo-terminal read by xterm.js's headless
// terminal; resolves with its exit code once it has ended. Runs in dir.
export async function runTerminalBuild(steps, dir) {
  const { Terminal } = require('@xterm/headless');
  const terminal = new Terminal({ cols: kColumns, rows: kRows, allowProposedApi: true });
  const child = spawn('python3', [path.join(kRoot, 'tests/web/pty_relay.py'), kProgram], {
    cwd: dir, env: { ...process.env, TERM: 'xterm-256color', COLORTERM: 'truecolor' },
    stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  child.stdout.on('data', (bytes) => terminal.write(bytes));
  // The terminal's answers to the program's queries are not passed back: it is a terminal that
  // answers nothing, as many do, and the program then sends frames as they come.
  try {
    for (const step of steps) {
      await waitFor(async () => snapshotOf(terminal), step.wait, `${step.what} (terminal build)`);
      for (const k of step.keys) child.stdin.write(typeof k === 'string' ? k : kKeyBytes[k.press]);
    }
    return await exited;
  } finally {
    child.kill();
    terminal.dispose();
  }
}
