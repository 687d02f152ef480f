#!/usr/bin/env bash
# Where a build's time went, from the .ninja_log of a clean build: seconds
# per target (objects and link summed), the slowest outputs, and the total.
# Wall times of each step: on a busy machine they grow with the load, so
# compare builds made under the same conditions (CI: -j2, no ccache).
# Usage: scripts/build-times.sh [BUILD_DIR] [N]   (default build, 15 rows)
set -euo pipefail
build=${1:-build}
rows=${2:-15}
python3 - "$build/.ninja_log" "$rows" <<'PY'
import collections, re, sys
log, rows = sys.argv[1], int(sys.argv[2])
last = {}
for line in open(log):
    if line.startswith('#'):
        continue
    start, end, _, out, _ = line.rstrip('\n').split('\t')
    last[out] = (int(end) - int(start)) / 1000   # the newest build of each output
def target(out):
    m = re.search(r'CMakeFiles/([^/]+)\.dir/', out)
    return m.group(1) if m else out.rsplit('/', 1)[-1]   # a link: the program or library
per = collections.Counter()
for out, s in last.items():
    per[target(out)] += s
print(f"{'seconds':>8}  target")
for t, s in per.most_common(rows):
    print(f"{s:8.1f}  {t}")
print(f"\n{'seconds':>8}  slowest steps")
for out, s in sorted(last.items(), key=lambda kv: -kv[1])[:rows]:
    print(f"{s:8.1f}  {out}")
print(f"\n{sum(last.values()):8.1f}  all steps ({len(last)}), summed")
PY
