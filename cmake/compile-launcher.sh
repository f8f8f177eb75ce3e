#!/bin/sh
# Runs one compile, given as the arguments. A precompiled header is built from a header named
# through `-include`, and gcc loads the `.gch` of that header when one lies beside it: the
# previous build's, which then gives the new one its stale contents (redefinitions, or old
# definitions where headers changed). So the output of a `.gch` build goes first.
out=
prev=
for a in "$@"; do
  if [ "$prev" = "-o" ]; then out="$a"; fi
  prev="$a"
done
case "$out" in
  *.gch) rm -f "$out" ;;
esac
exec "$@"
