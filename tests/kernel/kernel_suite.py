#!/usr/bin/env python3
"""The real-kernel suite: boots a Debian kernel in QEMU with fx2test-board playing two boards
over usb-redir, lets the guest run fx2test-cli against them (guest-cases.sh), and checks each
case's outcome on the host.

  kernel_suite.py run --cache DIR --board FX2TEST_BOARD --results DIR [--timeout S]
  kernel_suite.py check CASE --results DIR
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

BOARD_SERIALS = {1: "REDIR0001", 2: "REDIR0002"}
LISTENING_SLOT = 1
# The fault board 2 starts with: its 17th image read (the middle of the first image) stalls.
FIRST_BOARD2_ARGS = ["--fault", "stall@82+16"]


class Boards:
    """The fx2test-board processes, one slot a board, each start recorded with its end."""

    def __init__(self, program, results):
        self.program = program
        self.results = results
        self.running = {}
        self.history = []

    def socket(self, slot):
        return os.path.join(self.results, f"board{slot}.sock")

    def plug(self, slot, extra):
        record = {"slot": slot, "args": extra, "started": time.monotonic(), "ended_by": None, "exit": None,
                  "log": os.path.join(self.results, f"board{slot}-{len(self.history)}.log")}
        log = open(record["log"], "w")
        # Board 1 listens and QEMU connects to it; QEMU listens for board 2, which connects, so
        # that ending and restarting it unplugs and replugs it within one boot.
        where = ["--socket" if slot == LISTENING_SLOT else "--connect", self.socket(slot)]
        command = [self.program] + where + ["--serial", BOARD_SERIALS[slot]] + extra
        env = dict(os.environ, FX2TEST_DEBUG="1")
        record["process"] = subprocess.Popen(command, stdout=log, stderr=log, env=env)
        self.running[slot] = record
        self.history.append(record)

    def poll(self):
        for slot, record in list(self.running.items()):
            code = record["process"].poll()
            if code is not None:
                record["exit"], record["ended_by"] = code, "itself"
                del self.running[slot]

    def unplug(self, slot):
        self.poll()
        record = self.running.pop(slot, None)
        if record is None:
            return
        record["process"].send_signal(signal.SIGTERM)
        try:
            record["exit"] = record["process"].wait(timeout=30)
        except subprocess.TimeoutExpired:
            record["process"].kill()
            record["exit"] = record["process"].wait()
        record["ended_by"] = "signal"

    def stop_all(self):
        for slot in list(self.running):
            self.unplug(slot)

    def summary(self):
        return [{k: v for k, v in r.items() if k != "process"} for r in self.history]


def run(args):
    os.makedirs(args.results, exist_ok=True)
    for name in os.listdir(args.results):
        os.unlink(os.path.join(args.results, name))
    start = time.monotonic()
    prepare = subprocess.run([os.path.join(os.path.dirname(__file__), "prepare-guest.sh"), args.cache, args.cli],
                             capture_output=True, text=True)
    print(prepare.stdout + prepare.stderr, end="")
    if prepare.returncode != 0:
        return 1
    prepared = time.monotonic()

    boards = Boards(args.board, args.results)
    qemu = ["qemu-system-x86_64", "-accel", "tcg", "-m", "512", "-smp", "1", "-display", "none",
            "-serial", "stdio", "-monitor", "none", "-no-reboot", "-nic", "none",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
            "-kernel", os.path.join(args.cache, "vmlinuz"), "-initrd", os.path.join(args.cache, "initrd.cpio"),
            "-append", "console=ttyS0 quiet panic=-1", "-device", "qemu-xhci,id=hc"]
    for slot in BOARD_SERIALS:
        server = "" if slot == LISTENING_SLOT else ",server=on,wait=off"
        qemu += ["-chardev", f"socket,id=board{slot},path={boards.socket(slot)}{server}",
                 "-device", f"usb-redir,chardev=board{slot},bus=hc.0"]
    deadline = time.monotonic() + args.timeout
    boards.plug(LISTENING_SLOT, [])
    while not os.path.exists(boards.socket(LISTENING_SLOT)) and time.monotonic() < deadline:
        time.sleep(0.05)
    guest = subprocess.Popen(qemu, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    timer = threading.Timer(args.timeout, guest.kill)
    timer.start()
    while not os.path.exists(boards.socket(2)):
        if guest.poll() is not None or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    boards.plug(2, FIRST_BOARD2_ARGS)

    cases, events, done = {}, {}, None
    with open(os.path.join(args.results, "console.log"), "w") as console:
        for raw in guest.stdout:
            line = raw.decode(errors="replace").rstrip("\r\n")
            console.write(line + "\n")
            console.flush()
            boards.poll()
            now = time.monotonic() - start
            match = re.match(r"@@(\w+) (\S+) ?(.*)", line)
            if not match:
                continue
            kind, name, rest = match.groups()
            if kind == "GUEST" and name == "up":
                events["guest_up"] = now
            elif kind == "GUEST" and name == "done":
                done = int(rest.split()[0])
            elif kind == "GUEST" and rest.startswith("boards at"):
                events.setdefault("boards_enumerated", now)
            elif kind == "CASE":
                case = cases.setdefault(name, {"out": [], "err": []})
                fields = rest.split()
                if fields[0] == "begin":
                    case["begin"] = now
                else:
                    case["rc"], case["end"] = int(fields[1]), now
                    case["seconds"] = round(now - case["begin"], 2)
            elif kind in ("OUT", "ERR"):
                cases.setdefault(name, {"out": [], "err": []})[kind.lower()].append(rest)
            elif kind == "HOST":
                words = rest.split()
                slot = int(words[0])
                if name == "unplug":
                    boards.unplug(slot)
                elif name == "plug":
                    boards.plug(slot, words[1:])
    qemu_exit = guest.wait()
    timer.cancel()
    boards.stop_all()
    results = {
        "guest_status": done,
        "qemu_exit": qemu_exit,
        "timed_out": time.monotonic() > deadline,
        "prepare_seconds": round(prepared - start, 2),
        "boot_seconds": round(events.get("guest_up", 0) - (prepared - start), 2),
        "enumerated_seconds": round(events.get("boards_enumerated", 0) - (prepared - start), 2),
        "total_seconds": round(time.monotonic() - start, 2),
        "load": os.getloadavg(),
        "cases": cases,
        "boards": boards.summary(),
    }
    with open(os.path.join(args.results, "results.json"), "w") as out:
        json.dump(results, out, indent=1)
    print(json.dumps({k: v for k, v in results.items() if k not in ("cases", "boards")}))
    for name, case in cases.items():
        print(f"case {name}: exit {case.get('rc')} in {case.get('seconds')} s")
    # isa-debug-exit: QEMU exits (status << 1) | 1.
    return 0 if done == 0 and qemu_exit == 1 else 1


# ---- checks ----------------------------------------------------------------------------------

class Check:
    def __init__(self, name):
        self.name, self.failures = name, []

    def that(self, condition, what):
        print(("ok    " if condition else "FAIL  ") + what)
        if not condition:
            self.failures.append(what)
        return condition

    def equal(self, actual, expected, what):
        return self.that(actual == expected, f"{what}: {actual!r} (expected {expected!r})")


def json_lines(case):
    lines = []
    for text in case["out"]:
        try:
            lines.append(json.loads(text))
        except ValueError:
            pass
    return lines


def check_list(c, case, results):
    c.equal(case["rc"], 0, "exit status")
    text = "\n".join(case["out"])
    for serial in BOARD_SERIALS.values():
        c.that(serial in text, f"{serial} listed")
    c.that(re.search("1209", text) is not None, "the vendor id listed")


def check_all(c, case, results):
    c.equal(case["rc"], 0, "exit status")
    for test in ("transmit", "receive", "image", "serial"):
        c.that(any(re.match(rf"{test}\s+PASS", line) for line in case["out"]), f"{test} passes")
    c.that(not any("FAIL" in line for line in case["out"]), "nothing fails")


def check_json(c, case, results):
    c.equal(case["rc"], 0, "exit status")
    lines = json_lines(case)
    if not c.equal(len(lines), 5, "JSON lines"):
        return
    names = ["transmit", "receive", "image", "serial"]
    for i, name in enumerate(names):
        line = lines[i]
        c.equal(line.get("type"), "test", f"{name}: type")
        c.equal(line.get("test"), name, f"{name}: test")
        c.equal(line.get("run"), 1, f"{name}: run")
        c.equal(line["board"].get("serial"), "REDIR0001", f"{name}: board serial")
        c.that(line["board"].get("index") in (0, 1), f"{name}: board index {line['board'].get('index')}")
        c.that("#REDIR0001#" in line["board"].get("path", ""), f"{name}: path {line['board'].get('path')}")
        c.equal(line.get("ok"), True, f"{name}: ok")
        c.equal(line.get("result_code"), 0, f"{name}: result_code")
        c.that("error" not in line, f"{name}: no error")
    c.equal(lines[0].get("status"), "Successful transmite!", "transmit: status")
    c.equal(lines[0].get("bytes"), 256, "transmit: bytes")
    c.equal(lines[1].get("status"), "Successful receive!", "receive: status")
    c.equal(lines[1].get("bytes"), 256, "receive: bytes")
    image = lines[2]
    c.equal(image.get("bytes"), 33554432, "image: bytes")
    seconds = image.get("seconds", 0)
    c.that(seconds > 0, f"image: seconds {seconds}")
    if seconds > 0:
        c.that(abs(image.get("mb_per_s", 0) - 33554432 / seconds / 1e6) < 1e-6, "image: mb_per_s from bytes and seconds")
        c.that(abs(image.get("mib_per_s", 0) - 32 / seconds) < 1e-6, "image: mib_per_s from bytes and seconds")
    status = re.fullmatch(r"Receive 33554432 bytes in (\d+\.\d{4}) seconds", image.get("status", ""))
    if c.that(status is not None, f"image: status {image.get('status')!r}"):
        c.that(abs(float(status.group(1)) - image.get("tick_ms", -1) / 1000.0) < 1e-9, "image: status figure is tick_ms")
    slowest = image.get("slowest_chunk", {})
    c.that(0 <= slowest.get("index", -1) < 32, f"image: slowest chunk index {slowest.get('index')}")
    c.that(seconds / 32 <= slowest.get("seconds", -1) <= seconds, "image: slowest chunk between mean and total")
    c.equal(lines[3].get("status"), "REDIR0001", "serial: status")
    c.equal(lines[3].get("serial_number"), "REDIR0001", "serial: serial_number")
    summary = lines[4]
    c.equal(summary.get("type"), "summary", "summary: type")
    c.equal(summary.get("passed"), 4, "summary: passed")
    c.equal(summary.get("failed"), 0, "summary: failed")
    c.equal(summary.get("exit_code"), 0, "summary: exit_code")


def board_log(results, slot, index_among_slot):
    starts = [r for r in results["boards"] if r["slot"] == slot]
    with open(starts[index_among_slot]["log"]) as log:
        return log.read()


def check_stall(c, case, results):
    c.equal(case["rc"], 1, "exit status")
    lines = json_lines(case)
    if not c.equal(len(lines), 3, "JSON lines"):
        return
    c.equal(lines[0].get("ok"), False, "first image: fails")
    c.equal(lines[0].get("bytes"), 16 << 20, "first image: the 16 reads before the stall")
    c.that("error" in lines[0], f"first image: error {lines[0].get('error')}")
    c.equal(lines[1].get("ok"), True, "second image: passes")
    c.equal(lines[1].get("bytes"), 33554432, "second image: bytes")
    c.equal(lines[2].get("passed"), 1, "summary: passed")
    c.equal(lines[2].get("failed"), 1, "summary: failed")
    log = board_log(results, 2, 0)
    stall = re.search(r"bulk 0x82 id \d+: stall", log)
    before = log[:stall.start()] if stall else log
    c.equal(len(re.findall(r"bulk 0x82 id \d+: success", before)), 16,
            "the stall came mid-image: reads the board served before it")
    c.that(re.search(r"bulk 0x82 id \d+: stall", log) is not None, "the board stalled 0x82")
    c.that(re.search(r"control 02 01 value 0000 index 0082 id \d+: success", log) is not None,
           "the kernel cleared the halt with CLEAR_FEATURE(ENDPOINT_HALT)")


def check_choice(c, case, results):
    c.equal(case["rc"], 0, "exit status")
    lines = json_lines(case)
    if c.that(len(lines) >= 1, "a JSON line"):
        c.equal(lines[0]["board"].get("serial"), "REDIR0002", "the board chosen (asked in lower case)")
        c.equal(lines[0].get("serial_number"), "REDIR0002", "serial_number")


def check_no_access(c, case, results):
    c.that(case["rc"] != 0, f"exit status {case['rc']} is a failure")
    lines = json_lines(case)
    if c.that(len(lines) >= 1, "a JSON line"):
        error = lines[0].get("error", {})
        c.that("ACCESS" in json.dumps(error).upper(), f"access denied: {error.get('reason')}")
        hint = " ".join(error.get("hint", [])) + " ".join(case["err"])
        c.that("udev" in hint, "the udev hint is given")


def check_no_access_list(c, case, results):
    c.equal(case["rc"], 0, "exit status")
    boards = [line for line in json_lines(case) if line.get("type") == "board"]
    c.equal(len(boards), 2, "boards listed")
    c.that(all(board.get("may_open") is False for board in boards), "may_open false for each")
    # Without access to the node the serial number still comes from sysfs, which everyone may read.
    c.equal(sorted(board.get("serial") for board in boards), sorted(BOARD_SERIALS.values()), "serials read from sysfs")


def check_held(c, case, results):
    c.that(case["rc"] != 0, f"exit status {case['rc']} is a failure")
    c.that("holder: usbfs" in case["err"], "usbfs held the interface for the other process")
    lines = json_lines(case)
    if c.that(len(lines) >= 1 and "error" in lines[0], "a JSON line with an error"):
        error = lines[0]["error"]
        c.that("BUSY" in json.dumps(error).upper() or "IN USE" in json.dumps(error).upper(),
               f"busy: {error.get('reason')}: {error.get('message')}")
        c.equal(error.get("kernel_driver"), "usbfs", "the holder named")


def check_silent_serial(c, case, results):
    c.that(case["rc"] != 0, f"exit status {case['rc']} is a failure")
    lines = json_lines(case)
    if c.that(len(lines) >= 1, "a JSON line"):
        c.equal(lines[0].get("test"), "receive", "test")
        c.equal(lines[0].get("ok"), False, "ok")
        c.that("error" in lines[0], f"error {lines[0].get('error')}")
    c.that(case.get("seconds", 99) < 60, "it ends (the read times out)")


def check_unplug(c, case, results):
    c.that(case["rc"] != 0, f"exit status {case['rc']} is a failure")
    lines = json_lines(case)
    if c.that(len(lines) >= 1, "a JSON line"):
        c.equal(lines[0].get("ok"), False, "ok")
        c.equal(lines[0].get("bytes"), 10 << 20, "the 10 reads before the board was pulled")
        c.that("error" in lines[0], f"error {lines[0].get('error')}")
    last = [r for r in results["boards"] if r["slot"] == 2][-1]
    c.equal(last["args"], ["--fault", "unplug@82+10"], "the board pulled was started to be pulled")
    c.equal(last["ended_by"], "itself", "fx2test-board ended by itself")
    c.equal(last["exit"], 0, "fx2test-board's exit status")


def check_after_unplug(c, case, results):
    c.equal(case["rc"], 0, "exit status")
    text = "\n".join(case["out"])
    c.that("REDIR0001" in text, "REDIR0001 still listed")
    c.that("REDIR0002" not in text, "REDIR0002 gone")
    # Every fx2test-board a signal ended (the host's unplugs) unplugged the board and exited 0.
    for record in results["boards"]:
        if record["ended_by"] == "signal":
            c.equal(record["exit"], 0, f"board {record['slot']} {' '.join(record['args'])}: exit status after SIGTERM")


CHECKS = {
    "list": check_list, "all": check_all, "json": check_json, "stall": check_stall, "choice": check_choice,
    "no-access": check_no_access, "no-access-list": check_no_access_list, "held": check_held, "silent-serial": check_silent_serial, "unplug": check_unplug,
    "after-unplug": check_after_unplug,
}


def check(args):
    try:
        with open(os.path.join(args.results, "results.json")) as source:
            results = json.load(source)
    except OSError:
        print("no results: the guest did not run (see kernel.boot)")
        return 1
    case = results["cases"].get(args.case)
    if case is None or "rc" not in case:
        print(f"the guest did not finish case {args.case}")
        return 1
    print(f"case {args.case}: exit {case['rc']} in {case.get('seconds')} s")
    for line in case["out"]:
        print("  out: " + line)
    for line in case["err"]:
        print("  err: " + line)
    c = Check(args.case)
    CHECKS[args.case](c, case, results)
    return 1 if c.failures else 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    run_parser = sub.add_parser("run")
    run_parser.add_argument("--cache", required=True)
    run_parser.add_argument("--board", required=True)
    run_parser.add_argument("--cli", required=True)
    run_parser.add_argument("--results", required=True)
    run_parser.add_argument("--timeout", type=float, default=600)
    check_parser = sub.add_parser("check")
    check_parser.add_argument("case", choices=sorted(CHECKS))
    check_parser.add_argument("--results", required=True)
    args = parser.parse_args()
    return run(args) if args.command == "run" else check(args)


if __name__ == "__main__":
    sys.exit(main())
