#!/usr/bin/env bash
# jqarc a's method, filter and password options through the built program: each archive is
# listed (block types, methods, filters), extracted and compared; a wrong or missing password
# gives the system's error texts. Usage: jqarc_options_roundtrip.sh JQARC
set -euo pipefail
jqarc=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p in/sub
head -c 30000 /dev/urandom > in/noise.bin
for i in $(seq 1 3000); do echo "line $i of some text, with words that repeat"; done > in/sub/text.txt
# x86 code: a small i386 ELF program (its header, then routines that call each other).
make_elf() {
  python3 - "$1" <<'PY'
import struct, sys
head = b"\x7fELF\x01\x01\x01" + bytes(9) + struct.pack("<HHI", 2, 3, 1)  # executable, EM_386
code = b"".join(b"\x55\x89\xe5\xe8" + struct.pack("<i", i * 37 % 4096 - 2048) + b"\x5d\xc3"
                for i in range(1000))
open(sys.argv[1], "wb").write(head.ljust(52, b"\0") + code)
PY
}
make_elf in/prog.elf

fail() { echo "FAIL: $*" >&2; exit 1; }

check() {  # name, options..., then the listing must contain each of $expect
  local name=$1; shift
  (cd in && "$jqarc" a "../$name" -r . "$@" >/dev/null)
  "$jqarc" l "$name" -v -p secret > "$name.list"
  for e in "${expect[@]}"; do grep -q -- "$e" "$name.list" || fail "$name: no '$e' in listing"; done
  "$jqarc" x "$name" -o "out-$name" -p secret > /dev/null
  diff -r in "out-$name" || fail "$name: extracted files differ"
}

expect=("method 2 (lz2)" "encrypted")
check m2.jq -m2 -p secret
expect=("type 2, method 2 (lz2), filter 4")
check delta.jq -m2 --filter delta:3
expect=("type 2, method 2 (lz2), filter 1")
check exe.jq --filter exe
expect=("type 2, method 1 (lz1), filter 1")
check exe1.jq --filter exe -m1
# The default is method 2, without a filter.
expect=("type 2, method 2 (lz2), filter 0")
check default.jq
! grep -q "type 4\|filter [1-9]\|method 1\|method 3" default.jq.list || fail "default: not method 2 alone"
expect=("type 4, method 2 (lz2), filter 1" "type 2, method 2 (lz2), filter 0" "volumes")
check auto.jq -m2 --filter auto -p secret --volume-size 20k
grep -A1 "type 4" auto.jq.list | grep -q "prog.elf" || fail "auto: prog.elf is not in the type-4 block"

# x86-64 images with --filter auto: a block of type 4 of their own (apart from 32-bit code) where
# the exe filter pays: ELF with -m1 and -m2, ELF and PE32+ with -m3 and -mx; none without auto.
mkdir x64
make_elf x64/prog32.elf
python3 - x64 <<'PY'
import struct, sys
def code(seed):
    return b"".join(b"\x55\x48\x89\xe5\xe8" + struct.pack("<i", i * seed % 4096 - 2048) + b"\x5d\xc3"
                    for i in range(1000))
