#!/usr/bin/env bash
# Fails when an object file or static library holds writable static data.
#
# It looks at sections, not at nm's symbol letters: every symbol placed in a
# writable data section (.data, .bss, .tdata, .tbss, .sdata, .sbss and their
# .data.* / .bss.* ... variants, or common storage) is reported, whatever its
# binding: local, global, weak, or unique (GCC gives inline variables,
# function-local statics of inline functions and static members of templates
# unique or weak binding). Relocated constants (.data.rel.ro*) are read-only
# once loaded and pass, as do constant tables (.rodata) and code. So does the
# exception-personality pointer the compiler places in every object that
# handles exceptions (DW.ref.__gxx_personality_v0).
#
# In objects built without sanitizers a writable section that holds bytes
# but no symbol is reported too. Sanitizer builds put their own bookkeeping
# there (unnamed, __unnamed_N, or __odr_asan.* and the like), which passes.
set -euo pipefail
status=0
for f in "$@"; do
  if [ ! -r "$f" ]; then
    echo "error: $f cannot be read" >&2
    status=1
    continue
  fi
  dump=$(objdump -h -t "$f")
  bad=$(awk '
    function writable(s) {
      if (s == "*COM*") return 1
      if (s ~ /^\.data\.rel\.ro(\.|$)/) return 0
      return s ~ /^\.(data|bss|tdata|tbss|sdata|sbss)(\.|$)/
    }
    function allowed(name) {
      return name == "DW.ref.__gxx_personality_v0" || name ~ /^(__odr_asan|__asan_|___asan|__ubsan)/
    }
    function finish(   i, s) {
      if (member == "") return
      for (i = 1; i <= found; ++i)
        if (!(instrumented && foundName[i] ~ /^__unnamed_[0-9]+$/))
          printf "%s: %s %s\n", member, foundSection[i], foundName[i]
      if (instrumented) return
      for (s in size)
        if (!(s in named)) printf "%s: %s holds 0x%s bytes without a symbol\n", member, s, size[s]
    }
    # A new member (or the file itself) begins.
    /:[ \t]+file format / {
      finish()
      member = $1; sub(/:$/, "", member)
      delete size; delete named; instrumented = 0; found = 0
      next
    }
    # Section headers: "  2 .data  00000320  VMA  LMA  offset  2**5".
    /^ *[0-9]+ \.[^ ]+ +[0-9a-f]+ / {
      if (writable($2) && $3 !~ /^0+$/) size[$2] = $3
      next
    }
    # Symbols: "VALUE FLAGS SECTION<TAB>SIZE NAME", FLAGS seven columns wide.
    /^[0-9a-f]+ .......[ ]/ && index($0, "\t") > 0 {
      tab = index($0, "\t")
      left = substr($0, 1, tab - 1)
      right = substr($0, tab + 1)
      flags = substr(left, length($1) + 2, 7)
      section = substr(left, length($1) + 10)
      name = right; sub(/^[0-9a-f]+[ ]+/, "", name); sub(/^\.hidden /, "", name)
      if (section == "*UND*") {
        if (name ~ /^(__asan_|__ubsan_|__sanitizer_|__sancov_|__tsan_|__msan_)/) instrumented = 1
        next
      }
      if (substr(flags, 6, 1) == "d" || substr(flags, 7, 1) == "f") next  # section and file symbols
      if (!writable(section)) next
      named[section] = 1
      if (!allowed(name)) { ++found; foundSection[found] = section; foundName[found] = name }
      next
    }
    END { finish() }
  ' <<<"$dump")
  if [ -n "$bad" ]; then
    echo "error: writable static data in $f:" >&2
    c++filt <<<"$bad" >&2
    status=1
  fi
done
exit $status
