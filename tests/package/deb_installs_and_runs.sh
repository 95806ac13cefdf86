#!/usr/bin/env bash
# Builds the Debian package from a build tree whose quorvane and mkbbs are
# built, unpacks it into a scratch root, makes a board with the unpacked
# quorvane-mkbbs, runs the unpacked quorvane there without a terminal and
# checks the report, USERS.NEW, the package's control fields, its file list
# (the same as a `cmake --install`), that both manual pages render without a
# warning, and that lintian --pedantic finds nothing to say against it.
#
# Usage: deb_installs_and_runs.sh BUILD_DIR CPACK CMAKE
# Exit status: 0 passed, 1 failed, 77 skipped (dpkg-deb or cpack missing, or
# lintian missing outside CI; every other check has passed then).
set -euo pipefail

build=$1 cpack=$2 cmake=$3

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed (Debian package dpkg)"
command -v "$cpack" >/dev/null || skip "cpack is not installed (Debian package cmake)"
[ -f "$build/CPackConfig.cmake" ] || fail "$build/CPackConfig.cmake missing: cmake/install.cmake not included?"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# man-db may read the pages as an unprivileged user.
chmod 755 "$scratch"

# --- the package -------------------------------------------------------------
arch=$(dpkg --print-architecture)
if ! (cd "$scratch" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out") \
      >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB failed"
fi
deb="$scratch/out/quorvane_1.0.0_${arch}.deb"
[ -f "$deb" ] || { ls -l "$scratch/out" >&2; fail "no $(basename "$deb") was made"; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvane ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 1.0.0 ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Priority)" = optional ] || fail "Priority is '$(field Priority)'"
# A maintainer address that can reach no stranger: the project owns no mail
# domain, so the address is under .invalid (reserved, never delivered), not
# under a real domain that someone else may own or buy.
maintainer=$(field Maintainer)
[[ "$maintainer" =~ ^"Quorvane developers <"[^@\ ]+@([a-z0-9.-]+)">"$ ]] ||
  fail "Maintainer is '$maintainer'"
case ${BASH_REMATCH[1]} in
  *.invalid) ;;
  *) fail "Maintainer's mail domain could belong to someone else: $maintainer" ;;
esac
depends=$(field Depends)
[ -n "$depends" ] || fail "Depends is empty: dpkg-shlibdeps did not run"
depended=$(sed 's/ *([^)]*)//g; s/ *| */\n/g; s/, */\n/g' <<<"$depends")
# libncursesw6 is loaded only when a terminal is taken, so shlibdeps does not
# see it: it must be named all the same.
for library in libc6 libstdc++6 libncursesw6; do
  grep -qxF "$library" <<<"$depended" || fail "Depends lacks $library: $depends"
done
# A one-line summary and a longer description below it.
[ "$(field Description | wc -l)" -ge 3 ] || fail "Description has no long part: $(field Description)"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
expected_files="usr/bin/quorvane
usr/bin/quorvane-mkbbs
usr/share/doc/quorvane/README
usr/share/doc/quorvane/changelog.gz
usr/share/doc/quorvane/copyright
usr/share/man/man1/quorvane-mkbbs.1.gz
usr/share/man/man1/quorvane.1.gz"
packaged=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$packaged" = "$expected_files" ] || fail "the package holds:
$packaged
expected:
$expected_files"
for program in quorvane quorvane-mkbbs; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
done
# Built hardened and stripped as the distribution's own programs are:
# position-independent, a read-only GOT bound at start, fortified calls, and
# no symbols or compiler notes. (lintian says so too, but skips a program
# silently when it cannot read it. readelf comes with the linker.)
for program in quorvane quorvane-mkbbs; do
  elf="$root/usr/bin/$program"
  headers=$(readelf --wide --file-header --program-headers --dynamic --section-headers "$elf")
  grep -q 'Type: *DYN' <<<"$headers" || fail "$program is not position-independent"
  grep -q 'GNU_RELRO' <<<"$headers" || fail "$program has no read-only relocations (-z relro)"
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$headers" || fail "$program is not bound at start (-z now)"
  grep -Eq ' \.(symtab|comment|note) ' <<<"$headers" && fail "$program keeps a .symtab, .comment or .note section"
  symbols=$(readelf --wide --dyn-syms "$elf")
  grep -q '__[a-z_]*_chk' <<<"$symbols" || fail "$program calls no fortified function"
