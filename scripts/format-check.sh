#!/usr/bin/env bash
# Fails when a C++ source differs from the project's .clang-format. Lists every file that differs
# and how to format it. Run from anywhere; looks at tracked files when the tree is a git checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o -path './build-*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
# One clang-format run over every file; each difference is reported as "file:line:col: error: ...".
report=$(clang-format --dry-run -Werror "${files[@]}" 2>&1 >/dev/null) && rc=0 || rc=$?
mapfile -t differ < <(grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u)
if [ "$rc" -ne 0 ] && [ ${#differ[@]} -eq 0 ]; then
  echo "format: clang-format failed: $report" >&2
  exit 1
fi
if [ ${#differ[@]} -gt 0 ]; then
  echo "format: ${#differ[@]} files differ from .clang-format:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  echo "format: run 'clang-format -i <file>' (or 'git clang-format' before committing)" >&2
  exit 1
fi
