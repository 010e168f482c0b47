// The page's side of the web host: display.js paints the pictures the program hands over, keys
// and pastes go to the program as the bytes a terminal would send, and each wait of the program
// hands the browser control until its time is up or a key comes. All files come with the page; after it has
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

  const spoken = document.getElementById('spoken');
  // The picture fits itself to #screen's box (display.js).
  const display = VarnDisplay.create(screen);

  // The run that has the page now; a new run gets a new one.
  let run = null;

  function newRunState() {
    return { input: [], wake: null, ended: false, module: null };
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

  // Keys as an xterm sends them; a paste bracketed, as the program asks of a terminal. (The
  // page's own input, web/input.js, takes this over.)
  const kKeyBytes = { Enter: '\r', Escape: '\x1b', Backspace: '\x7f', Tab: '\t', ArrowUp: '\x1b[A',
    ArrowDown: '\x1b[B', ArrowRight: '\x1b[C', ArrowLeft: '\x1b[D', F1: '\x1bOP' };
  window.addEventListener('keydown', (event) => {
    if (event.target === again || event.metaKey || event.isComposing) return;
    let text = kKeyBytes[event.key];
    if (!text && event.ctrlKey && !event.altKey && /^[a-z]$/i.test(event.key)) {
      text = String.fromCharCode(event.key.toUpperCase().charCodeAt(0) - 64);
    } else if (!text && !event.ctrlKey && !event.altKey && [...event.key].length === 1) {
      text = event.key;
    }
    if (!text) return;
    event.preventDefault();
    give(encoder.encode(text));
  });
  window.addEventListener('paste', (event) => {
    const text = event.clipboardData?.getData('text/plain');
    if (!text) return;
    event.preventDefault();
    give(encoder.encode(`\x1b[200~${text.replace(/\r?\n/g, '\r')}\x1b[201~`));
  });
  display.onPainted = () => {
    if (run) wake(run);
  };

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
      show(picture, cursor, shown) {
        if (run === state) display.show(picture, cursor, shown);
      },
      showsPending() {
        return run === state ? display.pending() : 0;
      },
      speak(text) {
        if (run === state && spoken) spoken.textContent = text;
      },
      ended(module, code) {
        state.ended = true;
        display.hideCursor();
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
    again.focus();
  }

  let program = null;  // the packed screens and trailer
  let compiled = null;  // the program's WebAssembly module

  function start() {
    for (const url of downloads) URL.revokeObjectURL(url);
    downloads = [];
    files.replaceChildren();
    bar.hidden = true;
    display.clear();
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

  // For the curious and for the page's tests and benchmarks: the screen as the program left it,
  // and the bytes of memory the run's program has.
  window.varngen = {
    display,
    screen: () => display.screen(),
    memoryBytes: async () => (run?.module ? (await run.module).HEAPU8.length : 0),
  };
  load().catch((error) => {
    status.textContent = `The program could not start: ${error.message}`;
    again.hidden = true;
    bar.hidden = false;
  });
})();
