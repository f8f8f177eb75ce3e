#!/usr/bin/env bash
# Installs what is missing, builds the tracker and runs it with the given options,
# for example: scripts/run.sh token=changeme port=3000
# The tracker keeps its data in ./qvr_storage of the directory it is started from.
CALLER_DIR="$PWD"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
build_preset release qvr-tracker
cd "$CALLER_DIR"
exec "$ROOT/build/release/main/qvr-tracker" "$@"
