#!/usr/bin/env bash
# An input's outcome must not depend on the inputs run before it in the
# same process (state left in statics, caches or the simulator's globals).
# Runs every input of a corpus through a fuzz target twice, in name order
# and in the reverse order, each input's outcome (a digest of the boot's
# complete hardware and service trace and of its report) noted by the
# harness (KORVANE_FUZZ_OUTCOMES), and fails naming each input whose
# outcome differs between the two orders.
#
#   tests/fuzz/independence.sh FUZZER CORPUS_DIR
#
# KORVANE_PYTHON3 names the Python interpreter (python3 on PATH by default).
set -euo pipefail
fuzzer=$1 corpus=$2
[ -x "$fuzzer" ] || { echo "independence.sh: $fuzzer: not an executable fuzz target" >&2; exit 2; }
[ -d "$corpus" ] || { echo "independence.sh: $corpus: not a corpus folder" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-independence-XXXXXX")
trap 'rm -rf "$work"' EXIT

mapfile -t inputs < <(find "$corpus" -maxdepth 1 -type f | LC_ALL=C sort)
[ ${#inputs[@]} -ge 2 ] || { echo "independence.sh: $corpus: fewer than two inputs" >&2; exit 2; }
reversed=()
for ((i = ${#inputs[@]} - 1; i >= 0; i--)); do reversed+=("${inputs[i]}"); done

run() {  # outcome-file input...
  local out=$1; shift
  if ! KORVANE_FUZZ_OUTCOMES=$out "$fuzzer" -runs=1 "$@" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "independence.sh: $fuzzer stopped on an input of $corpus" >&2
    exit 1
  fi
}
run "$work/forward" "${inputs[@]}"
run "$work/reverse" "${reversed[@]}"

# The harness notes one line per input: the FNV-1a digest of the input's
# bytes, then a digest of its outcome.
"${KORVANE_PYTHON3:-python3}" - "$work/forward" "$work/reverse" "${#inputs[@]}" "${inputs[@]}" <<'EOF'
import sys
forward, reverse, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
def fnv(data):  # FNV-1a, 64 bits, as the harness keys an input
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"
names = {}
for path in sys.argv[4:]:
    with open(path, 'rb') as f:
        names.setdefault(fnv(f.read()), path)
def outcomes(path):
    seen = {}
    with open(path) as f:
        for line in f.read().split('\n')[:-1]:
            key, digest = line.split()
            seen.setdefault(key, set()).add(digest)
    return seen
# (libFuzzer also runs an empty input first: its outcome is compared too.)
a, b = outcomes(forward), outcomes(reverse)
status = 0
for key, path in sorted(names.items(), key=lambda kv: kv[1]):
    if key not in a or key not in b:
        print(f"independence.sh: {path}: no outcome noted (the harness notes one per input)")
        status = 1
for key in sorted(set(a) | set(b)):
    if len(a.get(key, ())) != 1 or a.get(key) != b.get(key):
        print(f"independence.sh: {names.get(key, key)}: outcome depends on the inputs run before it "
              f"(name order {sorted(a.get(key, []))}, reverse order {sorted(b.get(key, []))})")
        status = 1
if status == 0:
    print(f"independence.sh: {count} inputs, each with the same outcome in both orders")
sys.exit(status)
EOF
