# Sourced by the Windows checks: what a PE file's header says of its hardening.
#
#   pe_missing_flags FILE   prints the ASLR and DEP bits that FILE's DllCharacteristics lack
#                           (HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT), one a line; nothing
#                           when it has all three
#   pe_relocations_stripped FILE   true when FILE carries no base relocations

pe_missing_flags() {
  local characteristics
  characteristics=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
  for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    grep -qE "^\s+$flag\$" <<<"$characteristics" || echo "$flag"
  done
}

pe_relocations_stripped() {
  local headers
  headers=$(x86_64-w64-mingw32-objdump -p "$1")
  grep -q 'relocations stripped' <<<"$headers"
}
