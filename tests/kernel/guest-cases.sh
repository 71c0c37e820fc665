#!/bin/sh
# The cases the guest runs against the boards fx2test-board plays on the host (REDIR0001 on a
# socket it listens on, REDIR0002 connecting to QEMU's). Every line for the host starts with
# @@: a case's output (@@OUT/@@ERR), its end and exit status, and requests to unplug or plug a
# board (@@HOST), which the host carries out while the guest waits.
export PATH=/bin:/usr/bin
now() { cut -d' ' -f1 /proc/uptime; }
boards() { grep -l '^1209$' /sys/bus/usb/devices/*/idVendor 2>/dev/null | wc -l; }
# wait_boards N: until N boards are enumerated (60 s at most).
wait_boards() {
    tries=0
    while [ "$(boards)" -ne "$1" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 300 ]; then
            echo "@@GUEST gave up waiting for $1 boards (have $(boards))"
            return 1
        fi
        sleep 0.2
    done
    echo "@@GUEST $1 boards at $(now)"
}
# run NAME COMMAND...: runs a case and reports its output and exit status.
run() {
    name=$1
    shift
    echo "@@CASE $name begin $(now)"
    "$@" >/tmp/out 2>/tmp/err
    rc=$?
    sed "s/^/@@OUT $name /" /tmp/out
    sed "s/^/@@ERR $name /" /tmp/err
    echo "@@CASE $name end $rc $(now)"
}
host() { echo "@@HOST $*"; }

wait_boards 2 || exit 1
# Board REDIR0001 runs clean; REDIR0002 starts with a stall on its 17th image read (mid-image).
run list fx2test-cli list
run all fx2test-cli --serial REDIR0001 all
run json fx2test-cli --serial REDIR0001 --json all
run stall fx2test-cli --serial REDIR0002 --json --repeat 2 image
run choice fx2test-cli --serial redir0002 --json serial
# A user the board's node does not admit. The serial numbers still come from sysfs, so it
# lists the boards by serial, picks one by serial and is told how to get access.
run no-access-list su -s /bin/sh -c "fx2test-cli --json list" nobody
run no-access su -s /bin/sh -c "fx2test-cli --serial REDIR0001 --json transmit" nobody

# REDIR0002 again, with a serial port that never answers.
host unplug 2
wait_boards 1 || exit 1
host plug 2 --fault hang@81:1000
wait_boards 2 || exit 1
run silent-serial fx2test-cli --serial REDIR0002 --json receive

# REDIR0002 held by another process: its image reads hang (2 s each) while a second
# fx2test-cli tries to open it, once usbfs is bound to the interface (the holder's claim).
held() {
    fx2test-cli --serial REDIR0002 --repeat 3 image >/dev/null 2>&1 &
    holder=$!
    device=$(dirname "$(grep -l REDIR0002 /sys/bus/usb/devices/*/serial)")
    interface=$device/$(basename "$device"):1.0
    tries=0
    until [ "$(basename "$(readlink "$interface/driver")")" = usbfs ] || [ $tries -gt 400 ]; do
        tries=$((tries + 1))
        sleep 0.05
    done
    echo "holder: $(basename "$(readlink "$interface/driver")")" >&2
    fx2test-cli --serial REDIR0002 --json transmit
    status=$?
    kill $holder
    wait $holder
    return $status
}
host unplug 2
wait_boards 1 || exit 1
host plug 2 --fault hang@82:1000
wait_boards 2 || exit 1
run held held

# REDIR0002 again, pulled in the middle of an image read.
host unplug 2
wait_boards 1 || exit 1
host plug 2 --fault unplug@82+10
wait_boards 2 || exit 1
run unplug fx2test-cli --serial REDIR0002 --json image
wait_boards 1
run after-unplug fx2test-cli list
exit 0
