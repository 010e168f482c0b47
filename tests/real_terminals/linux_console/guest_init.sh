#!/bin/busybox sh
# The VM's first process: the console set up as a user has it, a shell on tty1, and on the
# second serial line the agent that runs the harness's commands. vkind comes from the kernel
# command line.
/bin/busybox --install -s /bin
export PATH=/bin:/opt/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /work /share
mount -t tmpfs -o mode=0755 work /work

while read -r module; do
  insmod "/modules/$module" || echo "init: insmod $module failed"
done < "/modules/$vkind.list"
mount -t 9p -o trans=virtio,version=9p2000.L share /share || echo "init: no 9p share"

# A framebuffer console comes up once its driver has bound; wait for it, with a limit.
if [ "$vkind" != vgacon ]; then
  n=0
  while [ ! -e /sys/class/graphics/fbcon/cursor_blink ] && [ $n -lt 100 ]; do
    usleep 100000
    n=$((n + 1))
  done
fi
setfont -C /dev/tty1 /fonts/default8x16.psf.gz || echo "init: setfont failed"

cd /work
TERM=linux HOME=/work PS1='# ' setsid -c sh -i </dev/tty1 >/dev/tty1 2>&1 &

stty -F /dev/ttyS1 raw -echo
exec sh /agent.sh </dev/ttyS1 >/dev/ttyS1 2>&1
