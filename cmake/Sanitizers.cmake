# The sanitizers a build runs under: DRELVIK_SANITIZE lists them as -fsanitize= takes them
# ("address,undefined", or "thread", which no compiler combines with "address"); empty,
# none. The whole build is instrumented, engine, programs and tests alike, and the first
# finding stops the program (ThreadSanitizer's by TSAN_OPTIONS=halt_on_error=1, which the
# tsan test preset sets). DRELVIK_FUZZ adds libFuzzer's coverage instrumentation to the
# whole build as well.
set(DRELVIK_SANITIZE "" CACHE STRING
    "Sanitizers for the whole build, as -fsanitize= takes them (e.g. address,undefined or thread)")
if(DRELVIK_SANITIZE MATCHES "thread" AND DRELVIK_SANITIZE MATCHES "address")
  message(FATAL_ERROR "DRELVIK_SANITIZE=${DRELVIK_SANITIZE}: thread and address cannot be combined")
endif()
if(DRELVIK_SANITIZE)
  add_compile_options(-fsanitize=${DRELVIK_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${DRELVIK_SANITIZE})
endif()
if(DRELVIK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
