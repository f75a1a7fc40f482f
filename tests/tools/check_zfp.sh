#!/usr/bin/env bash
# Runs the command-line tool zfp on the public-domain NIST prints shipped with the project and
# checks its output and exit statuses, one behaviour per case.
# Usage: check_zfp.sh <case> <source dir> <work dir> <zfp command...>
# (the command is the tool, after the emulator of a cross build when there is one)
set -u
what=$1 src=$2 work=$3
shift 3
zfp_cmd=("$@")
card=$src/tests/data/wsq
sd29=$src/samples/data/minex_sd29
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# run STATUS ARGS...: runs zfp, keeps stdout in out.txt and stderr in err.txt, checks the status.
run() {
    local want=$1
    shift
    "${zfp_cmd[@]}" "$@" >out.txt 2>err.txt
    local got=$?
    [ "$got" -eq "$want" ] || fail "zfp $* exited with $got, expected $want"$'\n'"$(cat out.txt err.txt)"
}

# has FILE TEXT: the file holds a line with TEXT (fixed string).
has() {
    grep -qF -- "$2" "$1" || fail "no '$2' in $1 of the last run:"$'\n'"$(cat "$1")"
}

# similarity LINE-TEXT: the similarity on the stdout line holding LINE-TEXT, in ten-thousandths.
similarity() {
    grep -F -- "$1" out.txt | sed -n 's/.*similarity \([0-9]\)\.\([0-9]\{4\}\)$/\1\2/p' | sed 's/^0*//;s/^$/0/'
}

# pinned IMAGE-KEY FILE: FILE's SHA-256 is the template digest pinned for the image.
pinned() {
    local want got
    want=$(grep -F " $1 " "$src/tests/data/template_digests.txt" | head -n 1 | awk '{print $4}')
    got=$(sha256sum "$2" | awk '{print $1}')
    [ -n "$want" ] && [ "$want" = "$got" ] || fail "$2: digest $got, pinned '$want' for $1"
}

case_create() {
    # Templates beside the image or in -o DIR, one line each with position, size and quality.
    run 0 create -o tpl "$card/fp01.wsq" "$card/fp11.wsq" "$sd29/a001_04p.pgm"
    has out.txt "fp01.wsq -> tpl/fp01.zft  finger 1  "
    has out.txt "fp11.wsq -> tpl/fp11.zft  finger 1  "
    has out.txt "a001_04p.pgm -> tpl/a001_04p.zft  finger 4  "
    [ "$(grep -cE ' [0-9]+ bytes  quality [0-9]+$' out.txt)" -eq 3 ] || fail "size and quality"
    run 0 check tpl
    [ "$(grep -c ': passed$' out.txt)" -eq 3 ] || fail "3 templates should pass: $(cat out.txt)"

    # A folder stands for its images (create) or its templates (check): made beside the
    # images, the templates are not taken as images by a second run.
    mkdir scans
    cp "$sd29/a001_05p.pgm" "$card/fp02.wsq" scans/
    run 0 create scans
    run 0 create scans
    [ "$(grep -c ' -> scans/' out.txt)" -eq 2 ] || fail "2 images in scans: $(cat out.txt)"
    run 0 check scans
    has out.txt "scans/a001_05p.zft: passed"
    has out.txt "scans/fp02.zft: passed"

    # The bytes of an image reach the engine unchanged: the templates equal the pinned ones,
    # for a WSQ file and for a PGM whose header holds a comment.
    cp "$card/fp01.wsq" fp01.wsq
    { printf 'P5\n# scanned at 500 ppi\n332 484\n255\n'; tail -c 160688 "$sd29/a001_04p.pgm"; } \
        >a001_04p.pgm
    run 0 create --finger 2 fp01.wsq a001_04p.pgm
    pinned "wsq/fp01.wsq wsq" fp01.zft
    pinned "fingerprints/minex_sd29/a001_04p.pgm raw" a001_04p.zft

    # check fails a template with one byte changed and one cut short, and says why.
    cp tpl/fp01.zft changed.zft
    printf '\x5a' | dd of=changed.zft bs=1 seek=1500 conv=notrunc 2>/dev/null
    head -c 1000 tpl/fp01.zft >short.zft
    run 1 check changed.zft short.zft tpl/fp11.zft
    has out.txt "changed.zft: FAILED: not a well-formed, sealed finger template"
    has out.txt "short.zft: FAILED: not a finger template: its length field gives"
    has out.txt "tpl/fp11.zft: passed"
}