elf = b"\x7fELF\x02\x01\x01" + bytes(9) + struct.pack("<HHI", 3, 62, 1)  # shared object, EM_X86_64
open(sys.argv[1] + "/prog64.so", "wb").write(elf.ljust(64, b"\0") + code(41))
pe = bytearray(0x200)
pe[0:2] = b"MZ"
pe[0x3C:0x40] = struct.pack("<I", 0x80)
pe[0x80:0x86] = b"PE\0\0" + struct.pack("<H", 0x8664)  # AMD64
open(sys.argv[1] + "/prog64.dll", "wb").write(bytes(pe) + code(43))
PY
for i in $(seq 1 200); do printf 'record %05d\0\1\2\3' "$i"; done > x64/table.bin
x64_case() {  # options, then the blocks expected as groups of names (type 4 blocks first)
  local opts=$1 groups=$2
  rm -f x64.jq
  (cd x64 && "$jqarc" a ../x64.jq -r . $opts >/dev/null)
  "$jqarc" l x64.jq --json | python3 -c '
import json, sys
doc = json.load(sys.stdin)
block = {e["name"]: e["block"] for e in doc["entries"]}
types = {b["index"]: b["type"] for b in doc["blocks"]}
got = sorted((sorted(n for n in block if block[n] == b), types[b]) for b in set(block.values()))
want = []
for g in sys.argv[2].split(" "):
    names, _, t = g.partition("@")
    want.append((sorted(names.split(",")), [int(x) for x in t.split("/")]))
for names, allowed in sorted(want):
    found = [t for n, t in got if n == names]
    if not found or found[0] not in allowed:
        sys.exit("%s: blocks %s, not %s" % (sys.argv[1], got, sorted(want)))
if len(got) != len(want):
    sys.exit("%s: blocks %s, not %s" % (sys.argv[1], got, sorted(want)))
' "$opts" "$groups" || fail "x64: $opts"
  "$jqarc" x x64.jq -o out-x64 -y >/dev/null
  diff -r x64 out-x64 || fail "x64 $opts: extracted files differ"
  rm -rf out-x64
}
x64_case "--filter auto" "prog32.elf@4 prog64.so@4 prog64.dll,table.bin@2"
x64_case "-m2 --filter auto" "prog32.elf@4 prog64.so@4 prog64.dll,table.bin@2"
x64_case "-m3 --filter auto" "prog32.elf@4 prog64.so,prog64.dll@4 table.bin@2"
x64_case "-mx" "prog32.elf@4/5 prog64.so,prog64.dll@4/5 table.bin@2/4"
x64_case "-m3" "prog32.elf,prog64.so,prog64.dll,table.bin@2"

# Method 2's position tables by kind: 4096 entries for x86 code, 1024 for the other blocks.
# The text goes with the other files, as it does with the LZ methods.
mkdir tables
make_elf tables/prog.elf
for i in $(seq 1 500); do echo "line $i of a short text"; done > tables/notes.txt
(cd tables && "$jqarc" a ../tables.jq -r . -m2 --filter auto >/dev/null)
"$jqarc" l tables.jq --json | python3 -c '
import json, sys
doc = json.load(sys.stdin)
x86 = {e["block"] for e in doc["entries"] if e["name"] == "prog.elf"}
if [b["type"] for b in doc["blocks"] if b["index"] in x86] != [4]:
    sys.exit("prog.elf is not in a type-4 block: %s" % doc["blocks"])
if len(doc["blocks"]) < 2:
    sys.exit("one block only: %s" % doc["blocks"])
for b in doc["blocks"]:
    want = 4096 if b["index"] in x86 else 1024
    if b["method"] != 2 or b["table_size"] != want:
        sys.exit("block %d (type %d, method %d): table %d, not %d"
                 % (b["index"], b["type"], b["method"], b["table_size"], want))
' || fail "tables.jq: position tables"
"$jqarc" t tables.jq >/dev/null || fail "tables.jq does not test as good"
"$jqarc" x tables.jq -o out-tables >/dev/null
diff -r tables out-tables || fail "tables.jq: extracted files differ"

# Text filters: asked for, and picked for the text file only with -m3 and auto; with auto,
# random bytes (as compressed data looks) are stored.
expect=("type 2, method 3 (context), filter 17")
check text.jq -m3 --filter text
expect=("type 2, method 3 (context), filter 17" "type 2, method 0 (stored), filter 0")
check auto3.jq -m3 --filter auto
grep -A1 "filter 17" auto3.jq.list | grep -q "text.txt" || fail "auto3: text.txt is not in the text block"
grep -A1 "filter 17" auto3.jq.list | grep -q "noise.bin" && fail "auto3: noise.bin is in the text block"
grep -A1 "method 0 (stored)" auto3.jq.list | grep -q "noise.bin" || fail "auto3: noise.bin is not stored"

