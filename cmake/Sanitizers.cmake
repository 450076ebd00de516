# The sanitizers a build runs under: DRELVIK_SANITIZE lists them as -fsanitize= takes them
# ("address,undefined"); empty, none. The whole build is instrumented, engine, programs
# and tests alike, and the first finding stops the program. DRELVIK_FUZZ adds libFuzzer's
# coverage instrumentation to the whole build as well.
set(DRELVIK_SANITIZE "" CACHE STRING
    "Sanitizers for the whole build, as -fsanitize= takes them (e.g. address,undefined)")
if(DRELVIK_SANITIZE)
  add_compile_options(-fsanitize=${DRELVIK_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${DRELVIK_SANITIZE})
endif()
if(DRELVIK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
