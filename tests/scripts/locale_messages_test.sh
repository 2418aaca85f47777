#!/usr/bin/env bash
# The generated texts module keeps every text whole, punctuation included: a ";" in a text once
# split it and left the page with a syntax error and no texts at all.
# Usage: locale_messages_test.sh REPO_ROOT
set -euo pipefail

repo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '{"a": "one; two", "b": {"c": "x;y;z"}}' >"$work/en-US.json"
printf '{"a": "一；二; 三", "b": {"c": ";"}}' >"$work/zh-CN.json"
cmake -DLOCALES_DIR="$work" -DOUTPUT="$work/messages.mjs" -P "$repo/cmake/locale_messages.cmake"

node --input-type=module -e "
import { MESSAGES } from '$work/messages.mjs';
const want = {'zh-CN': {a: '一；二; 三', b: {c: ';'}}, 'en-US': {a: 'one; two', b: {c: 'x;y;z'}}};
if (JSON.stringify(MESSAGES) !== JSON.stringify(want)) {
  console.error('texts changed:', JSON.stringify(MESSAGES));
  process.exit(1);
}"
