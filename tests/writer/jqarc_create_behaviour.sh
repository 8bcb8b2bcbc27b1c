#!/usr/bin/env bash
# jqarc a and jqarc sfx as a user meets them (issue 12): hostile host names, special files,
# non-ASCII passwords, scripts, interruption, volume sets over old ones, stubs.
# Usage: jqarc_create_behaviour.sh JQARC [JQSFX]
set -euo pipefail
jqarc=$1
jqsfx=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
run() {  # status and output (both streams) of a command, into $status and $out
  set +e
  out=$("$@" 2>&1 < /dev/null); status=$?
  set -e
}

# Non-ASCII passwords are taken in the code page, on both sides.
mkdir in && echo "some text" > in/a.txt
run "$jqarc" a p.jq in -p 'Paßwort 5€'
[ $status = 0 ] || fail "non-ASCII password: status $status: $out"
run "$jqarc" t p.jq -p 'Paßwort 5€'
[ $status = 0 ] || fail "non-ASCII password does not read back: $out"
run "$jqarc" t p.jq -p 'Paßwort 5€' --codepage 437
[ $status = 2 ] && grep -q -- "code page 437 cannot hold" <<<"$out" || fail "437 password: $out"
run "$jqarc" a q.jq in -p '密码'
[ $status = 2 ] && grep -q -- "code page 1252 cannot hold" <<<"$out" && [ ! -e q.jq ] ||
  fail "a password outside the code page was not refused: $status $out"

# Hostile names: stored with '_', one warning each, exit status 1, nothing outside the target.
mkdir pack
for n in '..\..\up.txt' 'C:\abs.txt' '\root.txt' 'c:drive.txt' 'back\slash.txt' '...'; do
  echo "$n" > "pack/$n"
done
run "$jqarc" a h.jq pack
[ $status = 1 ] || fail "hostile names: status $status: $out"
[ "$(echo "$out" | grep -c "warning: .* is stored as")" = 6 ] || fail "hostile names: $out"
mkdir -p dest/deeper
(cd dest/deeper && "$jqarc" x ../../h.jq -y > /dev/null)
[ "$(ls dest)" = "deeper" ] && [ ! -e up.txt ] && [ ! -e dest/up.txt ] || fail "a name left the destination"
[ -f "dest/deeper/pack/.._.._up.txt" ] && [ -f dest/deeper/pack/back_slash.txt ] || fail "renamed files missing"

# Special files: skipped with a warning each, no hang on a FIFO, no loop through links, exit 1.
mkdir -p special/sub
echo data > special/sub/file.txt
mkfifo special/fifo
ln -s nowhere special/dangling
ln -s .. special/sub/loop
run timeout 20 "$jqarc" a s.jq special
[ $status = 1 ] || fail "special files: status $status: $out"
for w in "'special/fifo' is a FIFO: skipped" "'special/dangling' is a symbolic link to nothing" \
         "'special/sub/loop' is a link to the directory 'special'"; do
  grep -qF -- "$w" <<<"$out" || fail "special files: no warning '$w' in: $out"
done
grep -q -- "^1 file, 2 directories, 5 bytes -> .* (3 skipped, 0 renamed" <<<"$out" ||
  fail "special files summary: $out"
"$jqarc" t s.jq > /dev/null || fail "special files: the archive does not test"

# Scripts are stored with CR LF line ends: 3 lines of LF become 3 CR LF.
printf 'define title "Test"\ndefine destination "C:\\App"\ndefine overwrite yes\n' > script.txt
"$jqarc" a sc.jq in --script script.txt > /dev/null
size=$(stat -c %s script.txt)
"$jqarc" l sc.jq -v | grep -q "^Script: $((size + 3)) bytes" || fail "script not stored with CR LF"
"$jqarc" a --help | grep -q "CR LF" || fail "--help does not mention CR LF"

# An interrupted jqarc a (signalled by its PID) removes its temporaries and says so.
mkdir big
head -c 12000000 /dev/urandom > big/noise.bin
for sig in INT TERM; do
  set -m
  "$jqarc" a "int-$sig.jq" big -m3 --volume-size 1m > "int-$sig.out" 2>&1 &
  pid=$!
  set +m
  for _ in $(seq 1 200); do
    compgen -G "int-$sig.jq.tmp*" > /dev/null && break
    sleep 0.05
  done
  compgen -G "int-$sig.jq.tmp*" > /dev/null || fail "$sig: no temporary file appeared"
  kill -s "$sig" "$pid"
  set +e; wait "$pid"; status=$?; set -e
  want=$([ $sig = INT ] && echo 130 || echo 143)
  [ $status = "$want" ] || fail "$sig: status $status, not $want"
  grep -q "interrupted" "int-$sig.out" || fail "$sig: no line about the interruption"
  left=$(ls | grep "^int-$sig\.\(jq\|k[0-9]\)" || true)
  [ -z "$left" ] || fail "$sig: left behind: $left"
