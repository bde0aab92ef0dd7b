# Holds docs/architecture.md and the sources to the build:
#   cmake -DDOC=docs/architecture.md -DARROWS=<build>/layer-arrows.txt -DSOURCE=<tree>
#         -P check_architecture.cmake
# - The block between "<!-- arrows: begin -->" and "<!-- arrows: end -->" lists,
#   per layer, the layers its library links, as the build wrote them to ARROWS.
# - Every #include "<folder>/..." in a layer's folder names the layer itself or
#   one its arrows reach. The block between "<!-- outside the arrows: begin -->"
#   and "<!-- outside the arrows: end -->" gives the same for folders that are
#   no layer (the simulator): their includes are checked, their links are not.
# - The table of what each layer holds has one row per layer, no other.
# - Every path the document names in backquotes (`control/analog.cpp`,
#   `chips/bench_diagnostics.*`, `tests/probe`) is in the tree.
# - Every global the globals table names in backquotes is in the file it names.
# Every fault found is listed; the check fails when there is one.
cmake_minimum_required(VERSION 3.25)

set(faults "")
macro(fault text)
  list(APPEND faults "${text}")
endmacro()

file(READ "${DOC}" doc)

# The text between two markers of the document; empty (and a fault) when missing.
function(doc_block name out)
  string(FIND "${doc}" "<!-- ${name}: begin -->" begin)
  string(FIND "${doc}" "<!-- ${name}: end -->" end)
  if(begin LESS 0 OR end LESS begin)
    list(APPEND faults "${DOC}: no ${name} block between its markers")
    set(faults "${faults}" PARENT_SCOPE)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  math(EXPR length "${end} - ${begin}")
  string(SUBSTRING "${doc}" ${begin} ${length} block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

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

doc_block("arrows" block)
file(READ "${ARROWS}" built)
arrow_lines("${block}" documented)
arrow_lines("${built}" actual)
if(NOT documented STREQUAL actual)
  string(REPLACE ";" "\n    " shownDocumented "${documented}")
  string(REPLACE ";" "\n    " shownActual "${actual}")
  fault("${DOC} does not show the layers' arrows as the build has them.\n  Documented:\n    ${shownDocumented}\n  Built:\n    ${shownActual}")
endif()

# --- includes ---------------------------------------------------------------
doc_block("outside the arrows" outsideBlock)
arrow_lines("${outsideBlock}" outside)
set(layers "")
foreach(line IN LISTS documented)
  string(REGEX REPLACE " ->.*" "" layer "${line}")
  list(APPEND layers ${layer})
endforeach()
foreach(line IN LISTS documented outside)
  string(REGEX MATCH "^([a-z]+) -> ?(.*)$" _ "${line}")
  set(folder "${CMAKE_MATCH_1}")
  string(REPLACE " " ";" allowed "${CMAKE_MATCH_2}")
  list(APPEND allowed ${folder})
  file(GLOB_RECURSE sources RELATIVE "${SOURCE}"
    "${SOURCE}/${folder}/*.h" "${SOURCE}/${folder}/*.cpp" "${SOURCE}/${folder}/*.c"
    "${SOURCE}/${folder}/*.inc")
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS "${SOURCE}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "\"([^\"/]+)/[^\"]*\"" _ "${line}")
      set(named "${CMAKE_MATCH_1}")
      if(NOT named IN_LIST allowed)
        fault("${source}: ${CMAKE_MATCH_0}: ${folder} has no arrow to ${named}")
      endif()
    endforeach()
  endforeach()
endforeach()

# --- what each layer holds ----------------------------------------------------
string(FIND "${doc}" "| Layer | Holds |" tableStart)
if(tableStart LESS 0)
  fault("${DOC}: no table of what each layer holds (\"| Layer | Holds |\")")
else()
  string(SUBSTRING "${doc}" ${tableStart} -1 rest)
  string(REGEX MATCH "^[^\n]*\n[^\n]*\n((\\|[^\n]*\n)*)" _ "${rest}")
  string(REGEX MATCHALL "\n?\\| `([a-z]+)/` \\|" rows "\n${CMAKE_MATCH_1}")
  set(held "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n?\\| `([a-z]+)/` \\|$" "\\1" name "${row}")
    list(APPEND held ${name})
  endforeach()
  foreach(layer IN LISTS layers)
    if(NOT layer IN_LIST held)
      fault("${DOC}: the layer ${layer} has no row in the table of what each layer holds")
    endif()
  endforeach()
  foreach(name IN LISTS held)
    if(NOT name IN_LIST layers)
      fault("${DOC}: the table of what each layer holds has a row for ${name}, which is no layer")
    endif()
  endforeach()
endif()

# --- paths named --------------------------------------------------------------
string(REGEX MATCHALL "`[a-z][a-z_0-9]*/[A-Za-z0-9_./*-]*`" named "${doc}")
list(REMOVE_DUPLICATES named)
foreach(quoted IN LISTS named)
  string(REGEX REPLACE "^`(.*)`$" "\\1" path "${quoted}")
  # A module may be named without its extension (`sim/usb_emulator`).
  if(EXISTS "${SOURCE}/${path}")
    set(found yes)
  elseif(path MATCHES "[*]")
    file(GLOB found "${SOURCE}/${path}")
  else()
    file(GLOB found "${SOURCE}/${path}.*")
  endif()
  if(NOT found)
    fault("${DOC}: names ${path}, which is not in the tree")
  endif()
endforeach()

# --- the globals --------------------------------------------------------------
string(FIND "${doc}" "| Global | Module |" globalsStart)
if(globalsStart LESS 0)
  fault("${DOC}: no table of the globals (\"| Global | Module |\")")
else()
  string(SUBSTRING "${doc}" ${globalsStart} -1 rest)
  string(REGEX MATCH "^[^\n]*\n[^\n]*\n((\\|[^\n]*\n)*)" _ "${rest}")
  string(REPLACE "\n" ";" rows "${CMAKE_MATCH_1}")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^\\| ([^|]*) \\| `([^`]+)` \\|")
      continue()
    endif()
    set(module "${CMAKE_MATCH_2}")
    string(REGEX MATCHALL "`[^`]+`" globals "${CMAKE_MATCH_1}")
    if(NOT EXISTS "${SOURCE}/${module}")
      continue() # said above, as a path not in the tree
    endif()
    file(READ "${SOURCE}/${module}" text)
    foreach(global IN LISTS globals)
      string(REGEX REPLACE "^`(.*::)?([A-Za-z_][A-Za-z0-9_]*).*`$" "\\2" name "${global}")
      if(NOT text MATCHES "[^A-Za-z0-9_]${name}[^A-Za-z0-9_]")
        fault("${DOC}: the globals table puts ${name} in ${module}, which does not have it")
      endif()
    endforeach()
  endforeach()
endif()

if(faults)
  list(REMOVE_DUPLICATES faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n" shown "${faults}")
  # As written: an error's text would be wrapped.
  message(NOTICE "${shown}")
  message(FATAL_ERROR "The architecture check found ${count} fault(s), above.")
endif()
message(STATUS "The documented arrows are the built ones, every layer's includes follow them, "
  "and the paths and globals the document names are there.")