case_verify() {
    run 0 verify "$sd29/b001_04p.pgm" "$sd29/a001_04p.pgm"
    has out.txt "b001_04p.pgm (finger 4) vs a001_04p.pgm (finger 4): similarity "
    [ "$(similarity b001_04p)" -ge 5000 ] || fail "mated pair below 0.5: $(cat out.txt)"
    # Two single prints are compared at the probe's position, whatever the other's name says.
    run 0 verify "$sd29/b001_04p.pgm" "$sd29/a001_07p.pgm"
    has out.txt "(finger 4) vs a001_07p.pgm (finger 4)"
    [ "$(similarity b001_04p)" -lt 2000 ] || fail "impostor pair at 0.2 or more: $(cat out.txt)"
    # A template file and an image mix.
    run 0 create -o tpl "$sd29/b001_06p.pgm"
    run 0 verify tpl/b001_06p.zft "$card/fp06.wsq"
    [ "$(similarity b001_06p.zft)" -ge 5000 ] || fail "template against image: $(cat out.txt)"

    # A template keeps the position it was made with, whatever its name.
    cp "$sd29/b001_04p.pgm" scan.pgm
    run 0 create --finger 4 scan.pgm
    run 0 verify "$sd29/a001_07p.pgm" scan.zft
    has out.txt "a001_07p.pgm (finger 7) vs scan.zft (finger 7)"
    mkdir renamed
    cp scan.zft renamed/
    run 0 verify renamed "$sd29/a001_04p.pgm"
    has out.txt "renamed/ (finger 4) vs a001_04p.pgm (finger 4)"

    # Folders are records: the card's plain thumbs fp11, fp12 against its ten rolled prints,
    # placed by the NIST names; prints of unnamed position fill the free positions in order.
    mkdir thumbs card mixed pair
    cp "$card/fp11.wsq" "$card/fp12.wsq" thumbs/
    for n in 01 02 03 04 05 06 07 08 09 10; do cp "$card/fp$n.wsq" card/; done
    cp "$card/fp02.wsq" mixed/x.wsq
    cp "$card/fp01.wsq" mixed/fp01.wsq
    cp "$card/fp01.wsq" "$card/fp02.wsq" pair/
    run 0 verify thumbs card
    has out.txt "thumbs/ (fingers 1 6) vs card/ (fingers 1 2 3 4 5 6 7 8 9 10): similarity"
    [ "$(similarity thumbs/)" -ge 5000 ] || fail "thumbs against their card: $(cat out.txt)"
    run 0 verify mixed pair
    has out.txt "mixed/ (fingers 1 2) vs pair/ (fingers 1 2)"
    [ "$(similarity mixed/)" -ge 9000 ] || fail "the same prints at 1 and 2: $(cat out.txt)"

    # Folders that are no record: two prints at one position; no prints.
    cp "$card/fp01.wsq" thumbs/
    mkdir empty
    run 3 verify thumbs card
    has err.txt "zfp: thumbs: two prints at finger position 1: fp01.wsq and fp11.wsq"
    run 3 verify "$sd29/b001_04p.pgm" empty
    has err.txt "zfp: empty: 0 prints: a record folder holds 1 to 10 prints"
}

case_identify() {
    # One record per file: the shipped prints enrolled as in samples/data/public_prints.txt;
    # each probe finds one of its mates first.
    mkdir gallery
    for n in 01 02 03 04 05 06 07 08 09 10; do cp "$card/fp$n.wsq" gallery/; done
    cp "$sd29"/a001_0[3-7]p.pgm gallery/
    echo "not a print" >gallery/notes.txt
    run 0 identify --gallery gallery "$card/fp11.wsq" "$card/fp12.wsq" "$sd29/b001_04p.pgm" \
        "$sd29/b001_06p.pgm"
    has out.txt "gallery gallery: 15 records"
    for probe in "fp11.wsq fp01.wsq" "fp12.wsq fp06.wsq a001_06p.pgm" \
        "b001_04p.pgm fp04.wsq a001_04p.pgm" "b001_06p.pgm fp06.wsq a001_06p.pgm"; do
        set -- $probe
        first=$(grep -A1 -F "$1: " out.txt | sed -n '2s/^ *1  [0-9.]*  //p')
        shift
        case " $* " in
        *" $first "*) ;;
        *) fail "probe $probe: first candidate '$first'"$'\n'"$(cat out.txt)" ;;
        esac
    done

    # One record per subfolder, fingers placed by name: the left thumb finds the left hand.
    mkdir -p hands/right hands/left
    cp "$card/fp01.wsq" "$card/fp04.wsq" hands/right/
    cp "$card/fp06.wsq" "$card/fp09.wsq" hands/left/
    run 0 identify --gallery hands --candidates 2 "$card/fp12.wsq" "$sd29/b001_04p.pgm"
    has out.txt "gallery hands: 2 records"
    grep -A1 -F "fp12.wsq: " out.txt | grep -qE '^ +1  [0-9.]+  left/$' || fail "$(cat out.txt)"
    grep -A1 -F "b001_04p.pgm: " out.txt | grep -qE '^ +1  [0-9.]+  right/$' || fail "$(cat out.txt)"

    # A probe that fails is reported with its code; the others are still searched.
    printf 'P5\n20 20\n255\n' >flat.pgm
    head -c 400 /dev/zero | tr '\0' '\200' >>flat.pgm
    mkdir one
    cp "$sd29/a001_06p.pgm" one/
    run 1 identify --gallery one flat.pgm "$card/fp12.wsq"
    has err.txt "zfp: flat.pgm: code 4: bad image: empty, too small or without contrast"
    has out.txt "fp12.wsq: 1 candidate"
}

