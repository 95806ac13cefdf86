#!/bin/sh
# What the Windows zip holds, staged as scripts/build-windows stages it:
# the programs, the Windows README in plain text, Quorvane's licence and
# the run-time libraries' notices, and the manual pages as text; every
# text file with Windows line ends, none with a U+2010 hyphen.
#   zip_contents.sh STAGE_SCRIPT QUORVANE_EXE MKBBS_EXE CXX STRIP LICENSE
set -u
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-zip.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
stage=$scratch/stage
"$1" "$stage" "$2" "$3" "$4" "$5" || { echo "staging failed"; exit 1; }
license=$6
status=0
fail() { echo "$*"; status=1; }

for file in quorvane.exe quorvane-mkbbs.exe README.txt LICENSE.txt quorvane.txt quorvane-mkbbs.txt \
            licenses/gcc-runtime.txt licenses/mingw-w64-runtime.txt licenses/GPL-3.txt; do
  [ -s "$stage/$file" ] || fail "missing or empty: $file"
done

# contains FILE TEXT: a notice that says what it must.
contains() { grep -qF -e "$2" "$stage/$1" || fail "$1 lacks \"$2\""; }
contains licenses/gcc-runtime.txt "GCC RUNTIME LIBRARY EXCEPTION"
contains licenses/gcc-runtime.txt "libstdc++"
contains licenses/mingw-w64-runtime.txt "winpthreads"
contains licenses/mingw-w64-runtime.txt "mingw-w64-crt"
contains licenses/GPL-3.txt "Version 3, 29 June 2007"
contains README.txt "cd /d C:\\BBS"
contains quorvane.txt "--check"
sed 's/\r$//' "$stage/LICENSE.txt" | cmp -s - "$license" || fail "LICENSE.txt is not the project's LICENSE"

for file in "$stage"/*.txt "$stage"/licenses/*.txt; do
  name=${file#"$stage"/}
  # Every line ends in CR LF: no line feed without its carriage return.
  [ "$(tr -cd '\n' <"$file" | wc -c)" -eq "$(grep -c "$(printf '\r')\$" "$file")" ] ||
    fail "$name has a line end without CR"
  ! grep -q "$(printf '\342\200\220')" "$file" || fail "$name has a U+2010 hyphen"
done

# The README is plain ASCII text for Notepad and a console: no Markdown
# code marks, no line longer than a console window's 80 columns.
readme=$stage/README.txt
! LC_ALL=C grep -q '[^[:print:][:space:]]' "$readme" || fail "README.txt is not plain ASCII"
! grep -q '`' "$readme" || fail "README.txt has Markdown code marks"
longest=$(sed 's/\r$//' "$readme" | awk '{ if (length($0) > n) n = length($0) } END { print n }')
[ "$longest" -le 79 ] || fail "README.txt has a line of $longest characters"
exit $status
