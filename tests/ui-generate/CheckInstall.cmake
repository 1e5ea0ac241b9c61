# Installs the build into a private prefix and checks that a desktop finds the program
# there: the executables, the menu entry and its icon.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder> -P CheckInstall.cmake
# Prints "SKIPPED" while the packaging folder is not part of the build.

if(NOT EXISTS "${BUILD_DIR}/packaging/cmake_install.cmake")
  message("SKIPPED: the packaging rules are not part of this build")
  return()
endif()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(desktop "${PREFIX}/share/applications/quiltview.desktop")
set(icon "${PREFIX}/share/icons/hicolor/scalable/apps/quiltview.svg")
foreach(file IN ITEMS "${desktop}" "${icon}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}\n${output}")
  endif()
endforeach()

# The executables, once their folders have install rules.
foreach(program IN ITEMS app/quiltview cli/quiltview-cli)
  get_filename_component(folder "${program}" DIRECTORY)
  get_filename_component(name "${program}" NAME)
  set(rules "")
  if(EXISTS "${BUILD_DIR}/src/${folder}/cmake_install.cmake")
    file(READ "${BUILD_DIR}/src/${folder}/cmake_install.cmake" rules)
  endif()
  string(FIND "${rules}" "TYPE EXECUTABLE" hasRule)
  if(hasRule GREATER -1 AND NOT EXISTS "${PREFIX}/bin/${name}")
    message(FATAL_ERROR "not installed: ${PREFIX}/bin/${name}")
  elseif(hasRule EQUAL -1)
    message("no install rule yet for ${name}")
  endif()
endforeach()

# The menu entry: one [Desktop Entry] group with the keys a menu needs.
file(STRINGS "${desktop}" lines)
list(GET lines 0 first)
if(NOT first STREQUAL "[Desktop Entry]")
  message(FATAL_ERROR "the entry does not start with [Desktop Entry]: ${first}")
endif()
foreach(expected IN ITEMS "Type=Application" "Name=Quiltview" "Exec=quiltview %f" "Icon=quiltview" "Terminal=false")
  list(FIND lines "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing in the desktop entry: ${expected}")
  endif()
endforeach()
list(FILTER lines INCLUDE REGEX "^Categories=")
if(NOT lines MATCHES "^Categories=(.*;)?Graphics;")
  message(FATAL_ERROR "the desktop entry is not in the Graphics category: ${lines}")
endif()

# The icon is an SVG document of its own.
file(READ "${icon}" svg)
if(NOT svg MATCHES "<svg[^>]*xmlns=\"http://www.w3.org/2000/svg\"[^>]*viewBox=")
  message(FATAL_ERROR "the icon is not a scalable SVG document")
endif()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND "${VALIDATE}" "${desktop}" RESULT_VARIABLE valid OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(NOT valid EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate: ${report}")
  endif()
endif()
message("installed: ${desktop}, ${icon}")
