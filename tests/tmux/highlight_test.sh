#!/usr/bin/env bash
# The cursor line of a menu and the highlighted segment of the top line must look
# different from the lines around them on every kind of terminal: in colour with /bw, and
# where colours are missing (NO_COLOR, terminfo entries without colours). The attributes
# in force at a word are read from capture-pane's escape sequences.
source "$(dirname "$0")/lib.sh"

WORK=$(mktemp -d)
trap 'cleanup; rm -rf "$WORK"' EXIT
CONF=$WORK/gpib.conf
write_bench_conf "$CONF" <<'CONF'
[SIM]
[SIM.4]
type = mainframe
left = 73K19
CONF

# attrs WORD...: for each word, the SGR attributes in force at its first character on the
# screen (its first occurrence), one line each.
attrs() {
  T capture-pane -p -e -t t >"$WORK/screen"
  python3 - "$WORK/screen" "$@" <<'PY'
import re, sys
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().split("\n")
seq = re.compile(r"\x1b\[([0-9;]*)m")
def state_at(line, col):
    st = {}
    for m in seq.finditer(line[:col]):
        params = [int(p) if p else 0 for p in m.group(1).split(";")] or [0]
        i = 0
        while i < len(params):
            p = params[i]
            if p == 0: st = {}
            elif p in (1, 2, 3, 4, 5, 7, 8, 9): st["a%d" % p] = 1
            elif p == 22: st.pop("a1", None); st.pop("a2", None)
            elif 23 <= p <= 29: st.pop("a%d" % (p - 20), None)
            elif p in (38, 48):
                key = "fg" if p == 38 else "bg"
                if params[i + 1:i + 2] == [5]: st[key] = "c%d" % params[i + 2]; i += 2
                elif params[i + 1:i + 2] == [2]: st[key] = "rgb" + str(params[i + 2:i + 5]); i += 4
            elif p == 39: st.pop("fg", None)
            elif p == 49: st.pop("bg", None)
            elif 30 <= p <= 37 or 90 <= p <= 97: st["fg"] = p
            elif 40 <= p <= 47 or 100 <= p <= 107: st["bg"] = p
            i += 1
    return " ".join(sorted("%s=%s" % kv for kv in st.items())) or "plain"
for word in sys.argv[2:]:
    for line in lines:
        plain = seq.sub("", line)
        at = plain.find(word)
        if at < 0: continue
        # The column in the line with its escapes: skip `at` visible characters.
        visible, col = 0, 0
        while col < len(line) and (visible < at or line[col] == "\x1b"):
            m = seq.match(line, col)
            if m: col = m.end(); continue
            visible += 1; col += 1
        print(state_at(line, col))
        break
    else:
        print("MISSING " + word)
PY
}

# check KIND: the cursor on Left, then on Center, each against its neighbours; the top
# line's highlighted segment against the next one.
check() {
  local kind=$1 left center right slot channel
  { read -r left; read -r center; read -r slot; read -r channel; } < <(attrs ' Left ' ' Center ' 'Slot' 'Channel ')
  [[ $left != MISSING* && $center != MISSING* ]] || fail "$kind: menu lines not found"
  [ "$left" != "$center" ] ||
    fail "$kind: the cursor line \"Left\" looks like \"Center\" below it ($left)"
  [ "$slot" != "$channel" ] ||
    fail "$kind: the highlighted top-line segment looks like the next one ($slot)"
  send Down
  sleep 0.3
  { read -r left; read -r center; read -r right; } < <(attrs ' Left ' ' Center ' ' Right ')
  [ "$center" != "$left" ] && [ "$center" != "$right" ] ||
    fail "$kind: the cursor line \"Center\" looks like a neighbour (left: $left, center: $center, right: $right)"
  [ "$left" = "$right" ] || fail "$kind: the unselected lines differ ($left, $right)"
}

for kind in "/bw" "NO_COLOR=1" "TERM=vt100" "TERM=xterm-mono" "NO_COLOR=1 /bw"; do
  restart_server
  start_shell
  env=() switch=""
  for word in $kind; do
    case $word in
      /*) switch=$word ;;
      *) env+=("$word") ;;
    esac
  done
  send "env ${env[*]} HFCAL_GPIB_CONF=$CONF $HFCAL $switch; echo EXIT=\$?" Enter
  wait_for '73K19 HF Calibration'
  send Space
  wait_for 'Center'
  sleep 0.3
  check "$kind"
  send Down Down Enter
  wait_for 'Back to DOS'
  send Enter
  wait_for 'EXIT=0'
done
echo "ok"
