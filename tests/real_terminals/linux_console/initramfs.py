"""The VM's initramfs: busybox, the program and its libraries, setfont and two console fonts,
setvtrgb and a theme, the probe and the kernel modules, written as a gzipped newc cpio without root. Cached under the build
folder by the hash of everything in it, so it is rebuilt only when one of them changes."""
import fcntl
import glob
import gzip
import hashlib
import io
import lzma
import os
import re
import subprocess

from kinds import KINDS, SHARE_MODULES
from fonts import FONT_PACKAGES
from runs import THEME_FILE, theme_file

FONTS = "/usr/share/consolefonts"

HERE = os.path.dirname(os.path.abspath(__file__))
FORMAT_VERSION = b"1"


class Missing(Exception):
    """Something the VM needs is not installed here."""


def find_kernel():
    """The newest /boot/vmlinuz-* that has its modules: (path, modules folder)."""
    def version_key(path):
        return [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", path)]
    for path in sorted(glob.glob("/boot/vmlinuz-*"), key=version_key, reverse=True):
        release = os.path.basename(path)[len("vmlinuz-"):]
        modules = os.path.join("/lib/modules", release)
        if os.access(path, os.R_OK) and os.path.isfile(os.path.join(modules, "modules.dep")):
            return path, modules
    raise Missing("no readable /boot/vmlinuz-* with its /lib/modules (Debian: linux-image-amd64)")


def _module_table(modules_dir):
    """name -> (relative path, [dependency paths]) from modules.dep."""
    table = {}
    with open(os.path.join(modules_dir, "modules.dep")) as f:
        for line in f:
            path, _, deps = line.partition(":")
            name = re.sub(r"\.ko(\.\w+)?$", "", os.path.basename(path)).replace("-", "_")
            table[name] = (path, deps.split())
    return table


def module_order(modules_dir, names):
    """The module files to insmod for names, each after what it needs."""
    table = _module_table(modules_dir)
    by_path = {path: deps for path, deps in table.values()}
    order = []

    def visit(path):
        if path in order:
            return
        for dep in by_path.get(path, []):
            visit(dep)
        order.append(path)

    for name in names:
        key = name.replace("-", "_")
        if key not in table:
            raise Missing(f"kernel module {name} not in {modules_dir}")
        visit(table[key][0])
    return order


def _module_bytes(modules_dir, path):
    data = open(os.path.join(modules_dir, path), "rb").read()
    if path.endswith(".xz"):
        return lzma.decompress(data)
    if not path.endswith(".ko"):
        raise Missing(f"cannot unpack kernel module {path} (busybox insmod takes plain or .xz)")
    return data


def _libraries(program):
    """The shared libraries ldd names for program, as absolute paths."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True)
    if out.returncode != 0:
        if "not a dynamic executable" in out.stdout + out.stderr:
            return []
        raise Missing(f"ldd {program}: {out.stderr.strip()}")
    libs = []
    for line in out.stdout.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            libs.append(m.group(1))
    return libs


def _which(name, *folders):
    for folder in folders:
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    raise Missing(f"{name} not found in {', '.join(folders)}")


def contents(program, probe):
    """Every file of the initramfs: {path inside: (mode, bytes)}."""
    busybox = _which("busybox", "/bin", "/usr/bin")
    if _libraries(busybox):
        raise Missing(f"{busybox} is not static (Debian: busybox-static)")
    setfont = _which("setfont", "/usr/bin", "/bin", "/usr/sbin", "/sbin")
    setvtrgb = _which("setvtrgb", "/usr/bin", "/bin", "/usr/sbin", "/sbin")
    for font, package in FONT_PACKAGES.items():
        if not os.path.isfile(os.path.join(FONTS, font)):
            raise Missing(f"{os.path.join(FONTS, font)} not found (Debian: {package})")
    kernel, modules_dir = find_kernel()

    files = {}

    def add(inside, source, mode=0o755):
        files[inside] = (mode, open(source, "rb").read())

    add("init", os.path.join(HERE, "guest_init.sh"))
    add("agent.sh", os.path.join(HERE, "guest_agent.sh"), 0o644)
    add("bin/busybox", busybox)
    add("opt/bin/varngen", program)
    add("opt/bin/console_probe", probe)
    add("opt/bin/setfont", setfont)
    add("opt/bin/setvtrgb", setvtrgb)
    files[THEME_FILE.lstrip("/")] = (0o644, theme_file())
    for font in FONT_PACKAGES:
        add("fonts/" + font, os.path.join(FONTS, font), 0o644)
    for lib in set(_libraries(program) + _libraries(setfont) + _libraries(setvtrgb)):
        add(lib.lstrip("/"), os.path.realpath(lib))
    for kind in KINDS:
        order = module_order(modules_dir, SHARE_MODULES + kind.modules)
        names = []
        for path in order:
            name = re.sub(r"\.xz$", "", os.path.basename(path))
            files["modules/" + name] = (0o644, _module_bytes(modules_dir, path))
            names.append(name)
        files[f"modules/{kind.name}.list"] = (0o644, ("\n".join(names) + "\n").encode())
    return kernel, files


def _cpio(files):
    """newc cpio of files, with the folders they need and /dev/console for init's first output."""
    out = io.BytesIO()
    ino = [1]

    def entry(name, mode, data=b"", rdev=(0, 0)):
        name_bytes = name.encode() + b"\0"
        fields = [ino[0], mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_bytes), 0]
        ino[0] += 1
        out.write(b"070701" + b"".join(b"%08X" % v for v in fields) + name_bytes)
        out.write(b"\0" * (-(110 + len(name_bytes)) % 4))
        out.write(data)
        out.write(b"\0" * (-len(data) % 4))

    folders = {"dev", "proc", "sys", "work", "share"}
    for name in files:
        parts = name.split("/")[:-1]
        folders.update("/".join(parts[:i]) for i in range(1, len(parts) + 1))
    for folder in sorted(folders):
        entry(folder, 0o040755)
    entry("dev/console", 0o020600, rdev=(5, 1))
    for name in sorted(files):
        mode, data = files[name]
        entry(name, 0o100000 | mode, data)
    entry("TRAILER!!!", 0)
    return out.getvalue()


def build(program, probe, cache_dir):
    """(kernel, initramfs path): the cached initramfs for these files, built once under a lock so
    the console kinds running in parallel share it."""
    os.makedirs(cache_dir, exist_ok=True)
    kernel, files = contents(program, probe)
    digest = hashlib.sha256(FORMAT_VERSION)
    for name in sorted(files):
        digest.update(name.encode() + b"\0" + b"%o" % files[name][0] + b"\0")
        digest.update(hashlib.sha256(files[name][1]).digest())
    path = os.path.join(cache_dir, f"initramfs-{digest.hexdigest()[:16]}.cpio.gz")
    with open(os.path.join(cache_dir, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(path):
            for old in glob.glob(os.path.join(cache_dir, "initramfs-*.cpio.gz")):
                os.unlink(old)
            tmp = path + ".tmp"
            with open(tmp, "wb") as f:
                f.write(gzip.compress(_cpio(files), compresslevel=1))
            os.replace(tmp, path)
    return kernel, path
