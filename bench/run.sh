#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Builds the benchmark and runs every payload of both modes; prints one line each.
# Usage: bench/run.sh [--xvfb] [sizes in MiB, default 16 64] (BINARY_BYTES, default 1000000)
# With --xvfb the window runs on a real X server (Xvfb, 1280x1024x24) instead of
# Qt's offscreen platform, which hides what drawing and flushing cost.
# Each Line-Feed payload runs RUNS times (default 5), alternating with cat on a
# pseudo-terminal of its own, the limit; then the medians, the shown rate as a
# share of cat's, and the load averages the runs saw, all printed at the end
# with the Copy of the largest size (the waits at the Copy and during another
# program's paste, and the memory after the Copy). TARVOLI_BENCH_PERF=0 leaves
# perf out (no system-call counts).
# BASELINE=COMMIT bench/run.sh ... alternates that commit's window with this
# one's (and cat) in each round, for figures before and after in one sitting.
# bench/run.sh --summarize FILE prints the medians of the RESULT lines in FILE
# (from runs made by hand, such as two builds alternating) and builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

# Medians of the RESULT lines, window beside cat, per payload and size.
summarize() {
    awk '
    /^RESULT/ {
        split("", f)
        for (i = 2; i <= NF; i++) {
            eq = index($i, "=")
            f[substr($i, 1, eq - 1)] = substr($i, eq + 1)
        }
        if (f["kind"] == "copy") {
            copies[++ncopies] = sprintf("%scopy of %s MiB (%s, %s): Ctrl+A Ctrl+C %s ms, worst wait around it %s ms " \
                                        "(target <= 50), rss %+.1f MiB after Copy (target within 5); " \
                                        "paste after Clear (%s) worst wait %s ms (target <= 50), took %s ms, " \
                                        "every byte there: %s; load %s",
                                        (f["build"] != "" ? f["build"] " " : ""), f["mib"], f["payload"],
                                        f["platform"], f["copy_ms"], f["copy_worst_ms"],
                                        f["rss_delta_mib"], f["paste"], f["paste_worst_ms"], f["paste_ms"],
                                        f["complete"], f["load"])
            next
        }
        # The medians are of the pseudo-terminal runs; the network ones print their own lines.
        if ((f["kind"] != "window" && f["kind"] != "cat" && f["kind"] != "baseline") ||
            (f["via"] != "" && f["via"] != "pty"))
            next
        split(f["load"], l, "/")
        if (l[1] + 0 > highest[f["payload"] " " f["mib"]] + 0)
            highest[f["payload"] " " f["mib"]] = l[1]
        key = f["payload"] " " f["mib"]
        if (!(key in seen)) {
            seen[key] = 1
            order[++keys] = key
        }
        k = f["kind"]
        m = ++count[k, key]
        for (name in f)
            value[k, key, name, m] = f[name]
        if (f["complete"] != "yes")
            incomplete[k, key]++
        if (f["worst_ms"] + 0 > worst[k, key] + 0)
            worst[k, key] = f["worst_ms"]
        loads[key] = loads[key] " " f["load"]
    }
    function median(k, key, name,    m, i, j, t, a) {
        m = count[k, key]
        if (!m || value[k, key, name, 1] == "")
            return -1
        for (i = 1; i <= m; i++)
            a[i] = value[k, key, name, i] + 0
        for (i = 2; i <= m; i++) {
            t = a[i]
            for (j = i - 1; j > 0 && a[j] > t; j--)
                a[j + 1] = a[j]
            a[j + 1] = t
        }
        return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
    }
    function perMiB(k, key) {
        return sprintf("syscalls %5.0f (read %4.0f poll %4.0f write %4.0f futex %4.0f) faults %6.1f cpu %.4f s",
                       median(k, key, "syscalls"), median(k, key, "reads"), median(k, key, "polls"),
                       median(k, key, "writes"), median(k, key, "futexes"), median(k, key, "faults"),
                       median(k, key, "cpu"))
    }
    END {
        for (n = 1; n <= keys; n++) {
            key = order[n]
            split(key, parts, " ")
            w = median("window", key, "rate")
            c = median("cat", key, "rate")
            printf "%-7s %3s MiB: window %6.1f MiB/s, cat %6.1f MiB/s = %.2f of cat (medians of %d and %d runs)%s\n",
                   parts[1], parts[2], w, c, (c > 0 ? w / c : 0), count["window", key], count["cat", key],
                   (incomplete["window", key] + incomplete["cat", key] ? "  BYTES MISSING" : "")
            printf "    window per MiB: %s; worst delay %s ms\n", perMiB("window", key), worst["window", key]
            if (count["baseline", key]) {
                b = median("baseline", key, "rate")
                printf "    baseline window %6.1f MiB/s = %.2f of cat (median of %d runs)%s\n", b,
                       (c > 0 ? b / c : 0), count["baseline", key],
                       (incomplete["baseline", key] ? "  BYTES MISSING" : "")
                printf "    baseline per MiB: %s; worst delay %s ms\n", perMiB("baseline", key),
                       worst["baseline", key]
            }
            printf "    cat    per MiB: %s\n", perMiB("cat", key)
            printf "    load averages (1/5/15 min) at each run:%s\n", loads[key]
            printf "    highest 1-min load %s%s\n", highest[key],
                   (highest[key] + 0 < 2 ? "" : ": 2 or more, so not the figure that counts against the targets")
        }
        for (n = 1; n <= ncopies; n++)
            print copies[n]
    }' "$results"
}

