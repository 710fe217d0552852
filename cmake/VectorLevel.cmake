# RANDGLATT_VECTOR_LEVEL caps the vector level of the whole program (portable, avx2 or avx512):
# the cleaner never chooses a wider one, whatever the processor has, so that the program can be
# built, tested and measured at each level on one machine. Empty: the widest the processor has.
# A build setting only: the cap is compiled in and nothing reads it at run time.
set(RANDGLATT_VECTOR_LEVEL "" CACHE STRING "Widest vector level the program uses: portable, avx2, avx512 (empty: the widest the processor has)")
set_property(CACHE RANDGLATT_VECTOR_LEVEL PROPERTY STRINGS "" portable avx2 avx512)
set(RG_VECTOR_LEVELS portable avx2 avx512)

# Gives target the cap as RANDGLATT_VECTOR_CAP, the index of the widest level it may use.
function(rg_vector_cap target)
  if(RANDGLATT_VECTOR_LEVEL STREQUAL "")
    return()
  endif()
  list(FIND RG_VECTOR_LEVELS "${RANDGLATT_VECTOR_LEVEL}" cap)
  if(cap LESS 0)
    message(FATAL_ERROR "RANDGLATT_VECTOR_LEVEL is '${RANDGLATT_VECTOR_LEVEL}': it must be portable, avx2, avx512 or empty")
  endif()
  target_compile_definitions(${target} PRIVATE RANDGLATT_VECTOR_CAP=${cap})
endfunction()
