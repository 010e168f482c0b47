// The page's side of the web host and the runs' lifecycle: web/display.js paints the pictures
// the program hands over, web/input.js turns keys, taps and pastes into the bytes a terminal
// would send, and each wait of the program hands the browser control until its time is up or a
// key comes. All files come with the page; after it has loaded nothing is fetched or sent.
'use strict';

(() => {
  const kProgramPath = '/program/varngen';  // the path the loader is told is the program
  const kWorkDir = '/home/web_user';         // where the application file is written
  const kAppSuffix = '-varn.app';
  const kPageFiles = ['varngen.program', 'varngen.wasm'];

  const screen = document.getElementById('screen');
  const stage = document.getElementById('stage');
  const bar = document.getElementById('bar');
  const status = document.getElementById('status');
  const files = document.getElementById('files');
  const again = document.getElementById('again');
  const spoken = document.getElementById('spoken');
  const focusNote = document.getElementById('focus-note');

  // The picture is #screen, placed and sized by display.js to fit the stage.
  const display = VarnDisplay.create(screen, stage);

  // The soft keyboard shrinks the visual viewport: the page takes its height so the picture and
  // the key row stay above the keyboard.
  function fitToViewport() {
    const height = window.visualViewport ? window.visualViewport.height : window.innerHeight;
    document.body.style.height = `${Math.round(height)}px`;
  }
  window.addEventListener('resize', fitToViewport);
  window.visualViewport?.addEventListener('resize', fitToViewport);

  // The picture's cells for a selection: which cell is under a point, a range drawn selected,
  // and its text.
  const cells = {
    // Outside the picture: null, or the nearest cell when `nearest`, as for a drag.
    at(x, y, nearest = false) {
      const r = display.canvas.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return null;
      const clamp = (v, low, high) => Math.min(high, Math.max(low, v));
      const cell = display.cellAt(nearest ? clamp(x, r.left, r.right - 0.5) : x, nearest ? clamp(y, r.top, r.bottom - 0.5) : y);
      return cell;
    },
    select(range) {
      display.highlight(range?.from, range?.to);
    },
    text(range) {
      return display.textBetween(range.from, range.to);
    },
  };

  // The run that has the page now; a new run gets a new one.
  let run = null;
  const given = [];  // the last bytes given to a run, for the page's tests

  const input = VarnInput.attach({
    field: document.getElementById('keys'),
    keyRow: document.getElementById('keyrow'),
    cells,
    isControl: (element) => element instanceof Element && element.closest('#bar a, #bar button') !== null,
    give(text) {
      if (!run || run.ended) return;
      given.push(text);
      if (given.length > 100) given.shift();
      run.tookKeys = true;
      run.input.push(encoder.encode(text));
      wake(run);
    },
    onFocusChange(hasKeys) {
      focusNote.hidden = hasKeys || !run || run.ended;
    },
  });
  const encoder = new TextEncoder();

  // The answers are only in the run until its file is offered: leaving asks first.
  window.addEventListener('beforeunload', (e) => {
    if (run && run.tookKeys && !run.ended) {
      e.preventDefault();
      e.returnValue = '';
    }
  });

  function newRunState() {
    return { input: [], wake: null, timer: 0, ended: false, tookKeys: false, module: null };
  }

  function wake(state) {
    if (state.wake) state.wake();
  }

  // What assistive technology reads: what the program says the screen asks (web/main.cpp).
  function speak(text) {
    if (spoken.textContent !== text) spoken.textContent = text;
  }
  // A painted picture is a frame taken in: the run may go on.
  display.onPainted = () => {
    if (run) wake(run);
  };

  // What web/main.cpp calls, for the run it belongs to. Once the run has ended, nothing here
  // holds it: its module can be collected when the page lets go of it.
  function pageFor(state) {
    return {
      sleep(millis) {
        if (state.ended) return new Promise(() => {});  // a run that ended stays put aside
        if (state.input.length) return Promise.resolve();
        return new Promise((resolve) => {
          state.wake = () => {
            clearTimeout(state.timer);
            state.wake = null;
            resolve();
          };
          if (millis >= 0) state.timer = setTimeout(state.wake, millis);
        });
      },
      takeInput(into) {
        let n = 0;
        while (state.input.length && n < into.length) {
          const chunk = state.input[0];
          const take = Math.min(chunk.length, into.length - n);
          into.set(chunk.subarray(0, take), n);
          n += take;
          if (take === chunk.length) state.input.shift();
          else state.input[0] = chunk.subarray(take);
        }
        return n;
      },
      show(picture, cursor, shown) {
        if (run === state) display.show(picture, cursor, shown);
      },
      showsPending() {
        return run === state ? display.pending() : 0;
      },
      speak(text) {
        if (run === state) speak(text);
      },
      ended(module, code) {
        state.ended = true;
        clearTimeout(state.timer);
        state.wake = null;
        state.input = [];
        display.hideCursor();
        showEnd(state, module, code);
      },
    };
  }

  // A name every browser saves as it is: the characters some refuse become '_', leading dots
  // (hidden files, or refused) too; a name this page offered before gets a number, since the
  // browser would number the second copy itself.
  const offeredNames = new Set();
  function safeName(name) {
    let safe = '';
    for (const c of name) safe += /[\p{L}\p{N} ._-]/u.test(c) ? c : '_';
    safe = safe.replace(/^[. ]+/, (m) => '_'.repeat(m.length)).replace(/[. ]+$/, '');
    return safe || 'varn.app';
  }
  function unusedName(name) {
    const dot = name.lastIndexOf('.');
    const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
    let candidate = name;
    for (let n = 2; offeredNames.has(candidate); ++n) candidate = `${stem}-${n}${extension}`;
    offeredNames.add(candidate);
    return candidate;
  }

  let downloads = [];
  function offer(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    downloads.push(url);
    const base = safeName(name);
    const link = document.createElement('a');
    link.href = url;
    link.className = 'download';
    const label = (saved) => {
      link.download = saved;
      link.textContent = `Download again as ${saved}`;
    };
    label(unusedName(base));
    files.append(link);
    link.click();  // offered at once
    // Each later copy under a name of its own, which the link says before it is taken.
    label(unusedName(base));
    link.addEventListener('click', () => setTimeout(() => label(unusedName(base)), 0));
  }

  const kAgainGuardMillis = 1500;
  let endedAt = 0;

  function showEnd(state, module, code) {
    const written = module.FS.readdir(kWorkDir).filter((n) => n.endsWith(kAppSuffix)).sort();
    for (const name of written) offer(name, module.FS.readFile(`${kWorkDir}/${name}`));
    state.memoryBytes = module.HEAPU8.length;
    state.module = null;  // the run's memory goes with it
    input.setEnabled(false);
    focusNote.hidden = true;
    endedAt = performance.now();
    if (code !== 0 && !state.tookKeys) {
      // It ended before it took a key: the program file itself is at fault, and a new run
      // would only fail again.
      status.textContent = 'The program file varngen.program is damaged: build the page again ' +
        '(make web) or copy its folder afresh, then reload.';
      again.hidden = true;
    } else {
      status.textContent = code === 0 ? 'The run ended.' : `The run ended (exit code ${code}).`;
      again.hidden = false;
    }
    bar.hidden = false;
    fitToViewport();
  }

  let program = null;  // the packed screens and trailer
  let compiled = null;  // the program's WebAssembly module

  function start() {
    for (const url of downloads) URL.revokeObjectURL(url);
    downloads = [];
    files.replaceChildren();
    bar.hidden = true;
    display.clear();
    speak('');
    input.clearSelection();
    input.setEnabled(true);
    fitToViewport();
    input.focus();
    const state = newRunState();
    run = state;
    createVarngen({
      thisProgram: kProgramPath,
      varnPage: pageFor(state),
      print: () => {},
      printErr: (text) => console.warn(text),
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
        return {};
      },
      preRun: [(module) => {
        module.FS.mkdirTree(kProgramPath.slice(0, kProgramPath.lastIndexOf('/')));
        module.FS.writeFile(kProgramPath, program);
        module.FS.mkdirTree(kWorkDir);
        module.FS.chdir(kWorkDir);
        if (!state.ended) state.module = module;
      }],
    });
  }

  // A new run throws the final screen and the file's link away: it takes a deliberate click, or
  // a confirmation when the button is pressed from the keyboard, never a key typed just after
  // the end.
  again.addEventListener('click', (e) => {
    if (e.detail === 0) {
      if (performance.now() - endedAt < kAgainGuardMillis) return;
      if (!window.confirm('Start a new run? The final screen and its download link go.')) return;
    }
    start();
  });

  async function compile(response) {
    try {
      return await WebAssembly.compileStreaming(response.clone());
    } catch {
      return WebAssembly.compile(await response.arrayBuffer());  // served without application/wasm
    }
  }

  class LoadError extends Error {}

  async function fetchAll() {
    if (location.protocol === 'file:') {
      throw new LoadError('The page must be served over http, not opened as a file: in its folder run ' +
        '"python3 -m http.server 8080" and open http://127.0.0.1:8080/.');
    }
    let responses;
    try {
      responses = await Promise.all(kPageFiles.map((name) => fetch(name)));
    } catch {
      throw new LoadError(`The program's files (${kPageFiles.join(', ')}) could not be fetched: ` +
        'serve the page\'s folder over http and reload.');
    }
    const missing = kPageFiles.filter((name, i) => !responses[i].ok);
    if (missing.length) {
      throw new LoadError(`Missing beside index.html: ${missing.join(', ')}. Copy the whole page folder ` +
        '(make web builds it in build-web/) and reload.');
    }
    return responses;
  }

  async function load() {
    const [programResponse, wasmResponse] = await fetchAll();
    [program, compiled] = await Promise.all([
      programResponse.arrayBuffer().then((b) => new Uint8Array(b)), compile(wasmResponse)]);
    start();
  }

  // For the curious and for the page's tests and benchmarks: the screen as the program left it,
  // the last keys given as the bytes a terminal sends, and the bytes of memory the run's
  // program has.
  window.varngen = {
    display,
    screen: () => display.screen(),
    given,
    memoryBytes: async () => (run?.module ? run.module.HEAPU8.length : run?.memoryBytes || 0),
  };
  fitToViewport();
  load().catch((error) => {
    status.textContent = error instanceof LoadError ? error.message : `The program could not start: ${error.message}`;
    again.hidden = true;
    bar.hidden = false;
    fitToViewport();
  });
})();
