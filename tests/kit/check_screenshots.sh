#!/usr/bin/env bash
# Runs the screenshot tool into a temporary folder and checks what it reports:
# it succeeds (no picture shows a text that skipped the brand rewrite), every
# window kind has its picture, and the number it prints is the number of files.
#   check_screenshots.sh <mirvan_screenshots> <simulated core> [hooks|nohooks]
# The AI cards and the screen question need the provider stand-in, which only a
# build with the test switches talks to: without them those pictures are not made.
set -euo pipefail
tool=${1:?}
core=${2:?}
hooks=${3:-hooks}
out=$(mktemp -d "${TMPDIR:-/tmp}/mirvan-shots.XXXXXX")
trap 'rm -rf "$out"' EXIT

QT_QPA_PLATFORM=offscreen "$tool" "$out" "--core-lib=$core" >"$out/stdout" 2>"$out/stderr" || {
  echo "the screenshot tool failed:" >&2
  cat "$out/stderr" >&2
  exit 1
}
files=$(find "$out" -name '*.png' | wc -l)
printed=$(tail -n 1 "$out/stdout")
listed=$(grep -c '\.png$' "$out/stdout")
status=0
if [[ "$printed" != "$files screenshots" || "$listed" != "$files" ]]; then
  echo "printed \"$printed\" and listed $listed files, wrote $files" >&2
  status=1
fi
with_hooks=()
if [[ "$hooks" == hooks ]]; then with_hooks=(remote-ai-cards dialog-ask-screen); fi
for name in window-main window-remote-desktop window-file-transfer window-port-forward \
            window-connection-manager window-quick-support dialog-message-box menu \
            file-transfer-overwrite file-transfer-jobs port-forward-tunnels \
            window-first-run home home-narrow address-book address-book-cards \
            dialog-address-book-add dialog-address-book-edit \
            ai-chat-empty ai-chat-conversation ai-activity-log-empty ai-activity-log \
            settings-ai-panel-no-key settings-ai-panel-keyed settings-ai-phone \
            "${with_hooks[@]}"; do
  if [[ ! -s "$out/$name.png" ]]; then
    echo "missing $name.png" >&2
    status=1
  fi
done
exit "$status"
