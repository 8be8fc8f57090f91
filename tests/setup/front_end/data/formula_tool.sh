#!/bin/sh
# A stand-in formula tool: edits a comment of the CSV work file it is given.
[ -f "$1" ] || exit 3
sed -i 's/Feeder one/Feeder two/' "$1"
