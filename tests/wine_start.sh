#!/bin/sh
# Gets Wine ready before the suite: a wineserver that stays, and the first,
# slow run that fills a new prefix, so that no case waits for either.
# Usage: wine_start.sh WINE PROGRAM
set -eu
wine=$1
program=$2
mkdir -p "$WINEPREFIX"
# Fails when a server already runs for this prefix, which serves as well.
wineserver -p </dev/null >/dev/null 2>&1 || true
shown=$("$wine" "$program" </dev/null 2>/dev/null) || true
if [ "$shown" != "az 1. magassag: " ]; then
  echo "the warm-up run under $wine showed: $shown" >&2
  exit 1
fi
echo "wine is ready"
