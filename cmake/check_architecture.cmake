# Holds docs/architecture.md to the build: the block between the markers
# "<!-- arrows: begin -->" and "<!-- arrows: end -->" must list, per layer, the
# layers its library links, as the build wrote them to ARROWS:
#   cmake -DDOC=docs/architecture.md -DARROWS=<build>/layer-arrows.txt -P check_architecture.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${DOC}" doc)
string(FIND "${doc}" "<!-- arrows: begin -->" begin)
string(FIND "${doc}" "<!-- arrows: end -->" end)
if(begin LESS 0 OR end LESS begin)
  message(FATAL_ERROR "${DOC}: no arrows block between its markers")
endif()
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${doc}" ${begin} ${length} block)

# One "layer -> a b c" per line, whitespace made single.
function(arrow_lines text out)
  string(REPLACE "\n" ";" lines "${text}")
  set(result "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*([a-z]+)[ \t]*->(.*)$")
      set(layer "${CMAKE_MATCH_1}")
      string(STRIP "${CMAKE_MATCH_2}" targets)
      string(REGEX REPLACE "[ \t]+" " " targets "${targets}")
      list(APPEND result "${layer} -> ${targets}")
    endif()
  endforeach()
  list(SORT result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

file(READ "${ARROWS}" built)
arrow_lines("${block}" documented)
arrow_lines("${built}" actual)
if(NOT documented STREQUAL actual)
  string(REPLACE ";" "\n  " documented "${documented}")
  string(REPLACE ";" "\n  " actual "${actual}")
  message(FATAL_ERROR "${DOC} does not show the layers' arrows as the build has them.\n"
    "Documented:\n  ${documented}\nBuilt:\n  ${actual}")
endif()
message(STATUS "The documented arrows are the built ones.")
