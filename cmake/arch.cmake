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
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_runs_x86_64_v3.cpp)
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
