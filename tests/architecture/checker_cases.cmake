# The architecture check (cmake/check_architecture.cmake) on small trees of its
# own: the clean tree passes, and each fault the check is there to find fails it
# with the fault named.
#   cmake -DCHECK=<check_architecture.cmake> -DWORK=<scratch folder> -P checker_cases.cmake
cmake_minimum_required(VERSION 3.25)

set(failures "")

# A tree of two layers (top -> low) and a folder outside them (tool -> low),
# with its document and the arrows as a build would write them.
function(base_tree root)
  file(REMOVE_RECURSE "${root}")
  file(WRITE "${root}/doc.md" "# Fixture

<!-- arrows: begin -->
top -> low
low ->
<!-- arrows: end -->

<!-- outside the arrows: begin -->
tool -> low
<!-- outside the arrows: end -->

| Layer | Holds |
|---|---|
| `top/` | the top, `top/a.cpp` |
| `low/` | the bottom, `low/b.h`, `low/b.*`, `low/b` |

| Global | Module | Why |
|---|---|---|
| `counter`, `low::table()` | `low/b.h` | counted |
| local results (file-local) | `top/a.cpp` | no name to check |
")
  file(WRITE "${root}/arrows.txt" "top -> low\nlow -> \n")
  file(WRITE "${root}/top/a.h" "#pragma once\n")
  file(WRITE "${root}/top/a.cpp" "#include \"top/a.h\"\n#include \"low/b.h\"\n#include \"generated.h\"\n#include <vector>\n")
  file(WRITE "${root}/low/b.h" "#pragma once\nextern int counter;\nnamespace low { int *table(); }\n")
  file(WRITE "${root}/low/b.cpp" "#include \"low/b.h\"\nint counter;\n")
  file(WRITE "${root}/tool/t.cpp" "#include \"low/b.h\"\n")
endfunction()

# Runs the check on root; expect is "pass" or a text its failure must contain.
function(expect_check name root expect)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DDOC=${root}/doc.md -DARROWS=${root}/arrows.txt
            -DSOURCE=${root} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}")
  if(expect STREQUAL "pass")
    if(NOT result EQUAL 0)
      list(APPEND failures "${name}: expected to pass, failed:\n${said}")
    endif()
  else()
    string(FIND "${said}" "${expect}" at)
    if(result EQUAL 0 OR at LESS 0)
      list(APPEND failures "${name}: expected a failure saying \"${expect}\", got (${result}):\n${said}")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(root "${WORK}/tree")

base_tree("${root}")
expect_check("clean tree" "${root}" pass)

base_tree("${root}")
file(WRITE "${root}/low/c.cpp" "#include \"low/b.h\"\n  #  include \"top/a.h\"\n")
expect_check("include pointing up" "${root}" "low/c.cpp: \"top/a.h\": low has no arrow to top")

# Around a layer: top -> mid -> low, and top includes low.
base_tree("${root}")
file(READ "${root}/doc.md" doc)
string(REPLACE "top -> low\nlow ->" "top -> mid\nmid -> low\nlow ->" doc "${doc}")
string(REPLACE "| `low/` |" "| `mid/` | the middle |\n| `low/` |" doc "${doc}")
file(WRITE "${root}/doc.md" "${doc}")
file(WRITE "${root}/arrows.txt" "top -> mid\nmid -> low\nlow -> \n")
file(WRITE "${root}/mid/m.h" "#pragma once\n#include \"low/b.h\"\n")
expect_check("include around a layer" "${root}" "top/a.cpp: \"low/b.h\": top has no arrow to low")

base_tree("${root}")
file(WRITE "${root}/tool/u.cpp" "#include \"top/a.h\"\n")
expect_check("outside folder reaching a layer it may not" "${root}"
  "tool/u.cpp: \"top/a.h\": tool has no arrow to top")

base_tree("${root}")
file(APPEND "${root}/low/b.cpp" "#include \"sim/world.h\"\n")
expect_check("include of a folder that is no layer" "${root}" "low has no arrow to sim")

base_tree("${root}")
file(WRITE "${root}/arrows.txt" "top -> low\nlow -> top\n")
expect_check("built arrows not the documented ones" "${root}" "does not show the layers' arrows")

base_tree("${root}")
file(APPEND "${root}/doc.md" "\nMoved: `low/gone.h`.\n")
expect_check("a path no longer in the tree" "${root}" "names low/gone.h, which is not in the tree")

base_tree("${root}")
file(READ "${root}/doc.md" doc)
string(REPLACE "| `top/` | the top, `top/a.cpp` |\n" "" doc "${doc}")
file(WRITE "${root}/doc.md" "${doc}")
expect_check("a layer without its row" "${root}" "the layer top has no row")

base_tree("${root}")
file(READ "${root}/doc.md" doc)
string(REPLACE "| `low/` |" "| `old/` | gone |\n| `low/` |" doc "${doc}")
file(WRITE "${root}/doc.md" "${doc}")
expect_check("a row for no layer" "${root}" "has a row for old, which is no layer")

base_tree("${root}")
file(WRITE "${root}/low/b.h" "#pragma once\nnamespace low { int *table(); }\n")
expect_check("a global no longer where the table puts it" "${root}"
  "puts counter in low/b.h, which does not have it")

file(REMOVE_RECURSE "${root}")
if(failures)
  string(REPLACE ";" "\n" shown "${failures}")
  message(FATAL_ERROR "${shown}")
endif()
message(STATUS "The architecture check passes the clean tree and finds every fault.")
