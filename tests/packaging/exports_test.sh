#!/usr/bin/env bash
# The shared libraries export exactly what the public headers declare.
#   exports_test.sh INCLUDE_DIR LIBRARY...
# Allowed names come from the headers themselves: every class or struct defined at namespace level
# (all its members, vtable and type information), every free function and every extern variable.
# Every exported symbol must belong to one of them, and every free function and variable must be
# exported by one of the libraries.
set -euo pipefail
include=$1; shift

# Top-level declarations only: members are indented, comments dropped.
decls=$(sed -e 's://.*$::' "$include"/glint/*.h | grep -E '^[A-Za-z]' | sed -E 's/^GLINT_API //')
classes=$(sed -nE 's/^(class|struct) (GLINT_API )?([A-Za-z_][A-Za-z0-9_]*)[^;]*$/\3/p' <<<"$decls" | sort -u)
functions=$(grep -vE '^(class|struct|namespace|extern|using|typedef|template|enum)\b' <<<"$decls" |
            sed -nE 's/^[^(]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' | sort -u)
variables=$(grep -E '^extern ' <<<"$decls" | grep -v '^extern "C"' | grep -v '(' |
            sed -nE 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *(=.*)?;.*/\1/p' | sort -u)
for list in classes functions variables; do
  [ -n "${!list}" ] || { echo "exports_test: no $list found in $include/glint" >&2; exit 1; }
done

alternatives() { paste -sd'|' <<<"$1"; }
class_re="glint::($(alternatives "$classes"))"
plain_re="($(alternatives "$functions")|$(alternatives "$variables"))"
# A name of ours: a public class (or anything inside it), a free function or variable, C or in glint.
ours="^(${class_re}([(<: []|$)|(glint::)?${plain_re}([(]|$))"
# Type information, vtables and thunks are named after what they belong to.
prefixes='^((construction )?vtable for |VTT for |typeinfo (name )?for |(non-)?virtual thunk to |guard variable for )'
# What the toolchain's own headers instantiate in the library may be exported (std and Boost templates,
# Asio's customisation points, with or without a builtin return type in front, Boost's error
# categories), and so may the type information of function types (std::function's target_type), as
# long as every glint type they name is public.
foreign='^([a-z ]+ )?(std::|boost::|__gnu_cxx::|asio_[a-z_]+::)'
# The linker's own symbols, and the address sanitizer's one-definition markers of exported variables.
linker='^(_init|_fini|_edata|_end|__bss_start|__odr_asan[.].*)$'

status=0
exported=""
for lib in "$@"; do
  symbols=$(nm -D --defined-only --demangle "$lib" | cut -d' ' -f3-)
  exported+=$'\n'$(sed -E "s/$prefixes//" <<<"$symbols")
  awk -v lib="$(basename "$lib")" -v linker="$linker" -v ours="$ours" -v prefixes="$prefixes" \
      -v foreign="$foreign" -v public="^${class_re}$" '
    {
      sym = $0; base = sym; sub(prefixes, "", base)
      if (sym == "" || sym ~ linker || base ~ ours) next
      if (base ~ foreign || (sym ~ /^typeinfo/ && index(base, "("))) {
        rest = base; allowed = 1
        while (match(rest, /glint::[A-Za-z_][A-Za-z0-9_]*/)) {
          if (substr(rest, RSTART, RLENGTH) !~ public) allowed = 0
          rest = substr(rest, RSTART + RLENGTH)
        }
        if (allowed) next
      }
      print "exports_test: " lib " exports a name the public headers do not declare: " sym > "/dev/stderr"
      bad = 1
    }
    END { exit bad }' <<<"$symbols" || status=1
done

for name in $functions $variables; do
  if ! grep -qE "^(glint::)?${name}([(]|$)" <<<"$exported"; then
    echo "exports_test: the public $name is not exported" >&2
    status=1
  fi
done
exit $status
