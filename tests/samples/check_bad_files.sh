#!/bin/sh
# Runs the Java sample on a list that mixes two shipped prints and a probe with files that are
# no images (a truncated PGM, a text file, an empty WSQ file, a missing file) and a malformed
# line: each bad entry must be reported in one line and skipped, the rest must run to the end.
# Usage: check_bad_files.sh <java> <class path> <library path> <prints folder> <work folder>
set -u
java=$1 classpath=$2 libpath=$3 prints=$4 work=$5
mkdir -p "$work"
head -c 2000 "$prints/a001_05p.pgm" >"$work/cut.pgm"
printf 'hello\n' >"$work/text.pgm"
: >"$work/empty.wsq"
rm -f "$work/missing.pgm"
cat >"$work/list.txt" <<LIST
$prints/a001_04p.pgm 4 enrol 104
$prints/a001_06p.pgm 6 enrol 106
cut.pgm 5 enrol 105
text.pgm 4 probe 104
empty.wsq 1 probe 1
missing.pgm 4 probe 104
eleven.pgm eleven enrol 11
$prints/b001_04p.pgm 4 probe 104
LIST
out=$("$java" -Xcheck:jni -cp "$classpath" -Djava.library.path="$libpath" EnrolAndIdentify \
    "$work/list.txt" 2>&1)
status=$?
echo "$out"
fail() {
    echo "FAILED: $1"
    exit 1
}
[ $status -eq 0 ] || fail "the sample exited with $status"
echo "$out" | grep -q -e 'Exception' -e 'WARNING' -e 'FATAL ERROR' && fail "an exception or a JNI problem"
for bad in cut.pgm text.pgm empty.wsq missing.pgm 'list.txt line 7'; do
    n=$(echo "$out" | grep -c "$bad")
    [ "$n" -eq 1 ] || fail "$n lines name $bad, expected one"
    echo "$out" | grep -q "^skipped $bad" || fail "$bad is not reported as skipped"
done
echo "$out" | grep -qx "enrolled 2 records" || fail "expected 'enrolled 2 records'"
[ "$(echo "$out" | grep -c '^probe ')" -eq 1 ] || fail "expected one probe line"
echo "$out" | grep -q '^rank-1: 1 of 1 ' || fail "the good probe is not identified first"
echo "bad files reported and skipped"
