#!/bin/bash
# Checks the stand-in `uci` against the recordings of the device's own tool, kept beside the
# repository in ../shared/uci-transcripts. Every recorded block must match.
#   usage: recordings.sh UCI-BINARY REPOSITORY-ROOT
# The recording scripts write /tmp/uci-golden-sandbox and /tmp/.uci, so they run in a private
# mount namespace with a fresh tmpfs on /tmp; the recordings are read-only, so they are copied.
set -u
uci=$(realpath -m "${1:?usage: recordings.sh UCI-BINARY REPOSITORY-ROOT}")
root=$(realpath -m "${2:?usage: recordings.sh UCI-BINARY REPOSITORY-ROOT}")
src=$(realpath -m "$root/../shared/uci-transcripts")
# A linked worktree: the recordings sit beside the main checkout.
if [ ! -d "$src" ] && common=$(git -C "$root" rev-parse --path-format=absolute --git-common-dir 2>/dev/null); then
    [ -d "$common/../../shared/uci-transcripts" ] && src=$(realpath "$common/../../shared/uci-transcripts")
fi
if [ ! -f "$src/compare.sh" ] || [ ! -f "$src/blocks.py" ] || [ ! -d "$src/ref" ]; then
    echo "FAIL: no recordings of the device's uci at $src (../shared/uci-transcripts beside the repository)" >&2
    exit 1
fi
[ -x "$uci" ] || { echo "FAIL: no uci binary at $uci" >&2; exit 1; }

if [ "${UCI_RECORDINGS_PRIVATE:-}" != 1 ]; then
    exec unshare --mount --propagation private env UCI_RECORDINGS_PRIVATE=1 bash "$0" "$uci" "$root"
fi

# The tmpfs hides whatever was under /tmp (the build, the repository may be there): keep
# descriptors on the two inputs and copy through them.
exec 3<"$src" 4<"$uci"
mount -t tmpfs -o mode=1777 tmpfs /tmp || { echo "FAIL: cannot mount a private /tmp" >&2; exit 1; }
work=/tmp/uci-recordings
mkdir -p "$work/bin" "$work/results"
cp -r /proc/self/fd/3/. "$work/tx" && cp /proc/self/fd/4 "$work/bin/uci" || exit 1
exec 3<&- 4<&-
chmod -R u+w "$work" && chmod +x "$work/bin/uci"

cd "$work/tx"
UCI_RESULTS="$work/results" bash ./compare.sh "$work/bin" >/dev/null
python3 ./blocks.py ref "$work/results"
rc=$?
if [ $rc -ne 0 ]; then
    for f in ref/*.txt; do
        diff -u "$f" "$work/results/$(basename "$f")" | head -40
    done
fi
exit $rc
