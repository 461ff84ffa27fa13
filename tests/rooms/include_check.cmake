# Compiles `#include "HEADER"` with ROOM's include directories (INCLUDES,
# separated by |). EXPECT=refused: it must fail for HEADER not being found.
# EXPECT=reached: it must compile.
file(MAKE_DIRECTORY ${WORK})
# A file of its own per check: the checks run in parallel.
string(MAKE_C_IDENTIFIER "${ROOM}_${EXPECT}_${HEADER}" stem)
set(source ${WORK}/${stem}.cpp)
file(WRITE ${source} "#include \"${HEADER}\"\n")
string(REPLACE "|" ";" includes "${INCLUDES}")
list(TRANSFORM includes PREPEND -I)
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${includes} ${source}
  RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)

# GCC: "HEADER: No such file or directory"; clang: "'HEADER' file not found".
string(FIND "${errors}" "${HEADER}: No such file" gcc_not_found)
string(FIND "${errors}" "'${HEADER}' file not found" clang_not_found)
set(not_found FALSE)
if(gcc_not_found GREATER -1 OR clang_not_found GREATER -1)
  set(not_found TRUE)
endif()

if(EXPECT STREQUAL "refused")
  if(result EQUAL 0)
    message(FATAL_ERROR "${HEADER} compiles from ${ROOM}: the room's walls let it through")
  elseif(NOT not_found)
    message(FATAL_ERROR "${HEADER} failed to compile from ${ROOM}, but not for being out of reach:\n${errors}")
  endif()
  message(STATUS "refused as it should be:\n${errors}")
elseif(EXPECT STREQUAL "reached")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${HEADER} does not compile from ${ROOM}:\n${errors}")
  endif()
else()
  message(FATAL_ERROR "EXPECT is refused or reached, not '${EXPECT}'")
endif()
