// The page's side of the web host: xterm.js shows what the program writes, its keys and pastes
// go to the program as the bytes a terminal would send, and each wait of the program hands the
// browser control until its time is up or a key comes. All files come with the page; after it has
// loaded nothing is fetched or sent.
'use strict';

(() => {
  const kProgramPath = '/program/varngen';  // the path the loader is told is the program
  const kWorkDir = '/home/web_user';         // where the application file is written
  const kAppSuffix = '-varn.app';

  const screen = document.getElementById('screen');
  const bar = document.getElementById('bar');
  const status = document.getElementById('status');
  const files = document.getElementById('files');
  const again = document.getElementById('again');

  const terminal = new Terminal({
    cols: 80, rows: 25, scrollback: 0, fontSize: 16, lineHeight: 1,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace',
    customGlyphs: true, drawBoldTextInBrightColors: false, cursorBlink: true,
    theme: { background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa' },
  });
  terminal.open(screen);
  terminal.loadAddon(new CanvasAddon.CanvasAddon());

  // Whole steps of the terminal's own size, as large as the window takes; 1 where none fits.
  function fitToWindow() {
    screen.style.transform = '';
    const width = screen.offsetWidth, height = screen.offsetHeight;
    const room = window.innerHeight - (bar.hidden ? 0 : bar.offsetHeight);
    const step = Math.max(1, Math.floor(Math.min(window.innerWidth / width, room / height)));
    screen.style.left = `${Math.max(0, Math.floor((window.innerWidth - width * step) / 2))}px`;
    screen.style.top = `${Math.max(0, Math.floor((room - height * step) / 2))}px`;
    screen.style.transform = `scale(${step})`;
  }
  window.addEventListener('resize', fitToWindow);

  // F1 is the program's help, not the browser's.
  terminal.attachCustomKeyEventHandler((event) => {
    if (event.key === 'F1') event.preventDefault();
    return true;
  });

  // The run that has the terminal now; a new run gets a new one.
  let run = null;

  function newRunState() {
    return { input: [], wake: null, writesPending: 0, ended: false, module: null };
  }

  function wake(state) {
    if (state.wake) state.wake();
  }

  const encoder = new TextEncoder();
  function give(bytes) {
    if (!run || run.ended) return;
    run.input.push(bytes);
    wake(run);
  }
  terminal.onData((data) => give(encoder.encode(data)));
  terminal.onBinary((data) => give(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)));

  // What web/main.cpp calls, for the run it belongs to.
  function pageFor(state) {
    return {
      sleep(millis) {
        if (state.ended) return new Promise(() => {});  // a run that ended stays put aside
        if (state.input.length) return Promise.resolve();
        return new Promise((resolve) => {
          let timer = 0;
          state.wake = () => {
            clearTimeout(timer);
            state.wake = null;
            resolve();
          };
          if (millis >= 0) timer = setTimeout(state.wake, millis);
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
      write(bytes) {
        state.writesPending++;
        terminal.write(bytes, () => {
          state.writesPending--;
          wake(state);
        });
      },
      writesPending() {
        return state.writesPending;
      },
      ended(module, code) {
        state.ended = true;
        showEnd(module, code);
      },
    };
  }

  let downloads = [];
  function offer(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    downloads.push(url);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.textContent = `Download ${name} again`;
    link.className = 'download';
    files.append(link);
    link.click();  // offered at once; the link stays for another copy
  }

  function showEnd(module, code) {
    const written = module.FS.readdir(kWorkDir).filter((n) => n.endsWith(kAppSuffix)).sort();
    for (const name of written) offer(name, module.FS.readFile(`${kWorkDir}/${name}`));
    status.textContent = code === 0 ? 'The run ended.' : `The run ended (exit code ${code}).`;
    bar.hidden = false;
    fitToWindow();
    again.focus();
  }

  let program = null;  // the packed screens and trailer
  let compiled = null;  // the program's WebAssembly module

  function start() {
    for (const url of downloads) URL.revokeObjectURL(url);
    downloads = [];
    files.replaceChildren();
    bar.hidden = true;
    terminal.reset();
    fitToWindow();
    terminal.focus();
    const state = newRunState();
    run = state;
    state.module = createVarngen({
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
      }],
    });
  }
  again.addEventListener('click', start);

  async function compile(response) {
    try {
      return await WebAssembly.compileStreaming(response.clone());
    } catch {
      return WebAssembly.compile(await response.arrayBuffer());  // served without application/wasm
    }
  }

  async function load() {
    const [programResponse, wasmResponse] = await Promise.all([fetch('varngen.program'), fetch('varngen.wasm')]);
    if (!programResponse.ok || !wasmResponse.ok) throw new Error('the program files could not be loaded');
    [program, compiled] = await Promise.all([
      programResponse.arrayBuffer().then((b) => new Uint8Array(b)), compile(wasmResponse)]);
    start();
  }

  // For the curious and for the page's tests and benchmarks: the terminal as the program left
  // it, and the bytes of memory the run's program has.
  window.varngen = {
    terminal,
    memoryBytes: async () => (run?.module ? (await run.module).HEAPU8.length : 0),
  };
  load().catch((error) => {
    status.textContent = `The program could not start: ${error.message}`;
    again.hidden = true;
    bar.hidden = false;
  });
})();