done

# -y over a set of volumes: the old volumes the new set does not have are removed.
head -c 250000 /dev/urandom > in/noise.bin
"$jqarc" a v.jq in -m0 --volume-size 50k > /dev/null
[ -e v.k03 ] || fail "the first set has no v.k03"
rm in/noise.bin
"$jqarc" a -y v.jq in > /dev/null
[ "$(ls v.*)" = "v.jq" ] || fail "stale volumes left: $(ls v.*)"
"$jqarc" t v.jq > /dev/null || fail "the new v.jq does not test"

# jqarc sfx takes only a stub of ours, as built.
if [ -n "$jqsfx" ]; then
  run "$jqarc" sfx /etc/passwd x.exe p.jq
  [ $status = 2 ] && grep -q -- "not a self-extractor stub" <<<"$out" && [ ! -e x.exe ] ||
    fail "/etc/passwd taken as a stub: $status $out"
  run "$jqarc" sfx "$jqarc" x.exe p.jq
  [ $status = 2 ] && [ ! -e x.exe ] || fail "jqarc itself taken as a stub: $out"
  # An encrypted single archive needs no password; the Linux self-extractor can be run.
  run "$jqarc" sfx "$jqsfx" p.exe p.jq
  [ $status = 0 ] && [ -x p.exe ] || fail "sfx of an encrypted archive: $status $out"
  run "$jqarc" sfx p.exe x.exe p.jq
  [ $status = 2 ] && grep -q -- "after its program image" <<<"$out" && [ ! -e x.exe ] ||
    fail "a self-extractor taken as a stub: $status $out"
  run "$jqarc" a --sfx /etc/passwd x.exe in
  [ $status = 2 ] && [ ! -e x.exe ] || fail "jqarc a --sfx took /etc/passwd: $out"
  # The console self-extractor takes the UTF-8 password in the code page too.
  mkdir sfx-out
  (cd sfx-out && printf 'Paßwort 5€\n\nn\ny\ng\n\n' | ../p.exe > ../sfx.log 2>&1) || true
  cmp in/a.txt sfx-out/in/a.txt || fail "the console self-extractor did not take the password: $(cat sfx.log)"
  "$jqarc" a --help | grep -q "grows" || fail "--help says nothing of the last volume's growth"
fi

# -p '' is refused; -p alone needs a terminal.
run "$jqarc" a e.jq in -p ''
[ $status = 2 ] && [ ! -e e.jq ] || fail "-p '' accepted: $out"
run "$jqarc" a e.jq in -p
[ $status = 2 ] && grep -q -- "terminal" <<<"$out" && [ ! -e e.jq ] || fail "-p alone: $out"

# Times before 1980: stored as 1980-01-01 with one warning line.
mkdir old && echo a > old/a && echo b > old/b && touch -d 1975-05-05 old/a old/b
run "$jqarc" a old.jq old
[ $status = 1 ] && [ "$(echo "$out" | grep -c "before 1980")" = 1 ] || fail "old times: $out"
"$jqarc" l old.jq | grep -q "1980-01-01 00:00:00 .* old/a" || fail "old time not 1980-01-01"

# On a terminal: -p alone asks twice without echo, and a progress line shows while creating.
cat > pty_run.py <<'PY'
import os, pty, sys, time
def run(argv, answers):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)
    out = b""
    pending = list(answers)
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
        if pending and out.count(b"Password") > len(answers) - len(pending):
            time.sleep(0.05)
            os.write(fd, pending.pop(0))
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), out.decode("utf-8", "replace")
code, out = run(sys.argv[2:], [sys.argv[1].encode() + b"\n", sys.argv[1].encode() + b"\n"])
print(code)
print(out)
PY
if python3 -c "import pty" 2>/dev/null; then
  head -c 3000000 /dev/urandom > in/noise.bin
  out=$(python3 pty_run.py 'Geheim€' "$jqarc" a asked.jq in -m2 -p)
  [ "$(echo "$out" | head -1)" = 0 ] || fail "-p alone on a terminal: $out"
  grep -q -- "Password again" <<<"$out" || fail "-p alone did not ask twice: $out"
  grep -q -- "Geheim" <<<"$out" && fail "the password was echoed: $out"
  grep -q -- "files .*/s" <<<"$out" || fail "no progress line: $out"
  "$jqarc" t asked.jq -p 'Geheim€' > /dev/null || fail "the asked password does not open the archive"
  rm -f in/noise.bin
fi

echo "jqarc create behaviour: ok"