done
# The packaged README is about the installed programs, not a checkout.
readme="$root/usr/share/doc/quorvane/README"
if grep -nE 'scripts/|build/|README\.md|cmake|ctest' "$readme"; then
  fail "the packaged README points at the source tree"
fi
grep -q 'quorvane-mkbbs' "$readme" || fail "the packaged README does not name quorvane-mkbbs"

# A plain install puts the same files under its prefix.
"$cmake" --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
installed=$(cd "$scratch/prefix" && find . -type f | sed 's|^\./|usr/|' | LC_ALL=C sort)
[ "$installed" = "$expected_files" ] || fail "cmake --install put in place:
$installed"

# --- a run of the unpacked programs --------------------------------------------
users=25 conferences=5 areas=3
record_bytes=$((conferences * 10 + areas * 2))
board="$scratch/board"
"$root/usr/bin/quorvane-mkbbs" "$board" --users $users --conferences $conferences --areas $areas \
    --seed 9 --corrupt 20 --corrupt-list "$scratch/corrupted.txt" >"$scratch/mkbbs.log" 2>&1 ||
  { cat "$scratch/mkbbs.log" >&2; fail "quorvane-mkbbs failed"; }
[ "$(wc -l <"$scratch/corrupted.txt")" -eq 5 ] || fail "the board should have 5 corrupted users"
cp "$board/MWORK/USERS.SUP" "$scratch/USERS.SUP.before"

# Installed, the generator names itself quorvane-mkbbs, and a second board
# into the same directory is refused, leaving the first as it was.
version=$("$root/usr/bin/quorvane-mkbbs" --version) || fail "quorvane-mkbbs --version failed"
[ "$version" = "quorvane-mkbbs (Quorvane) 1.0.0" ] || fail "quorvane-mkbbs --version says '$version'"
status=0
"$root/usr/bin/quorvane-mkbbs" "$board" --users 3 --seed 1 >"$scratch/again.log" 2>&1 || status=$?
[ "$status" -eq 2 ] || { cat "$scratch/again.log" >&2; fail "a second board was not refused (status $status)"; }
grep -q "^quorvane-mkbbs: $board already holds a board" "$scratch/again.log" ||
  { cat "$scratch/again.log" >&2; fail "the refusal does not name quorvane-mkbbs and the board"; }
cmp -s "$board/MWORK/USERS.SUP" "$scratch/USERS.SUP.before" || fail "the refused run changed USERS.SUP"

# Runs the unpacked quorvane in the board without a terminal; report in $1.
run_quorvane() {
  local status=0
  (cd "$board" && exec "$root/usr/bin/quorvane" </dev/null >"$1" 2>"$1.stderr") || status=$?
  [ "$status" -eq 0 ] || { cat "$1" "$1.stderr" >&2; fail "quorvane ended with status $status"; }
  [ ! -s "$1.stderr" ] || { cat "$1.stderr" >&2; fail "quorvane wrote to standard error"; }
  if grep -q $'\e' "$1"; then fail "the report holds an escape code"; fi
}

