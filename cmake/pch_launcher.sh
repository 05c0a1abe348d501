#!/usr/bin/env bash
# Runs a compile after removing its output when that is a precompiled header:
# GCC would otherwise read the old .gch while writing the new one, and the
# compiler cache would key everything built on the new header on the old
# one's bytes, so no other clone or worktree could reuse those results.
out=
prev=
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then out=$arg; fi
  prev=$arg
done
case "$out" in *.gch) rm -f -- "$out" ;; esac
exec "$@"
