#!/bin/sh
# Runs a command that opens windows: on the X display in $DISPLAY when it answers, else on a private Xvfb
# started for this one command. Listing the tests of a binary needs no display.
for a in "$@"; do
  case "$a" in --gtest_list_tests) exec "$@" ;; esac
done
if [ -n "$DISPLAY" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
# A random first display number keeps parallel runs from racing for the same one.
exec xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