# -mx: blocks by kind, each kept in its smallest coding; the same archive whatever -j is.
# Random bytes are stored, the text goes to the model (with or without the text filters,
# whichever codes it smaller), a tone to the audio method.
python3 - in/tone.wav <<'PY'
import math, struct, sys
n = 44100
samples = b"".join(struct.pack("<hh", int(9000 * math.sin(i * 0.05)), int(7000 * math.sin(i * 0.03)))
                   for i in range(n))
fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + samples
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
find in -type f -exec touch -a -d "@$(($(date +%s) + 3600))" {} +
expect=("method 0 (stored), filter 0" "method 3 (context)" "type 8, method 1")
check mx.jq -mx -j 1
grep -A1 "method 0 (stored), filter 0, 1 entries" mx.jq.list | grep -q "noise.bin" ||
  fail "mx: noise.bin is not stored"
grep -A1 "method 3 (context)" mx.jq.list | grep -q "text.txt" || fail "mx: text.txt is not in a model block"
grep -A1 "type 8" mx.jq.list | grep -q "tone.wav" || fail "mx: tone.wav is not in the audio block"
grep -A1 "method 3 (context)" mx.jq.list | grep -q "prog.elf" || fail "mx: prog.elf is not in a model block"
(cd in && "$jqarc" a ../mx3.jq -r . -mx -j 3 >/dev/null)
cmp mx.jq mx3.jq || fail "-mx: -j 1 and -j 3 differ"
rm in/tone.wav

# Wrong and missing passwords.
set +e
msg=$("$jqarc" x m2.jq -o bad -p Secret 2>&1 < /dev/null); status=$?
set -e
[ $status = 2 ] && [ "$(echo "$msg" | tail -1)" = "ERROR 210: Encrytion key supplied is invalid for this archive." ] ||
  fail "wrong password: status $status, '$msg'"
set +e
msg=$("$jqarc" t m2.jq 2>&1 < /dev/null); status=$?
set -e
[ $status = 2 ] && [ "$(echo "$msg" | tail -1)" = "ERROR 20f: Archive is encrypted, a key is required to access." ] ||
  fail "no password: status $status, '$msg'"

# Filters that do not exist are refused before anything is written.
for bad in delta:0 delta:10 exe2; do
  set +e
  (cd in && "$jqarc" a ../bad.jq . --filter "$bad" >/dev/null 2>&1); status=$?
  set -e
  [ $status != 0 ] && [ ! -e bad.jq ] || fail "--filter $bad accepted"
