#!/usr/bin/env bash
# Web checks of 200 sites on the test web server of tests/web (half answering 200, half accepting and never
# answering, so that each of those runs into the 10-second limit), all at once, against curl over the same URLs with
# --parallel --parallel-max 64 (the same cap as ours) in the same run. Prints both and the ratio of wall times.
#
# Then an on-demand pass of the main window over 10 of those web sites, against the same pass over 10 hosts to ping
# (the namespace's loopback, which answers), as time per site.
#
# Usage: bench/run-webcheck-bench.sh BUILD_DIR [N]   (as root)
set -euo pipefail
build=$(cd "$1" && pwd)
n=${2:-200}
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/web/web-harness.sh"
trap web_down EXIT
web_up

urls=$WEB_WORK/urls.txt
config=$WEB_WORK/curl.cfg
: >"$urls"
: >"$config"
for i in $(seq "$n"); do
    if [ $((i % 2)) -eq 0 ]; then url="http://www.velmora.test:8080/ok?$i"; else url="http://127.0.0.1:8081/$i"; fi
    echo "$url" >>"$urls"
    printf 'url = "%s"\noutput = "/dev/null"\n' "$url" >>"$config"
done

measure_curl() {
    in_web "${web_env[@]}" python3 - "$config" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(["curl", "--parallel", "--parallel-max", "64", "--silent", "--no-progress-meter", "--max-time", "10", "--config", sys.argv[1]])
wall = (time.monotonic() - start) * 1000
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print("wall_ms=%d cpu_ms=%.1f" % (wall, (usage.ru_utime + usage.ru_stime) * 1000))
PY
}

echo "== $n web checks (half answering, half silent until the 10 s limit), all at once"
ours=$(in_web "${web_env[@]}" "$build/bench/bench_webcheck" "$urls")
echo "velmora: $ours"
theirs=$(measure_curl)
echo "curl --parallel --parallel-max 64: $theirs"
ours_wall=$(sed -E 's/.*wall_ms=([0-9]+).*/\1/' <<<"$ours")
ours_cpu=$(sed -E 's/.*cpu_ms=([0-9.]+).*/\1/' <<<"$ours")
theirs_wall=$(sed -E 's/.*wall_ms=([0-9]+).*/\1/' <<<"$theirs")
python3 -c "print('wall time ratio to curl: %.2f (target 1.2 at most); CPU per check: %.2f ms' % ($ours_wall / $theirs_wall, $ours_cpu / $n))"

web10=()
ping10=()
for i in $(seq 10); do
    if [ $((i % 2)) -eq 0 ]; then web10+=("http://www.velmora.test:8080/ok?$i"); else web10+=("http://127.0.0.1:8081/$i"); fi
    ping10+=("127.0.0.$i")
done
echo "== a sequential on-demand pass over 10 sites"
web_pass=$(in_web "${web_env[@]}" QT_QPA_PLATFORM=offscreen "$build/bench/bench_webpass" "${web10[@]}")
echo "web pages (half answering, half silent): $web_pass"
answering=()
for i in $(seq 10); do answering+=("http://www.velmora.test:8080/ok?$i"); done
web_ok_pass=$(in_web "${web_env[@]}" QT_QPA_PLATFORM=offscreen "$build/bench/bench_webpass" "${answering[@]}")
echo "web pages (all answering): $web_ok_pass"
ping_pass=$(in_web "${web_env[@]}" QT_QPA_PLATFORM=offscreen "$build/bench/bench_webpass" "${ping10[@]}")
echo "hosts to ping (all answering): $ping_pass"
