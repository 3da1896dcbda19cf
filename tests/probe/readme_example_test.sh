#!/usr/bin/env bash
# The README's example report of hfcal-probe is what the probe prints: the run it
# describes (hfcal-bench on --port 0, the board in ~/.config/hfcal/gpib.conf, --ask ID?)
# is made here and compared line by line with the README's block, and its JSON form with
# the README's JSON line, once what varies from run to run is taken out: the port, the
# configuration's path and the times measured. After an intended change of the report,
#   HFCAL_UPDATE_README=1 ctest --test-dir build/default -R probe.readme_example
# writes this run into README.md (review the diff).
source "$(dirname "$0")/lib.sh" "$1"
README=$(cd "$PROBE_DIR/../.." && pwd)/README.md
[ -f "$README" ] || e2e_fail "no README.md beside the tests"

start_bench
# The board in the user's configuration, as the README says (lib.sh keeps this machine's
# own configuration out: XDG_CONFIG_HOME is the work folder's).
unset HFCAL_GPIB_CONF
mkdir -p "$XDG_CONFIG_HOME/hfcal"
conf=$XDG_CONFIG_HOME/hfcal/gpib.conf
write_conf "prologix-tcp://127.0.0.1:$BENCH_PORT"
cp "$WORK/gpib.conf" "$conf"
run_probe example --ask 'ID?'
stop_bench
[ "$(cat "$WORK/example.rc")" = 0 ] || probe_fail example "the probe ended with $(cat "$WORK/example.rc")"

python3 - "$README" "$WORK/example.txt" "$WORK/example.json" "$conf" "$BENCH_PORT" \
  "${HFCAL_UPDATE_README:-}" <<'PY' || fail "the README's example report is not what the probe prints"
import difflib, json, re, sys

readme_path, text_path, json_path, conf, port, update = sys.argv[1:7]
EXAMPLE_CONF, EXAMPLE_PORT = "/home/tech/.config/hfcal/gpib.conf", "46111"
INTRO = "A run against hfcal-bench ("
CHECK = "++read_tmo_ms honoured"

def as_in_readme(text):
    """This run with the example's path and port."""
    return text.replace(conf, EXAMPLE_CONF).replace("127.0.0.1:" + port, "127.0.0.1:" + EXAMPLE_PORT)

def normal(text):
    """What varies from run to run taken out: ports and measured times."""
    text = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:PORT", text)
    return re.sub(r"(?<!asked )\b\d+(\.\d+)? ms\b", "N ms", text)

readme = open(readme_path, encoding="utf-8").read().split("\n")
try:
    start = next(i for i, line in enumerate(readme) if line.startswith(INTRO))
except StopIteration:
    sys.exit("README.md has no paragraph starting with " + repr(INTRO))
# The indented block after the paragraph, blank lines inside it included.
first = next(i for i in range(start, len(readme)) if readme[i].startswith("    "))
last = first
for i in range(first, len(readme)):
    if readme[i].startswith("    "):
        last = i
    elif readme[i].strip():
        break
block = [line[4:] for line in readme[first:last + 1]]
printed = as_in_readme(open(text_path, encoding="utf-8").read()).rstrip("\n").split("\n")

# The JSON line of the same check, in backticks in the paragraph after the block.
doc = json.load(open(json_path, encoding="utf-8"))
check = next((line for s in doc["sections"] for line in s.get("lines", []) if line.get("name") == CHECK), None)
if check is None:
    sys.exit("the probe's JSON has no check " + repr(CHECK))
rest = "\n".join(readme[last + 1:])
m = re.search(r"`(\{\"name\": \"" + re.escape(CHECK) + r"\".*?\}\})`", rest, re.S)
if not m:
    sys.exit("README.md has no JSON line of " + repr(CHECK) + " after the example")
shown = json.loads(m.group(1).replace("\n", " "))

if update:
    readme[first:last + 1] = [("    " + line) if line else "" for line in printed]
    text = "\n".join(readme)
    text = text.replace(m.group(1), json.dumps(check), 1)
    open(readme_path, "w", encoding="utf-8").write(text)
    print("README.md: the example written from this run")
    sys.exit(0)

faults = []
diff = list(difflib.unified_diff([normal(l) for l in block], [normal(l) for l in printed],
                                 "README.md", "hfcal-probe", lineterm="", n=1))
if diff:
    faults.append("the report differs:\n" + "\n".join(diff))
if set(shown) != set(check) or shown.get("verdict") != check.get("verdict") or \
        normal(shown.get("value", "")) != normal(check.get("value", "")) or \
        set(shown.get("figures", {})) != set(check.get("figures", {})):
    faults.append("the JSON line differs:\n  README.md:   " + json.dumps(shown) +
                  "\n  hfcal-probe: " + json.dumps(check))
if faults:
    print("\n".join(faults), file=sys.stderr)
    print("after an intended change: HFCAL_UPDATE_README=1 ctest -R probe.readme_example", file=sys.stderr)
    sys.exit(1)
print("README.md's example: %d lines as the probe prints them" % len(block))
PY
echo "readme_example_test: ok"
