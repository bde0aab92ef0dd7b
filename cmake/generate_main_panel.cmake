# Writes the panel's control constants and the table of its controls from the
# panel resource, so that ui/main.uir is their one source:
#   cmake -DUIR=ui/main.uir -DOUT=<dir> -P cmake/generate_main_panel.cmake
# gives <dir>/ui/main_panel_ids.h (the panel and control ids, included by
# ui/main_panel.h) and <dir>/ui/main_panel_controls.inc (one row per control:
# id, constant, CTRL_* kind; read by ui/main_panel.cpp). The build runs it
# whenever main.uir changes; scripts/fuzz.sh runs it for the sources it
# compiles outside CMake. A file whose text is already right is left alone, so
# an unchanged resource rebuilds nothing.
cmake_minimum_required(VERSION 3.25)

if(NOT UIR OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DUIR=<main.uir> -DOUT=<dir> -P generate_main_panel.cmake")
endif()

file(READ "${UIR}" uir)
string(JSON panels LENGTH "${uir}" panels)
if(NOT panels EQUAL 1)
  message(FATAL_ERROR "${UIR}: one panel expected, found ${panels}")
endif()
string(JSON panel_id GET "${uir}" panels 0 id)
string(JSON panel GET "${uir}" panels 0 constant)
string(JSON count LENGTH "${uir}" panels 0 controls)

set(kinds command checkbox slide ring listbox string textmsg decoration timer)
set(ids "")
set(rows "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON id GET "${uir}" panels 0 controls ${i} id)
  string(JSON constant GET "${uir}" panels 0 controls ${i} constant)
  string(JSON kind GET "${uir}" panels 0 controls ${i} kind)
  if(NOT kind IN_LIST kinds)
    message(FATAL_ERROR "${UIR}: control ${constant} has the unknown kind \"${kind}\"")
  endif()
  string(TOUPPER "${kind}" style)
  string(APPEND ids "    ${panel}_${constant} = ${id},\n")
  string(APPEND rows "{${panel}_${constant}, \"${constant}\", CTRL_${style}},\n")
endforeach()

set(banner "// Generated from ui/main.uir by cmake/generate_main_panel.cmake: do not edit.")
set(header "${banner}
// The panel and control constants of the resource, each with the panel's
// prefix (a C++ name cannot start with a digit, as 2633_ON_OFF does).
#pragma once

enum { ${panel} = ${panel_id} };

enum {
${ids}};
")
set(table "${banner}
// clang-format off
${rows}// clang-format on
")

function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

file(MAKE_DIRECTORY "${OUT}/ui")
write_if_changed("${OUT}/ui/main_panel_ids.h" "${header}")
write_if_changed("${OUT}/ui/main_panel_controls.inc" "${table}")
