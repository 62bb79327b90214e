#!/usr/bin/env bash
# Configures the project for macOS (cmake/darwin-x86_64.cmake, clang) into a temporary folder and
# checks the generated build files against the bundles' macOS layout and link: where each module
# lands, its link line and compile flags, and its Info.plist. Nothing is compiled: the packages are
# stand-in paths.
#   configure_check.sh CMAKE SOURCE_DIR
set -u
set -f
cmake=$1
source_dir=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/darwin_configure.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
build=$work/build

# Stand-ins for the static archives of libqrencode and libpng and for the SDK's zlib: empty
# include folders (CMake wants those to exist) and library paths that need not.
prefix=$work/stand-in/usr/local
sdk=$work/stand-in/MacOSX.sdk
mkdir -p "$prefix/include/libpng16" "$sdk/usr/include"
qrencode_archive=$prefix/lib/libqrencode.a
png_archive=$prefix/lib/libpng16.a
zlib_library=$sdk/usr/lib/libz.tbd

if ! "$cmake" -S "$source_dir" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/darwin-x86_64.cmake" \
    -DBUILD_TESTING=OFF -DQR_BENCH=OFF \
    -DQRENCODE_INCLUDE_DIR=$prefix/include -DQRENCODE_ARCHIVE=$qrencode_archive \
    -DLIBPNG_INCLUDE_DIR=$prefix/include/libpng16 -DLIBPNG_ARCHIVE=$png_archive \
    -DZLIB_INCLUDE_DIR=$sdk/usr/include -DZLIB_LIBRARY=$zlib_library >"$work/configure.log" 2>&1
then
  cat "$work/configure.log"
  echo "FAIL: the Darwin configure failed"
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The words of a generated file, split at white space.
words_of() {
  tr -s ' \t\n' '\n\n\n' <"$1"
}

has_word() {  # FILE WORD
  words_of "$1" | grep -qxF -- "$2"
}

has_words() {  # FILE WORD NEXT_WORD: WORD directly followed by NEXT_WORD
  words_of "$1" | awk -v a="$2" -v b="$3" 'prev == a && $0 == b { found = 1 } { prev = $0 }
                                            END { exit !found }'
}

# The file that a link line writes, as an absolute path; a relative one is taken from the folder
# that the link runs in.
link_output() {  # LINK_TXT RUN_FOLDER
  local output
  output=$(words_of "$1" | awk 'prev == "-o" { print } { prev = $0 }')
  case $output in
    "") ;;
    /*) realpath -m "$output" ;;
    *) realpath -m "$2/$output" ;;
  esac
}

# The value of the last -mmacosx-version-min= word of a file; the compiler and the linker take
# the last one given.
minimum_version() {
  words_of "$1" | sed -n 's/^-mmacosx-version-min=//p' | tail -n 1
}

# The <string> after <key>KEY</key> in a property list.
plist_string() {  # FILE KEY
  tr -d '\n' <"$1" | grep -o "<key>$2</key>[[:space:]]*<string>[^<]*</string>" |
    sed 's/.*<string>\(.*\)<\/string>/\1/'
}

exports_list=$source_dir/qr/bundle/exports.txt
expected_exports=$'_QRWndProc\n___ExtInitialize\n___ExtDAMInitialize\n___ExtTerminate'
if [ "$(sort "$exports_list" 2>/dev/null)" != "$(sort <<<"$expected_exports")" ]; then
  fail "$exports_list does not list exactly the four exports"
fi

# The libraries linked into the bundles are built for the older bundle's minimum.
for library in complib complib10 sysplatform; do
  version=$(minimum_version "$build/CMakeFiles/$library.dir/flags.make" 2>/dev/null)
  [ "$version" = 10.9 ] || fail "$library: compiled for macOS '$version', not 10.9"
done

# name, minimum macOS version, whether it links AppKit
while read -r name minimum appkit; do
  target_dir=$build/qr/bundle/CMakeFiles/$name.dir
  link=$target_dir/link.txt
  flags=$target_dir/flags.make
  contents=$build/$name.bundle/Contents
  if [ ! -f "$link" ] || [ ! -f "$flags" ]; then
    fail "$name: no generated link line or compile flags in $target_dir"
    continue
  fi

  module=$(link_output "$link" "$build/qr/bundle")
  [ "$module" = "$(realpath -m "$contents/MacOS/$name")" ] ||
    fail "$name: the module is linked to '$module', not $contents/MacOS/$name"
  has_word "$link" -bundle || fail "$name: not linked with -bundle"
  has_word "$link" "-Wl,-exported_symbols_list,$exports_list" ||
    fail "$name: not linked with the exported-symbols list $exports_list"
  [ "$(minimum_version "$link")" = "$minimum" ] ||
    fail "$name: linked for macOS '$(minimum_version "$link")', not $minimum"
  [ "$(minimum_version "$flags")" = "$minimum" ] ||
    fail "$name: compiled for macOS '$(minimum_version "$flags")', not $minimum"
  for archive in "$qrencode_archive" "$png_archive"; do
    has_word "$link" "$archive" || fail "$name: $archive is not linked"
  done
  # Apart from the archives, nothing of libqrencode or libpng, and no shared library.
  others=$(words_of "$link" | awk 'prev != "-o" { print } { prev = $0 }' |
             grep -vxF -e "$qrencode_archive" -e "$png_archive" |
             grep -E 'qrencode|png|\.dylib$|\.so(\.|$)' | tr '\n' ' ')
  [ -z "$others" ] || fail "$name: links libraries from outside the bundle: $others"
  if [ "$appkit" = yes ]; then
    has_words "$link" -framework AppKit || fail "$name: does not link AppKit"
  else
    ! has_word "$link" AppKit || fail "$name: links AppKit"
  fi

  plist=$contents/Info.plist
  if [ -f "$plist" ]; then
    [ "$(plist_string "$plist" CFBundleExecutable)" = "$name" ] ||
      fail "$name: Info.plist does not name the module $name"
    [ "$(plist_string "$plist" CFBundleIdentifier)" = "net.qrcomp.$name" ] ||
      fail "$name: Info.plist's identifier is not net.qrcomp.$name"
    [ "$(plist_string "$plist" LSMinimumSystemVersion)" = "$minimum" ] ||
      fail "$name: Info.plist's minimum system version is not $minimum"
    ! grep -q '@' "$plist" || fail "$name: Info.plist keeps an unfilled @VARIABLE@"
  else
    fail "$name: no $plist"
  fi
  cmp -s "$source_dir/qr/bundle/Localizable.strings" \
         "$contents/Resources/en.lproj/Localizable.strings" ||
    fail "$name: no Resources/en.lproj/Localizable.strings"
done <<'BUNDLES'
qrcomp 10.9 no
qrcomp10 10.11 yes
BUNDLES

if [ "$failures" -ne 0 ]; then
  echo "$failures failed checks of the Darwin build files"
  exit 1
fi
echo "The Darwin build files place and link both bundles as on macOS"
