#!/bin/sh
# Gets Wine ready before the suite: a wineserver that stays, and the first,
# slow run that fills a new prefix, so that no case waits for either.
# Usage: wine_start.sh WINE WINESERVER PROGRAM
#
# Wine's background services, started by the first run, inherit its standard
# streams and keep them open while the server lives: that run has all three
# on /dev/null, or whoever reads its output would wait for the server to end.
set -eu
wine=$1
wineserver=$2
program=$3
mkdir -p "$WINEPREFIX" "$TMPDIR"
# Fails when a server already runs for this prefix, which serves as well.
"$wineserver" -p </dev/null >/dev/null 2>&1 || true
"$wine" "$program" </dev/null >/dev/null 2>&1 || true
shown="$WINEPREFIX/warm-up.txt"
"$wine" "$program" </dev/null >"$shown" 2>/dev/null || true
if [ "$(cat "$shown")" != "az 1. magassag: " ]; then
  echo "the warm-up run under $wine showed: $(cat "$shown")" >&2
  exit 1
fi
echo "wine is ready"
