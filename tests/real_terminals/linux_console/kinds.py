"""The console kinds, one row each: how QEMU shows the console and how the guest proves it."""
from dataclasses import dataclass


@dataclass(frozen=True)
class Kind:
    name: str
    display: tuple  # QEMU's display device arguments
    cmdline: tuple  # kernel parameters of its own
    modules: tuple  # kernel modules that bring the console up
    palette: str  # where console_probe reads the live colours: the VGA DAC or /dev/fb0
    driver: str  # the console driver /sys/class/vtconsole must show bound
    fb_name: str  # /sys/class/graphics/fb0/name, or "" for none


# The 9p share back to the host, in every kind.
SHARE_MODULES = ("virtio_pci", "9pnet_virtio", "9p")

KINDS = (
    Kind("vgacon", ("-vga", "std"), ("nomodeset",), (), "dac", "VGA+", ""),
    Kind("bochs", ("-vga", "std"), (), ("bochs",), "fb", "frame buffer device", "bochs-drmdrmfb"),
    Kind("virtio", ("-vga", "none", "-device", "virtio-vga"), (), ("virtio-gpu",), "fb",
         "frame buffer device", "virtio_gpudrmfb"),
)


def kind_named(name):
    for kind in KINDS:
        if kind.name == name:
            return kind
    raise KeyError(name)
