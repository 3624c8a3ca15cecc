#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Runs the serial layer's tests for what only a real UART driver does inside a
# small QEMU guest: Debian's kernel with its 8250 driver, busybox and the test
# program with the libraries it needs, under emulation (TCG), with no network
# device. The guest's first UART is its console, which brings the results and
# the exit status back; the tests use the guest's second UART, whose far end is
# a telnet chardev on 127.0.0.1 played by a peer in this script. No UART of
# this machine is opened.
# Usage: scripts/guest-test.sh [build-dir]   (default: $BUILD_DIR or build)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
build_dir=${1:-${BUILD_DIR:-build}}
started=$SECONDS

[ -f "$build_dir/CMakeCache.txt" ] ||
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLI_BUILD_TESTS=ON
cmake --build "$build_dir" -j"$(nproc)" --target tst_uart_guest
program=$build_dir/tests/tst_uart_guest

# Debian's cloud kernel and busybox, taken out of their packages into a cache
# without installing them (scripts/guest-fetch.sh): nothing is added to /boot
# or to the boot menu. TARVOLI_GUEST_KERNEL names another kernel image.
kernel=${TARVOLI_GUEST_KERNEL:-}
[ -n "$kernel" ] || kernel=$(scripts/guest-fetch.sh linux-image-cloud-amd64 'boot/vmlinuz-*')
busybox=$(scripts/guest-fetch.sh busybox-static bin/busybox)
[ -r "$kernel" ] || {
    echo "guest-test: cannot read the kernel image $kernel" >&2
    exit 1
}

work=$build_dir/guest
rm -rf "$work"
root=$work/root
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp"
cp "$busybox" "$root/bin/busybox"
chmod 755 "$root/bin/busybox"
cp "$program" "$root/tst_uart_guest"
# The libraries go where the dynamic loader looks for them by default.
ldd "$program" | awk '/=> \// { print $3 } /^[[:space:]]*\// { print $1 }' | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
# The test program opens a UART only where it finds this mark.
touch "$root/tarvoli-guest"
cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
export PATH=/bin HOME=/tmp TMPDIR=/tmp TARVOLI_GUEST_UART=/dev/ttyS1
# A close that hangs (a modem-line wait not ended) fails within two minutes.
export QTEST_FUNCTION_TIMEOUT=120000
echo "tarvoli-guest: $(uname -r), $(grep -c . /proc/tty/driver/serial) lines of UARTs"
grep -E '^[01]:' /proc/tty/driver/serial
/tst_uart_guest
echo "tarvoli-guest-status: $?"
reboot -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"

# The telnet chardev listens on loopback only. A port some other program
# holds makes QEMU fail to bind, and the peer checks that what answers
# speaks QEMU's telnet before it plays the far end.
console=$work/console.log
qemu_pid=
peer_pid=
finish() {
    [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
}
trap finish EXIT

connected=false
for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    : >"$console"
    timeout "${GUEST_TIMEOUT:-900}" qemu-system-x86_64 -nodefaults -no-user-config -machine pc -accel tcg \
        -m 512 -smp 1 -display none -no-reboot -nic none \
        -kernel "$kernel" -initrd "$work/initramfs.cpio" \
        -append "console=ttyS0,115200 quiet loglevel=3 panic=-1 rdinit=/init" \
        -serial "file:$console" \
        -serial "tcp:127.0.0.1:$port,server=on,telnet=on,wait=off" &
    qemu_pid=$!
    for _ in $(seq 100); do
        kill -0 "$qemu_pid" 2>/dev/null || break
        if exec 3<>"/dev/tcp/127.0.0.1/$port"; then
            hello=
            IFS= read -r -N 3 -t 5 -u 3 hello || true
            if [ "$hello" = $'\xff\xfb\x01' ]; then
                connected=true
            else
                exec 3<&-
            fi
            break
        fi 2>/dev/null
        sleep 0.1
    done
    $connected && break
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=
done
$connected || {
    echo "guest-test: could not reach the guest's second UART" >&2
    exit 1
}

# The far end of the guest's second UART: answers the test's requests.
peer() {
    local line
    while IFS= read -r -u 3 line; do
        case $line in
        *tarvoli-peer:fill*) printf '%4096s' '' | tr ' ' f >&3 ;;
        # Telnet IAC BREAK, which QEMU turns into a break on the UART, then bytes.
        *tarvoli-peer:break*) printf '\377\363after' >&3 ;;
        # Bytes with a break in their midst.
        *tarvoli-peer:amid*) printf 'before\377\363after\n' >&3 ;;
        # XOFF at once, XON a second later; meanwhile lines are answered.
        *tarvoli-peer:xoff*)
            printf '\023paused\n' >&3
            { sleep 1; printf 'xon-now\n\021' >&3; } &
            ;;
        *tarvoli-peer:echo*) printf 'echo\n' >&3 ;;
        esac
    done
}
peer &
peer_pid=$!
exec 3<&-

qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=
tr -d '\r' <"$console"
elapsed=$((SECONDS - started))

status=$(tr -d '\r' <"$console" | sed -n 's/^tarvoli-guest-status: //p' | tail -n1)
totals=$(tr -d '\r' <"$console" | grep '^Totals: ' | tail -n1 || true)
passed=$(sed -n 's/^Totals: \([0-9]*\) passed.*/\1/p' <<<"$totals")
failed=$(sed -n 's/^Totals: [0-9]* passed, \([0-9]*\) failed.*/\1/p' <<<"$totals")
skipped=$(sed -n 's/.* failed, \([0-9]*\) skipped.*/\1/p' <<<"$totals")
echo "guest-test: ${elapsed}s, QEMU exit status $qemu_status, test exit status ${status:-none}"
echo "guest: ${passed:-0} passed, ${failed:-1} failed"
[ "$status" = 0 ] && [ "${passed:-0}" -gt 0 ] && [ "$failed" = 0 ] && [ "$skipped" = 0 ]