done
# Blocks are coded on several threads at once, and the archive is the same whatever -j is:
# with the context model, with encryption, with volumes, and with files enough for several
# blocks of one kind (a kind's files are split into blocks of at most 32 MiB). Access times are
# set ahead so that reading the files does not change what is stored. The context model codes
# the small files' blocks of several kinds; the 60 MB of one kind go through the LZ methods,
# which take them in a second where the model would take half a minute.
same_for_any_j() {  # folder, options...: the archive of folder is the same for -j 1 and -j 3
  local from=$1; shift
  for j in 1 3; do
    rm -rf "j$j" && mkdir "j$j"
    (cd "$from" && "$jqarc" a "../j$j/p.jq" -r . -j "$j" "$@" >/dev/null)
  done
  for f in j1/*; do cmp "$f" "j3/$(basename "$f")" || fail "-j 1 and -j 3 differ with $*"; done
}
find in -type f -exec touch -a -d "@$(($(date +%s) + 3600))" {} +
same_for_any_j in -m3 --filter auto -p secret
[ "$("$jqarc" l j1/p.jq -v -p secret | grep -c -- '-- block ')" -ge 3 ] ||
  fail "-m3 --filter auto: fewer than three blocks"
mkdir -p in/big
for i in 1 2 3; do head -c 20000000 /dev/zero | tr '\0' "$i" > "in/big/part$i.bin"; done
find in -type f -exec touch -a -d "@$(($(date +%s) + 3600))" {} +
same_for_any_j in -m2 --filter auto --volume-size 9m
same_for_any_j in -m1 -p secret
blocks=$("$jqarc" l j1/p.jq -v -p secret | grep -c -- '-- block .*type 2')
[ "$blocks" -ge 3 ] || fail "60 MB of one kind made $blocks blocks"
"$jqarc" x j3/p.jq -o out-j -p secret > /dev/null
diff -r in out-j || fail "-j 3: extracted files differ"
# --block-size: the files of a kind cut into even blocks of at most that size (one block when it is
# larger than them all), the same for any -j; sizes below 1m, negative or with an unknown unit
# are refused before anything is written.
mkdir -p sized
for i in 1 2 3 4 5 6; do head -c 1500000 /dev/zero | tr '\0' "$i" > "sized/f$i.bin"; done
find sized -type f -exec touch -a -d "@$(($(date +%s) + 3600))" {} +
for case in "3m 3" "2m 6" "1g 1" "default 1"; do
  set -- $case
  opt=(--block-size "$1"); [ "$1" = default ] && opt=()
  same_for_any_j sized -m1 "${opt[@]}"
  got=$("$jqarc" l j1/p.jq -v | grep -c -- '-- block .*type 2')
  [ "$got" = "$2" ] || fail "--block-size $1: $got blocks, not $2"
done
"$jqarc" x j3/p.jq -o out-sized > /dev/null
diff -r sized out-sized || fail "--block-size: extracted files differ"
for bad in 100k -1m 3x ""; do
  set +e
  msg=$(cd sized && "$jqarc" a ../bad.jq . --block-size "$bad" 2>&1); status=$?
  set -e
  [ $status = 2 ] && [ ! -e bad.jq ] && [[ $msg == *"--block-size needs a size of 1m or more"* ]] ||
    fail "--block-size '$bad' accepted (status $status, '$msg')"
done
# Inside a block, a copy follows its original whatever folder it is in (so that it costs almost
# nothing), files much alike are chained, and the archive is still the same for any -j. Noise
# copied 320 KB apart lies beyond what the tables of method 1 reach.
mkdir -p order/a order/b
head -c 300000 /dev/urandom > order/a/x.bin
head -c 20000 /dev/urandom > order/a/y.bin
cp order/a/x.bin order/b/x.bin
python3 -c "import sys; d = bytearray(open(sys.argv[1], 'rb').read()); d[::97] = bytes(len(d[::97])); open(sys.argv[2], 'wb').write(d)" order/a/x.bin order/b/z.bin
find order -type f -exec touch -a -d "@$(($(date +%s) + 3600))" {} +
for j in 1 2; do (cd order && "$jqarc" a "../order$j.jq" -r . -m1 -j "$j" > /dev/null); done
cmp order1.jq order2.jq || fail "ordered block: -j 1 and -j 2 differ"
"$jqarc" l order1.jq | grep -A2 'a/x.bin' | tail -2 | tr -s ' ' | cut -d' ' -f6 | paste -sd' ' |
  grep -qx 'b/x.bin b/z.bin' || fail "ordered block: a/x.bin not followed by its copy and b/z.bin"
[ "$(stat -c %s order1.jq)" -lt 400000 ] || fail "ordered block: the copy and its likeness coded again"
"$jqarc" x order1.jq -o out-order > /dev/null
diff -r order out-order || fail "ordered block: extracted files differ"
# With --filter auto, compressed data is stored, except where identical copies of it recur: those
# go to a method-1 block, where each copy costs almost nothing.
(cd order && "$jqarc" a ../order-auto.jq -r . -m2 --filter auto > /dev/null)
"$jqarc" l order-auto.jq -v | grep -A2 -- '-- block .*method 1 (lz1)' | grep -c '/x.bin' | grep -qx 2 ||
  fail "--filter auto: the copies of compressed data are not in a method-1 block"
[ "$(stat -c %s order-auto.jq)" -lt 700000 ] || fail "--filter auto: a copy of compressed data kept whole"
"$jqarc" x order-auto.jq -o out-order-auto > /dev/null
diff -r order out-order-auto || fail "--filter auto, copies: extracted files differ"
echo "jqarc options round trip: ok"
