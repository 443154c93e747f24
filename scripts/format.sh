#!/usr/bin/env bash
# Formats the code with the tools: clang-format for the C++ of the core, its
# tests, benchmarks and tools, Prettier for the page. With --check it changes
# nothing and fails naming every file the tools would change.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:---write}"
case "$mode" in --write | --check) ;; *) echo "usage: $0 [--write|--check]" >&2; exit 2 ;; esac

mapfile -t cxx < <(git -C "$here" ls-files '*.cpp' '*.hpp')
status=0
if [ "$mode" = --check ]; then
  (cd "$here" && clang-format-14 --dry-run -Werror "${cxx[@]}") || status=1
  (cd "$here/web" && npx prettier --check --log-level warn .) || status=1
else
  (cd "$here" && clang-format-14 -i "${cxx[@]}") || status=1
  (cd "$here/web" && npx prettier --write --log-level warn .) || status=1
fi
exit $status
