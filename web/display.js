// The emulated PC's picture in the page: the 720x400 pictures the program hands over, painted at
// the browser's next frame onto a canvas as large as the room allows; the VGA's cursor, blinking
// as the adapter blinks it; the cell under a pointer and a highlighted range of cells, for
// selections. Nothing here knows keys or runs.
'use strict';

window.VarnDisplay = (() => {
  const kCellWidth = 9, kCellHeight = 16, kColumns = 80, kRows = 25;
  const kWidth = kColumns * kCellWidth, kHeight = kRows * kCellHeight;
  const kCursorHalfMillis = 8000 / 70;  // the cursor is on for 8 frames at 70 Hz, off for 8
  // A whole step is kept while its picture covers this much of what the window could hold;
  // below that the picture is drawn at the next whole step and scaled smoothly down to fit.
  const kWholeStepShare = 0.8;

  // How a picture of 720x400 fits a room of width x height CSS pixels: `size` is its CSS width
  // and height, `drawn` how many device pixels each picture pixel is drawn with before the
  // browser scales it to `size`, `whole` whether that is a whole step with no smoothing.
  function scaleFor(width, height, pixelRatio = 1) {
    const fit = Math.min(width * pixelRatio / kWidth, height * pixelRatio / kHeight);
    const step = Math.floor(fit);
    if (step >= 1 && (step / fit) ** 2 >= kWholeStepShare) {
      return { whole: true, drawn: step, scale: step / pixelRatio,
        size: [kWidth * step / pixelRatio, kHeight * step / pixelRatio] };
    }
    const drawn = Math.max(1, Math.ceil(fit));
    return { whole: false, drawn, scale: fit / pixelRatio, size: [kWidth * fit / pixelRatio, kHeight * fit / pixelRatio] };
  }

  // The canvas goes into `box`, which is sized and placed to centre it in `room`, its offset
  // parent.
  function create(box, room = box.parentElement) {
    const canvas = document.createElement('canvas');
    canvas.className = 'varn-picture';
    canvas.setAttribute('aria-hidden', 'true');  // the live region says what it shows
    box.append(canvas);
    const context = canvas.getContext('2d', { alpha: false });
    const picture = document.createElement('canvas');
    picture.width = kWidth;
    picture.height = kHeight;
    const pictureContext = picture.getContext('2d', { alpha: false });
    const frame = pictureContext.createImageData(kWidth, kHeight);

    let pending = 0;  // pictures handed over since the last paint
    let paintRequested = false;
    let cursor = null;  // the last picture's, null when there is none to draw
    let screen = null;
    let selection = null;
    let fitted = scaleFor(1, 1);
    let cursorTimer = 0;
    const self = { onPainted: () => {} };

    function cursorOn() {
      return cursor && cursor.visible && Math.floor(performance.now() / kCursorHalfMillis) % 2 === 0;
    }

    function compose() {
      const k = fitted.drawn;
      context.imageSmoothingEnabled = false;
      context.drawImage(picture, 0, 0, kWidth * k, kHeight * k);
      if (cursorOn()) {
        const c = cursor.colour;
        context.fillStyle = `rgb(${c >> 16}, ${(c >> 8) & 255}, ${c & 255})`;
        const lines = Math.max(0, cursor.end - cursor.start + 1);
        context.fillRect(cursor.column * kCellWidth * k, (cursor.row * kCellHeight + cursor.start) * k,
          kCellWidth * k, lines * k);
      }
      if (selection) {
        // Highlighted cells shown inverted.
        context.globalCompositeOperation = 'difference';
        context.fillStyle = '#fff';
        for (let row = selection.from.row; row <= selection.to.row; ++row) {
          const first = row === selection.from.row ? selection.from.column : 1;
          const last = row === selection.to.row ? selection.to.column : kColumns;
          context.fillRect((first - 1) * kCellWidth * k, (row - 1) * kCellHeight * k,
            (last - first + 1) * kCellWidth * k, kCellHeight * k);
        }
        context.globalCompositeOperation = 'source-over';
      }
    }

    // The cursor's blink redraws the picture only while there is a cursor.
    function blink() {
      clearTimeout(cursorTimer);
      cursorTimer = 0;
      if (!cursor || !cursor.visible) return;
      compose();
      const now = performance.now();
      cursorTimer = setTimeout(blink, kCursorHalfMillis - (now % kCursorHalfMillis) + 1);
    }

    function paint() {
      paintRequested = false;
      pictureContext.putImageData(frame, 0, 0);
      pending = 0;
      blink();
      compose();
      self.onPainted();
    }

    function fit() {
      const ratio = window.devicePixelRatio || 1;
      fitted = scaleFor(room.clientWidth, room.clientHeight, ratio);
      canvas.width = kWidth * fitted.drawn;
      canvas.height = kHeight * fitted.drawn;
      const [width, height] = fitted.size;
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
      // Whole device pixels from the room's corner: a whole step is drawn unresampled.
      const at = (free) => Math.max(0, Math.floor(free * ratio / 2) / ratio);
      Object.assign(box.style, { width: `${width}px`, height: `${height}px`,
        left: `${at(room.clientWidth - width)}px`, top: `${at(room.clientHeight - height)}px` });
      canvas.classList.toggle('varn-whole-step', fitted.whole);
      compose();
    }
    new ResizeObserver(fit).observe(room);
    window.addEventListener('resize', fit);

    Object.assign(self, {
      // One picture (RGBA rows, a view valid only now), its cursor and the screen it shows.
      show(rgba, shownCursor, shownScreen) {
        frame.data.set(rgba);
        cursor = shownCursor;
        screen = { ...shownScreen, cursor: shownCursor };
        ++pending;
        if (!paintRequested) {
          paintRequested = true;
          requestAnimationFrame(paint);
        }
      },
      pending: () => pending,
      // Black, no cursor: before a run's first picture.
      clear() {
        frame.data.fill(0);
        for (let i = 3; i < frame.data.length; i += 4) frame.data[i] = 255;
        pictureContext.putImageData(frame, 0, 0);
        cursor = null;
        screen = null;
        selection = null;
        blink();
        compose();
      },
      // The picture stays as it is, without a cursor (the run has ended).
      hideCursor() {
        cursor = null;
        blink();
        compose();
      },
      // The cell under a point of the window, 1-based, or null outside the picture.
      cellAt(clientX, clientY) {
        const box = canvas.getBoundingClientRect();
        const column = Math.floor((clientX - box.left) / box.width * kColumns) + 1;
        const row = Math.floor((clientY - box.top) / box.height * kRows) + 1;
        if (column < 1 || column > kColumns || row < 1 || row > kRows) return null;
        return { column, row };
      },
      // Cells from one to the other in reading order shown highlighted; null for none.
      highlight(from, to) {
        if (!from || !to) {
          selection = null;
        } else {
          const before = from.row < to.row || (from.row === to.row && from.column <= to.column);
          selection = before ? { from, to } : { from: to, to: from };
        }
        compose();
      },
      // The characters of that range as Unicode, rows ending in line ends, trailing blanks cut.
      textBetween(from, to) {
        if (!screen) return '';
        const before = from.row < to.row || (from.row === to.row && from.column <= to.column);
        const [a, b] = before ? [from, to] : [to, from];
        const lines = [...screen.text.split('\n')].map((line) => [...line]);
        const out = [];
        for (let row = a.row; row <= b.row; ++row) {
          const first = row === a.row ? a.column : 1;
          const last = row === b.row ? b.column : kColumns;
          out.push(lines[row - 1].slice(first - 1, last).join('').replace(/[ \u00a0]+$/, ''));
        }
        return out.join('\n');
      },
      // The screen of the last picture: text (rows joined by line ends), cells (character and
      // attribute bytes), colours (16 as 0xRRGGBB), cursor; null before the first.
      screen: () => screen,
      canvas,
      fitted: () => fitted,
    });
    fit();
    self.clear();
    return self;
  }

  return { create, scaleFor, kWidth, kHeight };
})();
