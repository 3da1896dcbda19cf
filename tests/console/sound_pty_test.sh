#!/usr/bin/env bash
# The tones on a real terminal (sound_pty.py): the bell once per sequence, the fallback
# of a way that cannot be used, the card's WAV and the speaker's events, Ctrl-C in the
# middle of the alert.
set -euo pipefail
BUILD=${1:?build directory}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
python3 "$(dirname "$0")/sound_pty.py" "$BUILD" "$WORK"
