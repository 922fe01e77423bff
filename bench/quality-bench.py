#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The measuring benchmark's two runs, made inside the client namespace by run-quality-bench.sh.
Usage: quality-bench.py WORK RESPONDER_PID MAKE_LIST [BLACKBOX_EXPORTER]"""
import asyncio
import ipaddress
import json
import os
import resource
import signal
import statistics
import subprocess
import sys
import time

work, responder, make_list = sys.argv[1], int(sys.argv[2]), sys.argv[3]
blackbox = sys.argv[4] if len(sys.argv) > 4 else None
program = os.path.join(work, "program", "velmora")
settings = os.path.join(work, "program", "settings.ini")
LIMIT = 2.6


def hosts(first, count):
    start = int(ipaddress.ip_address(first))
    return [str(ipaddress.ip_address(start + i)) for i in range(count)]


def run_measured(argv):
    """Runs ARGV as a child and returns (wall, cpu, max_rss_kib, stdout, stderr) from its own rusage."""
    started = time.monotonic()
    read_out, write_out = os.pipe()
    read_err, write_err = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.dup2(write_out, 1)
        os.dup2(write_err, 2)
        os.execvp(argv[0], argv)
    os.close(write_out)
    os.close(write_err)
    out = b""
    err = b""
    import selectors
    selector = selectors.DefaultSelector()
    selector.register(read_out, selectors.EVENT_READ, "out")
    selector.register(read_err, selectors.EVENT_READ, "err")
    open_pipes = 2
    while open_pipes:
        for key, _ in selector.select():
            chunk = os.read(key.fd, 65536)
            if not chunk:
                selector.unregister(key.fd)
                os.close(key.fd)
                open_pipes -= 1
            elif key.data == "out":
                out += chunk
            else:
                err += chunk
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - started
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, out.decode(), err.decode()


def write_list(path, addresses):
    subprocess.run([sys.executable, make_list, path] + ["%s=%s" % (a, a) for a in addresses], check=True)


def velmora(args):
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "home", ".config"))
    env.pop("DISPLAY", None)
    os.environ.update(env)
    return run_measured([program, "--check-once"] + args)


def restart_flows():
    os.kill(responder, signal.SIGUSR2)
    time.sleep(0.3)


os.makedirs(os.path.join(work, "home"), exist_ok=True)

# What a run costs before and after its pass (start, the list, the output): one host on loopback.
write_list(os.path.join(work, "one.dat"), ["127.0.0.1"])
open(settings, "w").close()
base_wall, base_cpu, _, _, _ = min((velmora(["--parallel", "--list", os.path.join(work, "one.dat")])
                                    for _ in range(3)), key=lambda r: r[0])
print("a run over one host on loopback (start, list, output): %.3f s, CPU %.3f s" % (base_wall, base_cpu))

# --- (a) 1,000 hosts x 5 samples --------------------------------------------------------------------------------
answering = hosts("10.80.0.1", 500)
silent = hosts("10.80.2.1", 500)
targets = answering + silent
list_a = os.path.join(work, "a.dat")
write_list(list_a, targets)
open(settings, "w").close()

restart_flows()
wall, cpu, rss, out, err = velmora(["--parallel", "--json", "--samples", "5", "--list", list_a])
ours = {r["address"]: r for r in map(json.loads, out.splitlines())}
restart_flows()
with open(os.path.join(work, "targets.txt"), "w") as f:
    f.write("\n".join(targets) + "\n")
f_wall, f_cpu, f_rss, _, f_err = run_measured(
    ["fping", "-C", "5", "-p", "100", "-i", "1", "-t", "2600", "-q", "-f", os.path.join(work, "targets.txt")])
theirs = {}
for line in f_err.splitlines():
    address, sep, values = line.partition(" : ")
    if sep:
        theirs[address.strip()] = [None if v == "-" else float(v) for v in values.split()]

echoes = 5 * len(targets)
budget = LIMIT + 5 * 0.1 + 0.001 * echoes
print("(a) 1,000 hosts x 5 samples at 100 ms, 500 answering (50 +- 10 ms, 20 % lost), 500 silent")
print("    pass %.2f s against %.2f s (2.6 s + 5 x 100 ms + 1 ms x %d echoes): %.2f of it; fping -C5 -p100 -i1 %.2f s"
      % (wall, budget, echoes, wall / budget, f_wall))
diffs = []
ours_lost = theirs_lost = 0
missing = 0
for address in targets:
    row, times = ours.get(address), theirs.get(address)
    if row is None or times is None:
        missing += 1
        continue
    ours_lost += round(row["loss"] * 5)
    theirs_lost += sum(1 for t in times if t is None)
    answered = [t for t in times if t is not None]
    if answered and row["rtt_median_ms"] is not None:
        diffs.append(abs(row["rtt_median_ms"] - statistics.median(answered)))
if diffs:
    within = sum(1 for d in diffs if d <= 0.2)
    print("    median against fping's, %d sites answered by both: within 0.2 ms %d (%.1f %%), mean |diff| %.3f ms, "
          "95th %.3f ms, max %.3f ms" % (len(diffs), within, 100.0 * within / len(diffs), statistics.mean(diffs),
                                         sorted(diffs)[int(0.95 * (len(diffs) - 1))], max(diffs)))
print("    loss of the answering half: ours %d of %d echoes (%.2f %%), fping's %d (%.2f %%): %.2f echoes per 100 apart"
      % (ours_lost - 5 * len(silent), 5 * len(answering), 100.0 * (ours_lost - 5 * len(silent)) / (5 * len(answering)),
         theirs_lost - 5 * len(silent), 100.0 * (theirs_lost - 5 * len(silent)) / (5 * len(answering)),
         100.0 * abs(ours_lost - theirs_lost) / echoes))
print("    CPU per echo: ours %.1f us (%.1f us without the run's start), fping's %.1f us: %.2f of fping's (%.2f); "
      "peak memory ours %d KiB, fping's %d KiB"
      % (1e6 * cpu / echoes, 1e6 * (cpu - base_cpu) / echoes, 1e6 * f_cpu / echoes,
         cpu / f_cpu if f_cpu > 0 else float("nan"), (cpu - base_cpu) / f_cpu if f_cpu > 0 else float("nan"),
         rss, f_rss))
if missing:
    print("    %d hosts missing from one of the two outputs" % missing)

# --- (b) 5,000 hosts, half silent, at 10,000 sends a second ---------------------------------------------------
answering_b = hosts("10.77.2.1", 2500)
silent_b = hosts("10.77.64.1", 2500)
list_b = os.path.join(work, "b.dat")
write_list(list_b, [a for pair in zip(answering_b, silent_b) for a in pair])
print("(b) 5,000 hosts, half silent, one echo each (the two halves interleaved in the list)")
fast = None
for rate in (10000, 1000):
    with open(settings, "w") as f:
        f.write("[Checks]\nSends per second=%d\n" % rate)
    wall, cpu, rss, out, err = velmora(["--parallel", "--list", list_b])
    up = sum(1 for line in out.splitlines() if "\tup\t" in line)
    print("    Sends per second=%d: %.2f s, %.2f of one time limit (2.6 s), %.2f without the run's start; CPU %.2f s; "
          "peak memory %d KiB; %d up" % (rate, wall, wall / LIMIT, (wall - base_wall) / LIMIT, cpu, rss, up))
    if fast is None:
        fast = (wall, rss)
os.remove(settings)


async def probe_all(port, addresses):
    """Asks the exporter on PORT for an icmp probe of every address at once; returns how many succeeded."""
    async def probe(address):
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(b"GET /probe?module=icmp&target=%s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % address.encode())
        await writer.drain()
        body = await reader.read()
        writer.close()
        return b"\nprobe_success 1" in body
    results = await asyncio.gather(*(probe(a) for a in addresses))
    return sum(1 for r in results if r)


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


if blackbox:
    # Every probe at once: one connection per address, as a scrape of 5,000 targets with no limit of its own would.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 20000)), hard))
    config = os.path.join(work, "blackbox.yml")
    with open(config, "w") as f:
        f.write("modules:\n  icmp:\n    prober: icmp\n    timeout: %.1fs\n    icmp:\n"
                "      preferred_ip_protocol: ip4\n      ip_protocol_fallback: false\n" % LIMIT)
    port = 19115
    exporter = subprocess.Popen([blackbox, "--config.file=" + config, "--web.listen-address=127.0.0.1:%d" % port,
                                 "--log.level=error"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        import socket
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
                break
            except OSError:
                time.sleep(0.05)
        asyncio.run(probe_all(port, answering_b[:10]))  # its start, out of the figures
        idle_rss = peak_rss_kib(exporter.pid)
        with open("/proc/%d/stat" % exporter.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        cpu_before = (int(fields[11]) + int(fields[12])) / ticks
        started = time.monotonic()
        ok = asyncio.run(probe_all(port, [a for pair in zip(answering_b, silent_b) for a in pair]))
        b_wall = time.monotonic() - started
        with open("/proc/%d/stat" % exporter.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        b_cpu = (int(fields[11]) + int(fields[12])) / ticks - cpu_before
        b_rss = peak_rss_kib(exporter.pid)
        print("    blackbox_exporter, icmp prober, all 5,000 at once: %.2f s, %.2f of one time limit; CPU %.2f s; "
              "peak memory %d KiB (%d KiB before); %d up" % (b_wall, b_wall / LIMIT, b_cpu, b_rss, idle_rss, ok))
        print("    Sends per second=10000 against it: time %.2f of its, peak memory %.3f of its"
              % (fast[0] / b_wall, fast[1] / b_rss if b_rss else float("nan")))
    finally:
        exporter.terminate()
        exporter.wait()
