#!/usr/bin/env bash
# Installs what is missing, builds Sarnova and runs every benchmark; then the Monte-Carlo
# figures side by side: the pricer against QuantLib's engine in the same run, and its per-task
# rate at 8 tasks against what the machine's compute-bound reference loop keeps.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
bash "$root/scripts/build.sh" "$build"
mc_json="$(mktemp)"
trap 'rm -f "$mc_json"' EXIT
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] || continue
    if [ "$(basename "$b")" = bench_monte_carlo ]; then
        "$b" --benchmark_out="$mc_json" --benchmark_out_format=json
    else
        "$b"
    fi
done
python3 - "$mc_json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"}
def rate(name, counter):
    return next(b[counter] for n, b in runs.items() if n.startswith(name + "/"))
mc1 = rate("DupireMC_AsyncCall/1", "path_steps_per_s_per_task")
mc8 = rate("DupireMC_AsyncCall/8", "path_steps_per_s_per_task")
ql = rate("QuantLib_MCEuropean_LocalVol/8192", "path_steps_per_s")
ref1 = rate("ComputeLoop_Reference/1", "steps_per_s_per_task")
ref8 = rate("ComputeLoop_Reference/8", "steps_per_s_per_task")
mixed = [b["path_steps_per_s"] for n, b in runs.items() if n.startswith("MixedDupireMC_State/")]
print()
print("Monte Carlo, path-steps per second per task (same run)")
print(f"  DupireMC, 1 task          {mc1 / 1e6:8.2f} M   {mc1 / ql:6.1f} x QuantLib")
print(f"  DupireMC, 8 tasks         {mc8 / 1e6:8.2f} M   keeps {mc8 / mc1:6.1%} of one task")
print(f"  MixedDupireMC, per state  {min(mixed) / 1e6:8.2f} M   {min(mixed) / mc1:6.1%} of Dupire's")
print(f"  QuantLib MCEuropean       {ql / 1e6:8.2f} M")
print(f"  compute-loop reference    keeps {ref8 / ref1:6.1%} per task at 8 tasks; "
      f"the pricer {mc8 / mc1 / (ref8 / ref1):6.1%} of that")
PY
