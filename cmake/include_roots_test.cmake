# Checks that an include root refuses what its target does not declare:
# run by CTest (quarn_include_roots_test) with the compiler and the include
# folders of one component's library,
#   cmake -DCXX=... -DSTD=-std=... -DINCLUDES=a|b -DDECLARED=x.h|y.h -DUNDECLARED=z.h -P this
# A file including the DECLARED headers (the component's own and one of
# what it links) must preprocess; one including the UNDECLARED header
# (present under libs/, of a component the library does not link) must
# fail because the header is not found. Preprocessing only, so it takes a
# fraction of a second.
foreach(var CXX INCLUDES DECLARED UNDECLARED WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "include_roots_test: -D${var}=... is missing")
  endif()
endforeach()
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" declared "${DECLARED}")
set(flags ${STD})
foreach(dir ${includes})
  list(APPEND flags -I${dir})
endforeach()
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT EXISTS ${root}/libs/${UNDECLARED})
  message(FATAL_ERROR "include_roots_test: libs/${UNDECLARED} does not exist, so its failing proves nothing")
endif()
file(MAKE_DIRECTORY ${WORK})

function(preprocess out_rc out_text name)
  set(text "")
  foreach(header ${ARGN})
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  file(WRITE ${WORK}/${name}.cpp "${text}")
  execute_process(COMMAND ${CXX} ${flags} -E -o ${WORK}/${name}.i ${WORK}/${name}.cpp
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${err}" PARENT_SCOPE)
endfunction()

preprocess(rc err declared ${declared})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "declared includes (${declared}) do not compile with ${flags}:\n${err}")
endif()
preprocess(rc err undeclared ${UNDECLARED})
if(rc EQUAL 0)
  message(FATAL_ERROR "an undeclared include (${UNDECLARED}) compiles with ${flags}: "
                      "the include root holds more than the target links")
endif()
if(NOT err MATCHES "${UNDECLARED}: No such file or directory")
  message(FATAL_ERROR "an undeclared include (${UNDECLARED}) failed, but not for want of the header:\n${err}")
endif()
message(STATUS "${UNDECLARED} is refused; ${declared} compile")
