// Every way a user gives the program keys: the keyboard wherever the page has focus, a phone's
// soft keyboard through a hidden text field, pastes, the on-screen key row, and a mouse or finger
// selection over the picture that Ctrl-C copies. Each key becomes the bytes an xterm sends for it,
// which is what the program's key decoder reads.
'use strict';

const VarnInput = (() => {
  const ESC = '\x1b';
  const kBreak = '\x03';

  // Keys with no text of their own. A modifier on the cursor and function keys is sent as xterm
  // does: CSI 1 ; m final, or the number's CSI n ; m ~.
  const kNamedKeys = {
    Escape: ESC, Enter: '\r', Tab: '\t', Backspace: '\x7f',
    ArrowUp: 'A', ArrowDown: 'B', ArrowRight: 'C', ArrowLeft: 'D', Home: 'H', End: 'F',
    F1: 'P', F2: 'Q', F3: 'R', F4: 'S',
    Insert: 2, Delete: 3, PageUp: 5, PageDown: 6,
    F5: 15, F6: 17, F7: 18, F8: 19, F9: 20, F10: 21, F11: 23, F12: 24,
    Pause: kBreak, Cancel: kBreak,  // Pause/Break, and Ctrl-Break as browsers name it
  };
  const kCursorFinals = 'ABCDHF';
  const kSs3Finals = 'PQRS';

  function modifierParam(e) {
    return 1 + (e.shiftKey ? 1 : 0) + (e.altKey ? 2 : 0) + (e.ctrlKey ? 4 : 0);
  }

  // The bytes for a key that is not plain text; null when the key is text or the browser's.
  function namedKeyBytes(e) {
    const value = kNamedKeys[e.key];
    if (value === undefined) return null;
    const m = modifierParam(e);
    if (typeof value === 'number') return m > 1 ? `${ESC}[${value};${m}~` : `${ESC}[${value}~`;
    if (kCursorFinals.includes(value)) return m > 1 ? `${ESC}[1;${m}${value}` : `${ESC}[${value}`;
    if (kSs3Finals.includes(value)) return m > 1 ? `${ESC}[1;${m}${value}` : `${ESC}O${value}`;
    if (e.key === 'Tab' && e.shiftKey) return `${ESC}[Z`;
    if (e.key === 'Backspace' && e.ctrlKey) return '\x08';
    if (e.key === 'Enter' && e.altKey) return `${ESC}\r`;
    return value;
  }

  // Ctrl and a character: its control code, as a terminal sends it.
  function controlBytes(key) {
    if (key.length !== 1) return null;
    const code = key.toUpperCase().charCodeAt(0);
    if (code >= 0x40 && code <= 0x5f) return String.fromCharCode(code & 0x1f);
    if (key === ' ' || key === '2') return '\x00';
    if (key === '/') return '\x1f';
    return null;
  }

  // Pasted text in the markers the decoder takes as a paste, so a line break in it is no Enter;
  // an ESC in it could end the paste early, so it goes.
  function pasteBytes(text) {
    const clean = text.replace(/\r?\n/g, '\r').replaceAll(ESC, '');
    return clean ? `${ESC}[200~${clean}${ESC}[201~` : '';
  }

  // The on-screen keys a phone keyboard lacks, with what each sends.
  const kKeyRow = [
    { label: 'Esc', name: 'Escape', bytes: ESC },
    { label: 'F1', name: 'F1 (help)', bytes: `${ESC}OP` },
    { label: '\u2191', name: 'Up', bytes: `${ESC}[A` },
    { label: '\u2193', name: 'Down', bytes: `${ESC}[B` },
    { label: '\u232b', name: 'Backspace', bytes: '\x7f' },
    { label: 'Enter', name: 'Enter', bytes: '\r' },
  ];

  // The field keeps one character so that a soft keyboard's Backspace has something to delete
  // (an empty field gets no event for it on Android).
  const kSentinel = ' ';

  // options: field (a text field, visually hidden), keyRow
  // (an element for the on-screen keys), give(string of bytes), isControl(element) (buttons and
  // links that keep their own keys), cells ({ at(x, y, nearest) -> {column,row} | null,
  // select(range), text(range) }), onFocusChange(hasKeys).
  function attach(options) {
    const { field, keyRow, give, cells } = options;
    const isControl = options.isControl || (() => false);
    let enabled = true;
    let composing = false;
    let selection = null;  // { from: {column,row}, to: {column,row} }
    let dragFrom = null;
    const on = (target, type, handler, opts) => target.addEventListener(type, handler, opts);

    function send(bytes) {
      if (enabled && bytes) give(bytes);
    }

    function resetField() {
      field.value = kSentinel;
      field.setSelectionRange(kSentinel.length, kSentinel.length);
    }

    function takeFocus() {
      if (document.activeElement !== field) field.focus({ preventScroll: true });
    }

    function setSelection(range) {
      selection = range;
      cells.select(range);
    }

    function copySelection() {
      const text = cells.text(selection);
      const onCopy = (e) => {
        e.clipboardData.setData('text/plain', text);
        e.preventDefault();
      };
      document.addEventListener('copy', onCopy, true);
      try {
        document.execCommand('copy');
      } finally {
        document.removeEventListener('copy', onCopy, true);
      }
    }

    on(window, 'keydown', (e) => {
      if (e.key === 'F1') e.preventDefault();  // the program's help, never the browser's
      const lower = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      // Copy as in a terminal window: Ctrl-Shift-C always, plain Ctrl-C only with a selection
      // (without one it is the break); the final screen can be copied too.
      if (e.ctrlKey && !e.altKey && !e.metaKey && lower === 'c' && (e.shiftKey || selection)) {
        e.preventDefault();
        if (selection) copySelection();
        return;
      }
      if (!enabled || e.isComposing || e.keyCode === 229) return;
      if (isControl(e.target) && (e.key === 'Enter' || e.key === ' ' || e.key === 'Tab')) return;
      if (e.metaKey) return;  // the system's and the browser's own
      if (e.ctrlKey && !e.altKey) {
        // Ctrl-V always pastes, as do Ctrl-Shift-V and Shift-Insert.
        if (lower === 'v') {
          takeFocus();  // the paste lands in the field, whose paste event sends it
          return;
        }
      }
      if (e.shiftKey && e.key === 'Insert') {
        takeFocus();
        return;
      }
      let bytes = namedKeyBytes(e);
      if (bytes === null && e.ctrlKey && !e.altKey) bytes = controlBytes(e.key);
      if (bytes === null && !e.ctrlKey && [...e.key].length === 1) {
        bytes = e.altKey ? ESC + e.key : e.key;
      }
      if (bytes === null) return;
      e.preventDefault();
      e.stopPropagation();
      if (selection && bytes !== kBreak) setSelection(null);
      send(bytes);
    }, true);

    // A soft keyboard's text, and text a desktop keyboard's keydown did not give.
    // A word being composed (Android's keyboards compose every word) is sent when it is done;
    // an on-screen key pressed meanwhile ends it first, so the word comes before the key.
    let flushed = false;
    on(field, 'compositionstart', () => {
      composing = true;
      flushed = false;
    });
    on(field, 'compositionend', (e) => {
      composing = false;
      if (!flushed) send(e.data);
      flushed = false;
      resetField();
    });
    function endComposition() {
      if (!composing) return;
      send(field.value.slice(kSentinel.length));
      composing = false;
      flushed = true;
      field.blur();
      resetField();
      field.focus({ preventScroll: true });
    }
    on(field, 'input', (e) => {
      // Firefox follows compositionend with the composed text's input event.
      if (composing || e.isComposing || e.inputType === 'insertCompositionText') return;
      if (e.inputType === 'deleteContentBackward' || field.value.length < kSentinel.length) {
        send('\x7f');
      } else if (e.inputType === 'insertLineBreak' || e.inputType === 'insertParagraph') {
        send('\r');
      } else if (e.inputType !== 'insertFromPaste') {
        const text = e.data ?? field.value.slice(kSentinel.length);
        send(text.replace(/\n/g, '\r'));
      }
      resetField();
    });

    on(window, 'paste', (e) => {
      const text = e.clipboardData?.getData('text/plain') || '';
      e.preventDefault();
      e.stopPropagation();
      send(pasteBytes(text));
      resetField();
    }, true);

    // The wheel and a swipe move nothing: no arrows for them.
    on(window, 'wheel', (e) => {
      e.stopPropagation();
      e.preventDefault();
    }, { capture: true, passive: false });

    // A press anywhere but a control keeps the keys with the program; over the picture it also
    // starts a selection of cells.
    on(window, 'pointerdown', (e) => {
      if (isControl(e.target) || e.target.closest?.('#keyrow')) return;
      if (e.button === 1) {
        // Middle-click pastes the system's selection into the editable element under the
        // pointer: the field goes there for it.
        const box = field.offsetParent?.getBoundingClientRect();
        if (box) {
          field.style.left = `${e.clientX - box.left}px`;
          field.style.top = `${e.clientY - box.top}px`;
        }
        takeFocus();
        return;
      }
      e.preventDefault();
      takeFocus();
      if (e.pointerType === 'mouse' && e.button === 0) {
        dragFrom = cells.at(e.clientX, e.clientY);
        setSelection(null);
      }
    }, true);
    // A tap focuses the field in its click too, where iOS opens its keyboard only, and opens a
    // keyboard the user put away while the field kept the focus.
    on(window, 'click', (e) => {
      if (!enabled || isControl(e.target) || e.target.closest?.('#keyrow')) return;
      if (e.pointerType === 'touch' && document.activeElement === field) field.blur();
      takeFocus();
    }, true);
    on(window, 'pointermove', (e) => {
      if (!dragFrom) return;
      const here = cells.at(e.clientX, e.clientY, true);
      if (here) setSelection({ from: dragFrom, to: here });
    }, true);
    on(window, 'pointerup', () => { dragFrom = null; }, true);

    // The key row: a tap sends the key and leaves the soft keyboard where it is.
    keyRow.replaceChildren(...kKeyRow.map((k) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = k.label;
      button.setAttribute('aria-label', k.name);
      button.tabIndex = -1;
      button.addEventListener('pointerdown', (e) => e.preventDefault());
      button.addEventListener('click', () => {
        endComposition();
        send(k.bytes);
        takeFocus();
      });
      return button;
    }));

    // Keys reach the window's listener wherever the page's focus is; only a page without focus
    // (the address bar, another window) loses them.
    const focusChanged = () => options.onFocusChange?.(document.hasFocus());
    on(field, 'focus', focusChanged);
    on(field, 'blur', focusChanged);
    on(window, 'blur', focusChanged);
    on(window, 'focus', () => {
      if (enabled && !isControl(document.activeElement)) takeFocus();
      focusChanged();
    });

    resetField();
    return {
      focus: takeFocus,
      // While false no key reaches the program (after a run has ended).
      setEnabled(value) {
        enabled = value;
        for (const button of keyRow.children) button.disabled = !value;
      },
      clearSelection: () => setSelection(null),
    };
  }

  return { attach };
})();