if [ "${1:-}" = --summarize ]; then
    results=$2
    summarize
    exit 0
fi

xvfb=0
if [ "${1:-}" = --xvfb ]; then
    xvfb=1
    shift
fi
# xclip pastes the copy on X; perf counts the system calls.
scripts/install-deps.sh xclip linux-perf
BUILD_DIR=${BUILD_DIR:-build-bench} scripts/build.sh -DTARVOLI_BUILD_TESTS=OFF -DTARVOLI_BUILD_BENCH=ON \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
bench=${BUILD_DIR:-build-bench}/bench/tarvoli_bench

if [ "$xvfb" = 1 ]; then
    display=:$((90 + RANDOM % 100))
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X${display#:}" ] && break
        sleep 0.1
    done
    export DISPLAY=$display QT_QPA_PLATFORM=xcb
else
    export QT_QPA_PLATFORM=offscreen
fi

results=$(mktemp)
trap 'rm -f "$results"; [ -z "${baseline_src:-}" ] || rm -rf "$baseline_src"
      [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
# BASELINE=COMMIT: that commit's benchmark too, built apart from this tree,
# its window runs alternating with this one's and cat's; its Copy follows.
baseline=
if [ -n "${BASELINE:-}" ]; then
    baseline_src=$(mktemp -d)
    git archive "$BASELINE" | tar -x -C "$baseline_src"
    (cd "$baseline_src" && BUILD_DIR=build-bench scripts/build.sh -DTARVOLI_BUILD_TESTS=OFF \
        -DTARVOLI_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null)
    baseline=$baseline_src/build-bench/bench/tarvoli_bench
fi

# Runs the benchmark, shows its lines and keeps its RESULT lines.
run() {
    "$bench" "$@" | tee -a "$results" | grep -v '^RESULT' || true
}
# A run that ends with a Copy keeps only its Copy's figures: its stream is
# not one of the alternating runs.
run_copy() {
    "$bench" "$@" --copy | grep -v '^RESULT kind=window ' | tee -a "$results" | grep -v '^RESULT' || true
}
run_baseline() {
    [ -n "$baseline" ] || return 0
    echo "baseline $BASELINE:"
    "$baseline" "$@" | sed 's/^RESULT kind=window /RESULT kind=baseline /; s/^RESULT kind=copy /RESULT kind=copy build=baseline /' |
        { if [[ " $* " == *" --copy "* ]]; then grep -v '^RESULT kind=baseline '; else cat; fi; } | tee -a "$results" |
        grep -v '^RESULT' || true
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
sizes=${*:-16 64}
for size in $sizes; do
    for payload in lines noline random; do
        for _ in $(seq "${RUNS:-5}"); do
            run --mode linefeed --payload "$payload" --mib "$size"
            run_baseline --mode linefeed --payload "$payload" --mib "$size"
            run --cat --payload "$payload" --mib "$size"
        done
    done
done
echo "== copy of the whole history"
largest=${sizes##* }
for payload in lines random; do
    run_copy --mode linefeed --payload "$payload" --mib "$largest"
    run_baseline --mode linefeed --payload "$payload" --mib "$largest" --copy
done
"$bench" --mode binary --bytes "${BINARY_BYTES:-1000000}"
# The same stream over the network: a raw TCP sender on loopback beside the
# pseudo-terminal figure above, and ser2net in front of a pseudo-terminal.
for via in tcp ser2net; do
    run --via "$via" --mode linefeed --payload lines --mib "${sizes%% *}"
done
# The data pane's hex view, times and search over a long history, and the
# stream coming in with the hex view shown beside the text view.
for size in $sizes; do
    for payload in lines random; do
        "${BUILD_DIR:-build-bench}/bench/data_pane_bench" --payload "$payload" --mib "$size"
    done
    for view in text hex; do
        "$bench" --view "$view" --mode linefeed --payload lines --mib "$size"
    done
done
# How soon the window notices a device that comes or goes.
"${BUILD_DIR:-build-bench}/bench/hotplug_bench"
# The window against hostile network servers.
"${BUILD_DIR:-build-bench}/bench/hostile_bench"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== medians of the alternating runs, and the copies"
summarize
echo "took $((SECONDS / 60)) min $((SECONDS % 60)) s"