# Checks report $1: the counts, one line per user, the users given as
# corrupted (a file of user numbers, one a line) and the last line.
check_report() {
  local report=$1 corrupted=$2
  [ "$(sed -n 1,4p "$report")" = "Number of Users Detected     : $users
Number of Message Conferences: $conferences
Number of File Areas         : $areas
Determining Message Conference Highest Message Numbers." ] ||
    { cat "$report" >&2; fail "$report: the count lines are wrong"; }
  [ "$(wc -l <"$report")" -eq $((4 + users + 1)) ] || { cat "$report" >&2; fail "$report: not one line per user"; }
  [ "$(tail -n 1 "$report")" = "Done...Press Any Key to Continue..." ] ||
    { cat "$report" >&2; fail "$report: the last line is wrong"; }
  local verdicts
  verdicts=$(sed -n "5,$((4 + users))p" "$report")
  if grep -Evq '^.{40}(Appears OK|CORRUPTED!!!!)$' <<<"$verdicts"; then
    fail "$report: a user line is not a padded name and a verdict:
$(grep -Ev '^.{40}(Appears OK|CORRUPTED!!!!)$' <<<"$verdicts")"
  fi
  local flagged
  flagged=$(grep -n 'CORRUPTED!!!!$' <<<"$verdicts" | cut -d: -f1 || true)
  [ "$flagged" = "$(cat "$corrupted")" ] ||
    fail "$report: users reported corrupted: $(echo $flagged); expected: $(echo $(cat "$corrupted"))"
}

run_quorvane "$scratch/report.txt"
check_report "$scratch/report.txt" "$scratch/corrupted.txt"
new="$board/MWORK/USERS.NEW"
[ -f "$new" ] || fail "MWORK/USERS.NEW was not written"
[ "$(stat -c %s "$new")" -eq $((users * record_bytes)) ] ||
  fail "USERS.NEW is $(stat -c %s "$new") bytes, expected $users x $record_bytes"
cmp -s "$board/MWORK/USERS.SUP" "$scratch/USERS.SUP.before" || fail "all-users mode changed USERS.SUP"
cmp -s "$new" "$board/MWORK/USERS.SUP" && fail "USERS.NEW equals USERS.SUP although users were corrupted"

# Put in place as the manual says, the repaired records check clean and pass
# through a second run unchanged.
cp "$new" "$board/MWORK/USERS.SUP"
run_quorvane "$scratch/report2.txt"
: >"$scratch/none.txt"
check_report "$scratch/report2.txt" "$scratch/none.txt"
cmp -s "$new" "$board/MWORK/USERS.SUP" || fail "a second run changed repaired records"

# --- the manual pages ------------------------------------------------------------
export MANPAGER=cat PAGER=cat MANWIDTH=80
unset MANOPT MAN_KEEP_FORMATTING
for page in quorvane quorvane-mkbbs; do
  file="$root/usr/share/man/man1/$page.1.gz"
  warnings=$(gzip -dc "$file" | groff -ww -man -Tutf8 -z 2>&1) || fail "groff failed on $page.1: $warnings"
  [ -z "$warnings" ] || fail "groff warns on $page.1:
$warnings"
  man --warnings=w -l "$file" >"$scratch/$page.txt" 2>"$scratch/$page.err" ||
    { cat "$scratch/$page.err" >&2; fail "man -l $page.1 failed"; }
  [ ! -s "$scratch/$page.err" ] || { cat "$scratch/$page.err" >&2; fail "man -l warns on $page.1"; }
  # Found by name where the package puts it, as `man PAGE` finds it.
  man --warnings=w -M "$root/usr/share/man" "$page" >"$scratch/$page.byname.txt" 2>"$scratch/$page.err" ||
    { cat "$scratch/$page.err" >&2; fail "man $page does not find the installed page"; }
  [ ! -s "$scratch/$page.err" ] || { cat "$scratch/$page.err" >&2; fail "man $page warns"; }
  cmp -s "$scratch/$page.txt" "$scratch/$page.byname.txt" || fail "man $page shows another page"
  grep -q "^NAME" "$scratch/$page.txt" || fail "$page.1 renders without a NAME section"
  grep -Eq "^ +$page +- " "$scratch/$page.txt" || fail "$page.1 does not name $page"
done
grep -q '^EXIT STATUS' "$scratch/quorvane.txt" || fail "quorvane.1 has no EXIT STATUS"

# --- lintian ----------------------------------------------------------------------
# No error, warning or pedantic tag; and none of the information tags that
# say a program lacks the distribution's hardening or was stripped only half.
if ! command -v lintian >/dev/null; then
  [ -z "${CI:-}" ] || fail "lintian is not installed (Debian package lintian; scripts/deps installs it)"
  skip "every check passed but lintian, which is not installed (Debian package lintian)"
fi
status=0
# lintian leaves index files (mldbm-*) in its temporary directory: there
# they go with the scratch directory.
TMPDIR="$scratch" lintian --pedantic --info --tag-display-limit 0 "$deb" \
  >"$scratch/lintian.log" 2>"$scratch/lintian.err" || status=$?
[ "$status" -le 1 ] || { cat "$scratch/lintian.log" "$scratch/lintian.err" >&2; fail "lintian failed (status $status)"; }
if grep -E '^[EWP]: |^I: [^ ]+ (hardening-|binary-has-unneeded-section|unstripped)' "$scratch/lintian.log" \
     >"$scratch/lintian.bad"; then
  cat "$scratch/lintian.log" >&2
  fail "lintian --pedantic complains:
$(cat "$scratch/lintian.bad")"
fi

echo "Package.DebInstallsAndRuns: $(basename "$deb") installs and runs, lintian --pedantic clean (Depends: $depends)"
