#!/bin/sh
# Stands in for the PLC editor: records its arguments, waits when told to,
# may rewrite the project file it was given, and exits with a given code.
#   EDITOR_RECORD      file to write the arguments to, each ended by NUL
#   EDITOR_WAIT_FOR    a flag file to wait for before going on
#   EDITOR_WRITE_FROM  a file whose content replaces EDITOR_PROJECT
#   EDITOR_EXIT        exit code (0 unless set)
if [ -n "$EDITOR_RECORD" ]; then
  for argument in "$@"; do printf '%s\0' "$argument"; done > "$EDITOR_RECORD.tmp"
  mv "$EDITOR_RECORD.tmp" "$EDITOR_RECORD"
fi
if [ -n "$EDITOR_WAIT_FOR" ]; then
  while [ ! -e "$EDITOR_WAIT_FOR" ]; do sleep 0.01; done
fi
if [ -n "$EDITOR_WRITE_FROM" ]; then
  cat "$EDITOR_WRITE_FROM" > "$EDITOR_PROJECT"
fi
exit "${EDITOR_EXIT:-0}"
