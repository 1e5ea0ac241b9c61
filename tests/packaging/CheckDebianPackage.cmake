# Makes the Debian package of a build, unpacks it into a scratch root and runs the
# programs from there. lintian, when it is installed, must report no error.
#   cmake -DBUILD_DIR=<build> -DWORK=<scratch folder> -DCPACK=<cpack> -DVERSION=<x.y.z>
#         -DCLI_MAN_PAGE=<1 when help2man made quiltview-cli's man page> -P CheckDebianPackage.cmake
# Prints "SKIPPED" when the build makes no package or a Debian tool is missing.

if(NOT EXISTS "${BUILD_DIR}/CPackConfig.cmake")
  message("SKIPPED: this build makes no package (the window program is not built)")
  return()
endif()
if(NOT CPACK OR NOT EXISTS "${CPACK}")
  message("SKIPPED: cpack not found")
  return()
endif()
foreach(tool IN ITEMS dpkg dpkg-deb dpkg-shlibdeps)
  string(MAKE_C_IDENTIFIER "${tool}" var)
  find_program(${var} ${tool})
  if(NOT ${var})
    message("SKIPPED: ${tool} not found (scripts/install-deps installs it)")
    return()
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${result}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
run("${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK}/out")
run("${dpkg}" --print-architecture)
string(STRIP "${out}" arch)
set(deb "${WORK}/out/quiltview_${VERSION}-1_${arch}.deb")
if(NOT EXISTS "${deb}")
  file(GLOB made "${WORK}/out/*.deb")
  message(FATAL_ERROR "no ${deb}; cpack made: ${made}")
endif()

# The control fields a user and apt see; Depends comes from dpkg-shlibdeps.
run("${dpkg_deb}" --field "${deb}")
set(control "${out}")
foreach(expected IN ITEMS
    "Package: quiltview\n"
    "Version: ${VERSION}-1\n"
    "Architecture: ${arch}\n"
    "Section: graphics\n"
    "Priority: optional\n"
    "Maintainer: [^\n]+ <[^\n]+@[^\n]+>\n"
    "Depends: ([^\n]*, )?libc6[ ,\n]"
    "Depends: ([^\n]*, )?libjpeg62-turbo[ ,\n]"
    "Depends: ([^\n]*, )?libqt6widgets6[ ,\n]"
    "Description: [^\n]+\n [^\n]+")
  if(NOT control MATCHES "${expected}")
    message(FATAL_ERROR "the control fields do not match '${expected}':\n${control}")
  endif()
endforeach()

# Exactly these files, below /usr, owned by root, with Debian's permissions.
set(expected_files
    ./usr/bin/quiltview
    ./usr/bin/quiltview-cli
    ./usr/share/applications/quiltview.desktop
    ./usr/share/icons/hicolor/scalable/apps/quiltview.svg
    ./usr/share/man/man1/quiltview.1.gz
    ./usr/share/doc/quiltview/copyright
    ./usr/share/doc/quiltview/changelog.Debian.gz)
if(CLI_MAN_PAGE)
  list(APPEND expected_files ./usr/share/man/man1/quiltview-cli.1.gz)
else()
  message("help2man was missing when the build was configured: quiltview-cli's man page is not checked")
endif()
run("${dpkg_deb}" --contents "${deb}")
string(REGEX REPLACE "\n$" "" listing "${out}")
string(REPLACE "\n" ";" listing "${listing}")
set(files "")
foreach(line IN LISTS listing)
  if(NOT line MATCHES "^([-dl][-rwxsStT]+) +([^ ]+) +[0-9]+ +[-0-9]+ +[:0-9]+ +(.+)$")
    message(FATAL_ERROR "unexpected line in dpkg-deb --contents: ${line}")
  endif()
  set(mode "${CMAKE_MATCH_1}")
  set(owner "${CMAKE_MATCH_2}")
  set(path "${CMAKE_MATCH_3}")
  if(NOT path MATCHES "^\\./usr/")
    message(FATAL_ERROR "outside /usr: ${line}")
  endif()
  if(mode MATCHES "^d")
    set(wanted drwxr-xr-x)
  elseif(path MATCHES "^\\./usr/bin/")
    set(wanted -rwxr-xr-x)
    list(APPEND files "${path}")
  else()
    set(wanted -rw-r--r--)
    list(APPEND files "${path}")
  endif()
  if(NOT mode STREQUAL wanted OR NOT owner STREQUAL "root/root")
    message(FATAL_ERROR "want ${wanted} root/root: ${line}")
  endif()
endforeach()
list(SORT files)
list(SORT expected_files)
if(NOT files STREQUAL expected_files)
  string(REPLACE ";" "\n  " files "${files}")
  string(REPLACE ";" "\n  " expected_files "${expected_files}")
  message(FATAL_ERROR "the package holds\n  ${files}\nnot\n  ${expected_files}")
endif()

# Unpacked as dpkg would install it, the programs run and name the package's version.
run("${dpkg_deb}" -x "${deb}" "${WORK}/root")
foreach(program IN ITEMS quiltview-cli quiltview)
  run("${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY "${WORK}/root/usr/bin/${program}" --version)
  if(NOT out STREQUAL "${program} ${VERSION}\n")
    message(FATAL_ERROR "${program} --version printed '${out}', not '${program} ${VERSION}'")
  endif()
endforeach()

# Stripped, and no search path of their own for libraries.
find_program(readelf readelf)
if(readelf)
  foreach(program IN ITEMS quiltview-cli quiltview)
    run("${readelf}" --sections --dynamic "${WORK}/root/usr/bin/${program}")
    if(out MATCHES "\\.symtab|\\((RPATH|RUNPATH)\\)")
      message(FATAL_ERROR "${program} is not stripped or carries a library search path:\n${out}")
    endif()
  endforeach()
endif()

# The man pages and the changelog, decompressed.
set(documents
    "man/man1/quiltview.1.gz|\\.TH QUILTVIEW 1 [^\n]*\"Quiltview ${VERSION}\"[^\n]*\n\\.SH NAME\nquiltview \\\\- "
    "doc/quiltview/changelog.Debian.gz|^quiltview \\(${VERSION}-1\\) ")
if(CLI_MAN_PAGE)
  list(APPEND documents
       "man/man1/quiltview-cli.1.gz|\\.TH QUILTVIEW-CLI \"1\" [^\n]*\"quiltview-cli ${VERSION}\"[^\n]*\n\\.SH NAME\nquiltview-cli \\\\- [^\n]*\n\\.SH SYNOPSIS\n\\.B quiltview-cli\n[^\n]*columns N[^\n]*PICTURE"
       "man/man1/quiltview-cli.1.gz|\n\\.SH ENVIRONMENT\n")
endif()
foreach(document IN LISTS documents)
  string(REPLACE "|" ";" document "${document}")
  list(GET document 0 file)
  list(GET document 1 pattern)
  run(gzip -dc "${WORK}/root/usr/share/${file}")
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "${file} does not match '${pattern}':\n${out}")
  endif()
endforeach()

# Debian's own checks. Warnings are printed, errors fail the test.
find_program(lintian lintian)
if(lintian)
  execute_process(COMMAND "${lintian}" --fail-on none "${deb}" OUTPUT_VARIABLE report ERROR_VARIABLE report
                  RESULT_VARIABLE result)
  message("lintian:\n${report}")
  if(NOT result EQUAL 0 OR report MATCHES "(^|\n)E: ")
    message(FATAL_ERROR "lintian found errors (status ${result})")
  endif()
else()
  message("lintian not found: the package was not checked by it")
endif()
message("package: ${deb}")
