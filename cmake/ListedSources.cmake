# Sources are listed by hand, one list per folder. So that a file added to a folder but not to
# its list cannot drop out of the build (or a suite out of the tests) unnoticed, each list is
# compared with what the folder holds when CMake runs.
function(rg_check_listed folder pattern)
  file(GLOB present RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}/${folder}"
    "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${pattern}")
  file(RELATIVE_PATH lists "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_LIST_FILE}")
  set(listed)
  foreach(item IN LISTS ARGN)
    get_filename_component(name "${item}" NAME)
    list(APPEND listed "${name}")
  endforeach()
  foreach(name IN LISTS present)
    if(NOT name IN_LIST listed)
      message(FATAL_ERROR "${folder}/${name} is in no source list of ${lists}")
    endif()
  endforeach()
  foreach(name IN LISTS listed)
    if(NOT name IN_LIST present)
      message(FATAL_ERROR "${folder}/${name} is listed in ${lists} but missing")
    endif()
  endforeach()
endfunction()

# Prefixes each name with its folder: rg_sources(VAR folder a.cpp b.cpp ...).
function(rg_sources var folder)
  rg_check_listed("${folder}" "*.cpp" ${ARGN})
  list(TRANSFORM ARGN PREPEND "${folder}/" OUTPUT_VARIABLE result)
  set(${var} ${result} PARENT_SCOPE)
endfunction()