case_progress() {
    # Folders of more than 200 prints report progress on stderr every 100 prints.
    run 0 create -o tpl "$sd29/a001_05p.pgm"
    mkdir small large
    for i in $(seq 1 250); do cp tpl/a001_05p.zft "large/p$i.zft"; done
    for i in $(seq 1 20); do cp tpl/a001_05p.zft "small/p$i.zft"; done
    run 0 identify --gallery large "$sd29/a001_05p.pgm"
    has out.txt "gallery large: 250 records"
    has out.txt "a001_05p.pgm: 3 candidates"
    has err.txt "zfp: gallery: 100 of 250 prints"
    has err.txt "zfp: gallery: 250 of 250 prints"
    run 0 identify --gallery small "$sd29/a001_05p.pgm"
    [ -s err.txt ] && fail "progress on 20 prints: $(cat err.txt)"
}

case_refusals() {
    echo "hello" >text.pgm
    head -c 5000 "$sd29/a001_03p.pgm" >cut.pgm
    printf 'P5\n20 20\n255\n' >flat.pgm
    head -c 400 /dev/zero | tr '\0' '\200' >>flat.pgm
    head -c 3000 "$card/fp01.wsq" >cut.wsq
    printf 'P5 999999 999999 255\n\x80\x80' >wide.pgm
    printf 'P5\n2 2\n65535\n01234567' >deep.pgm
    run 0 create "$sd29/a001_05p.pgm" -o tpl
    # status | command line | stream | message
    while IFS='|' read -r status args stream message; do
        # shellcheck disable=SC2086
        run "$status" $args
        has "$stream" "$message"
    done <<TABLE
3|create missing.pgm|err.txt|zfp: missing.pgm: cannot read: No such file or directory
3|create text.pgm|err.txt|zfp: text.pgm: not a PGM or WSQ image
3|create cut.pgm|err.txt|zfp: cut.pgm: truncated PGM: 364 x 536 pixels declared, 4985 bytes present
3|create wide.pgm|err.txt|zfp: wide.pgm: truncated PGM: 999999 x 999999 pixels declared, 2 bytes
3|create deep.pgm|err.txt|zfp: deep.pgm: not an 8-bit PGM: maxval 65535
1|create flat.pgm|err.txt|zfp: flat.pgm: code 4: bad image: empty, too small or without contrast
1|create cut.wsq|err.txt|zfp: cut.wsq: code 9: the WSQ data cannot be decoded
3|create tpl/a001_05p.zft|err.txt|already a finger template, not an image
3|verify text.pgm tpl/a001_05p.zft|err.txt|zfp: text.pgm: not a PGM, WSQ or finger template
1|verify --max-angle 181 tpl/a001_05p.zft tpl/a001_05p.zft|err.txt|code 13: matching parameters out of range
3|identify --gallery nowhere tpl/a001_05p.zft|err.txt|zfp: nowhere: not a folder
3|create flat.pgm missing.pgm|err.txt|zfp: flat.pgm: code 4
2|frobnicate|err.txt|zfp: unknown command frobnicate
2|verify tpl/a001_05p.zft|err.txt|zfp verify: wrong number of arguments
2|identify tpl/a001_05p.zft|err.txt|zfp identify: --gallery DIR is required
2|create --finger 11 flat.pgm|err.txt|zfp create: bad value for --finger: 11
2|check -o x tpl/a001_05p.zft|err.txt|zfp check: unknown option -o
2|identify --gallery . --threads|err.txt|zfp identify: --threads needs a value
0|--version|out.txt|zfp with libzelvanfp 2.0.0
0|--help|out.txt|  4  identify, positional mode: a probe has no finger position
0|create --help|out.txt|usage: zfp create
0|check --help|out.txt|usage: zfp check
0|verify --help|out.txt|--max-angle-thumbs N
0|identify --help|out.txt|--candidates N
TABLE
    # A failing file does not stop the others.
    run 3 create -o more missing.pgm "$sd29/a001_05p.pgm"
    [ -s more/a001_05p.zft ] || fail "the good image after a missing one got no template"
}

