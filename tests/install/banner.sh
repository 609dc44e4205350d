#!/usr/bin/env bash
# The usage banner carries the project's version.
# Usage: banner.sh BINARY VERSION
set -eu
. "$(dirname "$0")/lib.sh"
check_banner "$1" "$2"
