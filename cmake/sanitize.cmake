# HALCY_SANITIZE=address builds everything with AddressSanitizer (with its leak
# checker) and UndefinedBehaviorSanitizer, including float-to-integer casts
# that overflow; HALCY_SANITIZE=thread builds with ThreadSanitizer. Every
# finding stops the program (no recovery), so a test with a finding fails.
# scripts/sanitize configures a build directory of its own for each.
set(HALCY_SANITIZE "" CACHE STRING "Build with sanitizers: address (ASan+UBSan) or thread (TSan)")
set_property(CACHE HALCY_SANITIZE PROPERTY STRINGS "" address thread)

if(HALCY_SANITIZE STREQUAL "address")
  set(HALCY_SANITIZE_FLAGS -fsanitize=address,undefined,float-cast-overflow
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(HALCY_SANITIZE STREQUAL "thread")
  set(HALCY_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT HALCY_SANITIZE STREQUAL "")
  message(FATAL_ERROR "HALCY_SANITIZE must be address, thread or empty, not '${HALCY_SANITIZE}'")
endif()

if(HALCY_SANITIZE_FLAGS)
  add_compile_options(${HALCY_SANITIZE_FLAGS})
  add_link_options(${HALCY_SANITIZE_FLAGS})
  # GCC's flow analysis sees the sanitizers' checks as paths where values are
  # unset and warns inside the standard library (std::function in <regex>);
  # the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
    # Asio brackets each handler call with std::atomic_thread_fence, which
    # ThreadSanitizer does not model; GCC 12 warns about every such call
    # (-Wtsan). The handlers' own synchronisation is what the runs check.
    if(HALCY_SANITIZE STREQUAL "thread")
      add_compile_options(-Wno-tsan)
    endif()
  endif()
endif()

# HALCY_FUZZ=ON (fuzz/run) instruments every library for libFuzzer, with
# AddressSanitizer and UndefinedBehaviorSanitizer, so that the code under test
# is guided and checked wherever it lives; only the fuzz targets link the
# fuzzer's main. It needs clang 16 or later: libstdc++ 12 offers std::expected
# only to a compiler that announces C++20 concepts in full (__cpp_concepts
# 202002). Clang 16 implements what <expected> needs (constrained special
# member functions) but announces 201907, so the fuzz build announces 202002
# where the compiler does not; clang 14 lacks the feature and cannot build std::expected.
if(HALCY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "HALCY_FUZZ=ON needs clang 16 or later (fuzz/run uses clang++-16)")
  endif()
  set(HALCY_FUZZ_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${HALCY_FUZZ_FLAGS} -fsanitize=fuzzer-no-link)
  add_link_options(${HALCY_FUZZ_FLAGS})
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#if __cpp_concepts < 202002L\n#error concepts announced as C++20 draft\n#endif\nint main() {}"
                            HALCY_CONCEPTS_ANNOUNCED)
  if(NOT HALCY_CONCEPTS_ANNOUNCED)
    add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
  endif()
endif()
