#!/usr/bin/env bash
# Regenerates the committed zips made by another implementation: Deflate64 and PPMd, which our
# writer cannot produce, and LZMA as a second implementation writes it. Needs Debian's 7zip
# package (7zz). The text is the one zip_test.cpp rebuilds with
# fixture_text(): 64 pseudo-random words, 6000 picks, written twice so that Deflate64 must use
# distances beyond 32 KiB.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp/long.txt" <<'PY'
import sys
x = 12345
def nxt():
    global x
    x = (x * 1103515245 + 12345) % (1 << 31)
    return x >> 16
words = []
for _ in range(64):
    n = 2 + nxt() % 7
    words.append(''.join(chr(ord('a') + nxt() % 26) for _ in range(n)))
t = ' '.join(words[nxt() % 64] for _ in range(6000))
open(sys.argv[1], 'w').write(t + '\n' + t)
PY
printf 'short entry\n' > "$tmp/short.txt"
for m in Deflate64 PPMd LZMA; do
  rm -f "method-$m.zip"
  (cd "$tmp" && 7zz a -tzip -mm=$m -mx=9 "method-$m.zip" long.txt short.txt >/dev/null)
  mv "$tmp/method-$m.zip" .
done
