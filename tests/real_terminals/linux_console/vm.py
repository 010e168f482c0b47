"""One QEMU virtual machine under TCG: its monitor, the agent on its second serial line, and the
9p share its files come back through."""
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time

from qmp import Qmp

BOOT_LIMIT = 120  # seconds; about 5 under TCG on an idle machine


class GuestError(Exception):
    pass


class Vm:
    def __init__(self, kind, kernel, initramfs, out_dir):
        self.kind = kind
        self.out_dir = out_dir
        self.share = os.path.join(out_dir, "share")
        shutil.rmtree(self.share, ignore_errors=True)
        os.makedirs(self.share)
        # Unix socket paths are short; the build folder's may not be.
        self.sockets = tempfile.mkdtemp(prefix="varn-console-")
        qmp_path = os.path.join(self.sockets, "qmp")
        agent_path = os.path.join(self.sockets, "agent")
        append = " ".join(("console=ttyS0", "rdinit=/init", "panic=-1", "consoleblank=0",
                           f"vkind={kind.name}") + kind.cmdline)
        args = ["qemu-system-x86_64", "-nodefaults", "-machine", "pc", "-accel", "tcg",
                "-smp", "1", "-m", "256", "-nic", "none", "-display", "none", "-no-reboot",
                *kind.display,
                "-kernel", kernel, "-initrd", initramfs, "-append", append,
                "-chardev", f"file,id=log,path={os.path.join(out_dir, 'kernel.log')}",
                "-serial", "chardev:log",
                "-chardev", f"socket,id=agent,path={agent_path},server=on,wait=off",
                "-serial", "chardev:agent",
                "-qmp", f"unix:{qmp_path},server=on,wait=off",
                "-virtfs", f"local,path={self.share},mount_tag=share,security_model=none,id=share"]
        self.qemu_log = open(os.path.join(out_dir, "qemu.log"), "w")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.qemu_log,
                                        stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        self.qmp = Qmp(qmp_path, deadline)
        self.agent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        while True:
            try:
                self.agent.connect(agent_path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline:
                    raise GuestError("no agent socket")
                time.sleep(0.05)
        self.buf = b""
        self.transcript = open(os.path.join(out_dir, "agent.log"), "w")
        self._until(b"@@ready\n", time.monotonic() + BOOT_LIMIT)

    def _until(self, marker, deadline):
        while marker not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or self.process.poll() is not None:
                raise GuestError(f"waited in vain for {marker!r} from the guest; got "
                                 f"{self.buf[-300:]!r}")
            ready, _, _ = select.select([self.agent], [], [], min(left, 1.0))
            if ready:
                chunk = self.agent.recv(65536)
                if not chunk:
                    raise GuestError("the guest's serial line closed")
                self.buf += chunk
        before, self.buf = self.buf.split(marker, 1)
        return before

    def run(self, line, limit=30):
        """Runs one shell line in the guest: (exit status, output)."""
        self.agent.sendall(line.encode() + b"\n")
        out = self._until(b"@@done ", time.monotonic() + limit)
        status = self._until(b"\n", time.monotonic() + 5)
        self.transcript.write(f"$ {line}\n{out.decode(errors='replace')}[{status.decode()}]\n")
        self.transcript.flush()
        return int(status), out.decode(errors="replace")

    def check(self, line, limit=30):
        status, out = self.run(line, limit)
        if status != 0:
            raise GuestError(f"{line!r} failed ({status}): {out.strip()}")
        return out

    def close(self):
        self.qmp.quit()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.qemu_log.close()
        self.transcript.close()
        shutil.rmtree(self.sockets, ignore_errors=True)
