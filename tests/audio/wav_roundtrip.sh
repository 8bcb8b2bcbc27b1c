#!/usr/bin/env bash
# WAV files made by espeak-ng and sox go through `jqarc a --audio` and `--audio-fixed` into
# audio blocks and come back byte for byte from `jqarc x`.
#
# usage: wav_roundtrip.sh JQARC
set -euo pipefail
jqarc=$1
for tool in sox espeak-ng; do
  if ! command -v "$tool" > /dev/null; then
    echo "$tool is not installed (scripts/setup)"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
cd "$work/in"
espeak-ng -w speech.wav "Audio blocks keep wave files. Every sample is predicted from the ones before it."
sox -n -r 44100 -c 2 -b 16 chord.wav synth 2 pluck C3 pluck E3 pluck G3 fade 0 2 0.5
sox -n -r 11025 -c 1 -b 8 -e unsigned noise8.wav synth 0.7 pinknoise vol 0.4
sox -n -r 48000 -c 2 -b 24 tone24.wav synth 0.5 sine 440:880
sox -n -r 8000 -c 1 -b 16 silence.wav trim 0 0.3
printf 'not audio\n' > notes.wav

for option in --audio --audio-fixed; do
  rm -rf "$work/out" "$work/a.jq"
  "$jqarc" a "$work/a.jq" ./*.wav "$option" > /dev/null
  listing=$("$jqarc" l "$work/a.jq" -v)
  audio=$(grep -c '^-- block .*audio' <<< "$listing" || true)
  if [ "$audio" != 1 ]; then
    echo "$option: expected one audio block:"
    echo "$listing"
    exit 1
  fi
  "$jqarc" x "$work/a.jq" -o "$work/out" -y > /dev/null
  for f in *.wav; do
    cmp "$f" "$work/out/$f"
  done
  total=0
  for f in *.wav; do total=$((total + $(stat -c %s "$f"))); done
  echo "$option: $total bytes in, $(stat -c %s "$work/a.jq") bytes archived"
done
