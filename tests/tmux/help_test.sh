#!/usr/bin/env bash
# hfcal-help on a real terminal: the GPIB library's description of FindBoard, the menu
# library's MenuTop and a name typed at its prompt, the three pages of the variable guide,
# a name with bytes that would move the cursor, the command-line errors; Esc, Enter and
# Ctrl-C each give the terminal back.
source "$(dirname "$0")/lib.sh"

HELP=$BIN_DIR/tools/hfcal-help/hfcal-help
[ -x "$HELP" ] || { echo "FAIL: $HELP not built" >&2; exit 1; }

# The GPIB library's utility: the description, then Esc at the empty prompt ends it.
start_shell
send "$HELP findboard" Enter
wait_for '^ FindBoard BdName\$, Board% - version 3\.3$'
screen | grep -q '^ End - select a sub (<ESC> to quit or <ENTER> for menu) >>> ' ||
  fail "prompt after the description missing"
# Enter goes back to the command list; a name typed there is shown; Esc ends.
send Enter
wait_for '^ These are the special GPIB commands'
send -l "askdevice$"
send Enter
wait_for '^ AskDevice\$ \(DEV%, WRT\$\) - version 3\.2$'
send Escape
check_restored 0
restart_server

# The menu library's utility; the first key typed stays part of the next name.
start_shell
send "$HELP --menu menutop" Enter
wait_for '^ MenuTop Mnu% - version 3\.1$'
send -l "MenuDim"
send Enter
wait_for '^ MenuDim - version 3\.1$'
send Escape
check_restored 0
restart_server

# An unknown name with a byte that would move the cursor, shown in place on its line.
start_shell
send "$HELP \$'Find\\x1dBored'" Enter
wait_for '^ No help available for "Find\.Bored" !$'
send Escape
check_restored 0
restart_server

# The variable guide: three pages, Enter after each.
start_shell
send "$HELP --variables" Enter
wait_for 'MENU - VERSION 3\.1x - variables'
send Enter
wait_for '^ KeyChrs\$\(X\): Characters'
send Enter
wait_for '^      must be two spaces\.$'
send Enter
check_restored 0
restart_server

# Ctrl-C in the middle of typing a name.
start_shell
send "$HELP" Enter
wait_for '^ select a sub \(<ESC> to quit\) >>> '
send -l "find"
send C-c
check_restored 130
restart_server

# The command line: help and version on standard output, a bad line refused with 2.
start_shell
send "$HELP --help | head -n 1" Enter
wait_for '^Usage: hfcal-help '
send "$HELP --version" Enter
wait_for '^hfcal-help 1\.01'
send "$HELP --bogus; echo rc=\$?" Enter
wait_for '^rc=2$'
screen | grep -q 'hfcal-help: unknown option --bogus' || fail "no reason for the bad option"
send "$HELP --variables menutop; echo rc=\$?" Enter
wait_for '^rc=2$'
echo PASS
