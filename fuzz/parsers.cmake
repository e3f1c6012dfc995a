# Shared by the fuzz targets of the reply parsers and the charset routines.
# They compile those sources themselves, sanitized and instrumented, so that
# the fuzz build does not depend on the rest of each module.
if(NOT TARGET zk_fuzz_parsers)
  add_library(zk_fuzz_parsers STATIC
    ${PROJECT_SOURCE_DIR}/src/nntp/NntpParsers.cpp
    ${PROJECT_SOURCE_DIR}/src/newsreader/Charsets.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/CodePage.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/CharsetDb.cpp)
  target_include_directories(zk_fuzz_parsers PUBLIC ${PROJECT_SOURCE_DIR}/src
    PRIVATE ${PROJECT_BINARY_DIR}/src/platform/generated)
  target_compile_definitions(zk_fuzz_parsers PRIVATE ZK_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
  target_compile_options(zk_fuzz_parsers PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(zk_fuzz_parsers PRIVATE ICU::uc ICU::i18n ICU::data)
endif()

# zk_add_fuzzer(NAME SOURCE): a libFuzzer program over the library above.
function(zk_add_fuzzer name source)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE zk_fuzz_parsers)
endfunction()
