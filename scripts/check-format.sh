#!/usr/bin/env bash
# check-format.sh [--fix]: checks that the product and stand-in sources
# (services/, lib/, include/, standins/) are laid out as
# clang-format 14 lays them out with the tree's .clang-format. Each file that
# differs is named with the number of lines that would change, the start of the
# difference is shown, and the exit status is 1. With --fix the files are
# formatted in place instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

fix=0
case ${1:-} in
   "") ;;
   --fix) fix=1 ;;
   *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

"$top/scripts/install-deps.sh" format
# Another version places some breaks differently: the check would then fail
# on code this version accepts.
format=clang-format-14

# Files not yet added count too, so a new file is checked before its commit.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
   services lib include standins | grep -E '\.(c|cc|cpp|h|hpp)$' | sort -u)
((${#files[@]})) || { echo "check-format: no sources found" >&2; exit 2; }

if ((fix)); then
   "$format" -i --style=file "${files[@]}"
   echo "check-format: formatted ${#files[@]} files"
   exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
differing=0
for f in "${files[@]}"; do
   "$format" --style=file "$f" >"$work/formatted"
   if ! diff -u --label "$f" --label "$f (formatted)" "$f" "$work/formatted" >"$work/one.diff"; then
      # Past the two header lines, every line with a sign is one that changes.
      changed=$(tail -n +3 "$work/one.diff" | grep -c '^[-+]' || true)
      ((changed == 1)) && lines="line differs" || lines="lines differ"
      echo "check-format: $f: $changed $lines"
      cat "$work/one.diff" >>"$work/all.diff"
      differing=$((differing + 1))
   fi
done

if ((differing == 0)); then
   echo "check-format: ${#files[@]} files formatted as .clang-format says"
   exit 0
fi
shown=80
head -n "$shown" "$work/all.diff"
total=$(wc -l <"$work/all.diff")
((total <= shown)) || echo "... ($((total - shown)) more lines of difference)"
echo "check-format: $differing of ${#files[@]} files differ; scripts/check-format.sh --fix formats them"
exit 1
