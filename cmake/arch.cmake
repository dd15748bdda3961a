# Chooses the instruction set of the project's code (NORV_ARCH_FLAGS) and proves that the
# compiler builds correct code with it.
#
# The default is x86-64-v3 (AVX2 and FMA, Haswell and Zen onwards) rather than -march=native:
# it measured as fast as native on an AVX-512 host, builds the same binary on every host
# that can run it, and avoids a GCC 12 miscompilation that native triggers there (see
# constant_store_probe.cpp). Numbers agree with the portable build either way: there is no
# FMA contraction (-ffp-contract=off).
set(_norv_arch "${NORV_ARCH}")
if(_norv_arch STREQUAL "x86-64-v3")
  try_run(_norv_v3_runs _norv_v3_compiles
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_runs.cpp)
  if(NOT _norv_v3_compiles OR NOT _norv_v3_runs EQUAL 0)
    message(STATUS "NORV: this host cannot run x86-64-v3 code (no AVX2/FMA); building portable code")
    set(_norv_arch portable)
  endif()
endif()
if(_norv_arch STREQUAL "portable" OR _norv_arch STREQUAL "")
  set(NORV_ARCH_FLAGS "")
else()
  set(NORV_ARCH_FLAGS -march=${_norv_arch})
endif()

# Run the probe with the flags of this build type; if it fails, keep memory copies to
# 128-bit pieces (the faulty expansion is of 256-bit ones) and prove that again.
set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
function(_norv_probe result flags)
  try_run(_run _compiles SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/constant_store_probe.cpp
          COMPILE_DEFINITIONS ${flags} -fno-math-errno -ffp-contract=off
          CXX_STANDARD 20 RUN_OUTPUT_VARIABLE _out)
  if(_compiles AND _run EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
_norv_probe(_norv_ok "${NORV_ARCH_FLAGS}")
if(NOT _norv_ok)
  set(_norv_guard -mmove-max=128 -mstore-max=128)
  _norv_probe(_norv_ok "${NORV_ARCH_FLAGS};${_norv_guard}")
  if(NOT _norv_ok)
    message(FATAL_ERROR "NORV: ${CMAKE_CXX_COMPILER} miscompiles constant copies with "
                        "'${NORV_ARCH_FLAGS}'; choose another NORV_ARCH or compiler")
  endif()
  message(STATUS "NORV: ${CMAKE_CXX_COMPILER} miscompiles 256-bit constant copies with "
                 "'${NORV_ARCH_FLAGS}'; copying by 128-bit pieces")
  list(APPEND NORV_ARCH_FLAGS ${_norv_guard})
endif()
message(STATUS "NORV: instruction set ${_norv_arch} (${NORV_ARCH_FLAGS})")

# The 8-lane kernels compiled for AVX-512 (src/numerics/normal_wide_avx512.cpp), whichever
# NORV_ARCH the rest has: the program calls them only where the CPU has AVX-512 and they
# are chosen (src/numerics/kernel_choice.cpp). GCC before 12.3 miscompiles 256- and 512-bit
# constant copies at this level (the probe fails with -march=x86-64-v4 on an AVX-512 host),
# so block moves are kept to 128-bit pieces there; the kernels load and store their
# vectors by type, not by block moves, so this costs them nothing. The probe runs with
# these flags here where this host can run them, and in the suite
# (Build.ConstantCopiesSurviveTheOptimiser.avx512) on every host that can.
set(NORV_AVX512_FLAGS "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-march=x86-64-v4 _norv_has_v4_flag)
  if(_norv_has_v4_flag)
    set(NORV_AVX512_FLAGS -march=x86-64-v4)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 12.3)
      list(APPEND NORV_AVX512_FLAGS -mmove-max=128 -mstore-max=128)
    endif()
    try_run(_norv_v4_runs _norv_v4_compiles SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_runs.cpp
            COMPILE_DEFINITIONS -DNORV_LEVEL_V4)
    if(_norv_v4_compiles AND _norv_v4_runs EQUAL 0)
      _norv_probe(_norv_v4_ok "${NORV_AVX512_FLAGS}")
      if(NOT _norv_v4_ok)
        message(FATAL_ERROR "NORV: ${CMAKE_CXX_COMPILER} miscompiles constant copies with "
                            "'${NORV_AVX512_FLAGS}' (the AVX-512 kernels' flags)")
      endif()
      message(STATUS "NORV: AVX-512 kernels (${NORV_AVX512_FLAGS}), probe passed on this host")
    else()
      message(STATUS "NORV: AVX-512 kernels (${NORV_AVX512_FLAGS}); this host cannot run them "
                     "(their probe runs in the suite where the CPU can)")
    endif()
  endif()
endif()