case_mistakes() {
    # Names ending in _NN give a position: a probe of another position shares none with the
    # gallery; its line says so with the ways out, and identify exits 4.
    mkdir users
    cp "$sd29/a001_04p.pgm" users/user101_01.pgm
    cp "$sd29/a001_05p.pgm" users/user102_01.pgm
    cp "$sd29/b001_04p.pgm" probe.pgm
    run 4 identify --gallery users probe.pgm "$sd29/b001_06p.pgm"
    has out.txt "probe.pgm: 0 candidates: no gallery record has a finger at the probe's position 2 (the gallery's: 1); compare any finger with any with --mode 1, or give the probe's position with --finger N"
    has out.txt "b001_06p.pgm: 0 candidates: no gallery record has a finger at the probe's position 6"
    for fix in "--finger 1" "--mode 1"; do
        # shellcheck disable=SC2086
        run 0 identify --gallery users $fix probe.pgm
        grep -A1 -F "probe.pgm: " out.txt | grep -qE '^ +1  [0-9.]+  user101_01.pgm$' ||
            fail "$fix: $(cat out.txt)"
    done
    # A probe sharing a position with one record is searched as before.
    cp "$sd29/a001_04p.pgm" users/a001_04p.pgm
    run 0 identify --gallery users "$sd29/b001_04p.pgm"
    grep -A1 -F "b001_04p.pgm: 1 candidate" out.txt | grep -qE '^ +1  [0-9.]+  a001_04p.pgm$' ||
        fail "$(cat out.txt)"

    # create -o refuses, before writing anything, two images that would write one file.
    mkdir -p A B same
    cp "$sd29/a001_04p.pgm" "$sd29/a001_05p.pgm" A/
    cp "$sd29/a001_04p.pgm" B/
    cp "$card/fp01.wsq" same/p.wsq
    cp "$sd29/a001_05p.pgm" same/p.pgm
    run 2 create -o out A B
    has err.txt "zfp: create: A/a001_04p.pgm and B/a001_04p.pgm would both write out/a001_04p.zft"
    has err.txt "zfp: create: nothing written"
    [ -e out ] && fail "create wrote into out/ though it refused: $(ls -R out)"
    run 2 create same
    has err.txt "would both write same/p.zft"
    [ -e same/p.zft ] && fail "create wrote same/p.zft though it refused"
    run 0 create -o out A A/a001_05p.pgm # the same image named twice writes one file
    [ "$(ls out | wc -l)" -eq 2 ] || fail "A gives 2 templates: $(ls out)"

    # A folder without a print to read is a failure, not an empty success.
    mkdir photos empty
    printf '\x89PNG\r\n\x1a\n' >photos/scan.png
    run 3 create photos
    has err.txt "zfp: photos: no image (.pgm or .wsq file) in this folder"
    run 3 check photos
    has err.txt "zfp: photos: no template (.zft file) in this folder"
    run 3 identify --gallery empty probe.pgm
    has err.txt "zfp: empty: no print (.pgm, .wsq or .zft file) and no record folder"
    [ -s out.txt ] && grep -q 'candidate' out.txt && fail "searched an empty gallery: $(cat out.txt)"

    # An image of another format is named, and the way to a PGM is given once.
    printf '\xff\xd8\xff\xe0' >photo.jpg
    run 3 create photos/scan.png photo.jpg
    has err.txt "zfp: photos/scan.png: a PNG image, not a PGM or WSQ image"
    has err.txt "zfp: photo.jpg: a JPEG image, not a PGM or WSQ image"
    has err.txt "convert in.png -colorspace Gray -depth 8 out.pgm"
    [ "$(grep -c 'ImageMagick' err.txt)" -eq 1 ] || fail "the hint once: $(cat err.txt)"
    run 3 verify photo.jpg probe.pgm
    has err.txt "zfp: photo.jpg: a JPEG image, not a PGM, WSQ or finger template"
}

"case_$what"
if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "zfp $what: all checks passed"
