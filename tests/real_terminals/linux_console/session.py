"""The harness's view of one booted VM: what tty1 holds, the live palette, screenshots, keys,
and waits that poll with a limit."""
import os
import time

import png
import screens


class Timeout(Exception):
    pass


class Session:
    def __init__(self, vm, kind):
        self.vm, self.kind = vm, kind
        self.shots = os.path.join(vm.out_dir, "shots")
        os.makedirs(self.shots, exist_ok=True)
        self.count = 0

    def state(self):
        """(what /dev/vcsa1 holds, the 16 live colours) read one right after the other."""
        self.vm.check(f"cat /dev/vcsa1 > /share/vcsa && console_probe {self.kind.palette} > /share/palette")
        with open(os.path.join(self.vm.share, "vcsa"), "rb") as f:
            console = screens.parse_vcsa(f.read())
        with open(os.path.join(self.vm.share, "palette"), "rb") as f:
            palette = f.read()
        return console, palette

    def wait(self, condition, what, limit=60):
        """Polls the state until condition(console, palette) holds; returns that state."""
        deadline = time.monotonic() + limit
        while True:
            console, palette = self.state()
            if condition(console, palette):
                return console, palette
            if time.monotonic() > deadline:
                self.screenshot("timeout", console)
                raise Timeout(f"waited {limit} s in vain for {what}; tty1 holds:\n" +
                              "\n".join(console.text(0, r, console.cols).rstrip()
                                        for r in range(console.rows)).rstrip())

    def screenshot(self, name, console):
        """QEMU's screendump as PNG, kept under shots/, read as far as the picture and the
        cursor reach on this console."""
        self.count += 1
        path = os.path.join(self.shots, f"{self.count:03d}-{name.replace(' ', '-')}.png")
        self.vm.qmp.screendump(path)  # written whole before the command returns
        with open(path[:-len(".png")] + ".vcsa", "wb") as f:
            f.write(console.raw)  # what tty1 held just before, for the failure's evidence
        width, height = png.size(path)
        cw, ch = width // console.cols, height // console.rows
        cols = max(screens.COLUMNS, console.cursor[0] + 1)
        rows = max(screens.ROWS, console.cursor[1] + 1)
        return png.read(path, cols * cw, rows * ch), path

    def type(self, text):
        self.vm.qmp.type(text)

    def press(self, *codes):
        self.vm.qmp.press(*codes)
