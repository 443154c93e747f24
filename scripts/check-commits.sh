#!/usr/bin/env bash
# Checks the commit messages since the tree took its present shape: a subject of
# at most 72 characters ("area: what") and a body that says why. Merges are left
# alone. A clone without that history (a shallow one) has nothing to check.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
since=e4355ba
if ! git -C "$here" cat-file -e "$since^{commit}" 2>/dev/null; then
  echo "commit messages: history before $since is not in this clone; nothing to check"
  exit 0
fi
status=0
while IFS= read -r sha; do
  subject="$(git -C "$here" log -1 --format=%s "$sha")"
  body="$(git -C "$here" log -1 --format=%b "$sha" | grep -v '^[[:space:]]*$' || true)"
  if [ "${#subject}" -gt 72 ]; then
    echo "commit $sha: subject longer than 72 characters: $subject"
    status=1
  fi
  if [ -z "$body" ]; then
    echo "commit $sha: no body saying why: $subject"
    status=1
  fi
done < <(git -C "$here" rev-list --no-merges "$since..HEAD")
exit $status
