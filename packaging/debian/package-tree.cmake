# Run by cpack once the suite is installed into the package's tree, before
# the package is made: what Debian's own tools do to a package's tree.
#   - every program and shared library is stripped, its debug symbols kept
#     apart in the package sentravo-dbgsym (usr/lib/debug/.build-id/NN/
#     REST.debug, found by the build ID; the stripped file names its debug
#     file too), which is made here beside the package;
#   - the manual pages are compressed (gzip -9n);
#   - usr/share/doc/sentravo holds the copyright (packaging/debian/copyright)
#     and changelog.Debian.gz, whose one entry names the package's version
#     and the commit it was made from.
set(tree "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(package "${CPACK_PACKAGE_NAME}")
set(version "${CPACK_DEBIAN_PACKAGE_VERSION}")
set(source "${CPACK_SENTRAVO_SOURCE_DIR}")
if(NOT EXISTS "${tree}/usr" OR version STREQUAL "")
  message(FATAL_ERROR "package-tree: no tree under ${tree}, or no version")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "package-tree: \"${ARGN}\" failed (${result}): ${output}")
  endif()
endfunction()

set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(dir_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debug symbols.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE)
set(debug_tree "${CPACK_TOPLEVEL_DIRECTORY}/${package}-dbgsym")
file(REMOVE_RECURSE "${debug_tree}")
set(build_ids "")
file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${tree}/usr/*")
list(SORT candidates)
foreach(path IN LISTS candidates)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  file(READ "${path}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND env LC_ALL=C readelf -n "${path}" OUTPUT_VARIABLE notes RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "package-tree: ${path} has no build ID")
  endif()
  set(id_start "${CMAKE_MATCH_1}")
  set(id_rest "${CMAKE_MATCH_2}")
  list(APPEND build_ids "${id_start}${id_rest}")
  set(debug_file "${debug_tree}/usr/lib/debug/.build-id/${id_start}/${id_rest}.debug")
  get_filename_component(debug_dir "${debug_file}" DIRECTORY)
  file(MAKE_DIRECTORY "${debug_dir}")
  run(objcopy --only-keep-debug --compress-debug-sections "${path}" "${debug_file}")
  file(CHMOD "${debug_file}" PERMISSIONS ${file_mode})
  get_filename_component(name "${path}" NAME)
  if(name MATCHES "\\.so(\\.|$)")
    # A library keeps the symbols others link against.
    run(strip --remove-section=.comment --remove-section=.note --strip-unneeded "${path}")
  else()
    run(strip --remove-section=.comment --remove-section=.note "${path}")
  endif()
  run(objcopy "--add-gnu-debuglink=${debug_file}" "${path}")
endforeach()

# Manual pages.
file(GLOB_RECURSE pages LIST_DIRECTORIES false "${tree}/usr/share/man/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$" AND NOT IS_SYMLINK "${page}")
    run(gzip -9nf "${page}")
  endif()
endforeach()

# The copyright and the changelog.
set(doc "${tree}/usr/share/doc/${package}")
file(MAKE_DIRECTORY "${doc}")
file(CHMOD "${tree}/usr/share/doc" "${doc}" PERMISSIONS ${dir_mode})
file(COPY_FILE "${source}/packaging/debian/copyright" "${doc}/copyright")
file(CHMOD "${doc}/copyright" PERMISSIONS ${file_mode})
set(commit "")
set(date "")
find_program(git git)
if(git)
  execute_process(COMMAND "${git}" -C "${source}" log -1 --format=%H%n%cD
                  OUTPUT_VARIABLE commit_lines OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE result)
  if(result EQUAL 0 AND commit_lines MATCHES "^([0-9a-f]+)\n(.+)$")
    set(commit "${CMAKE_MATCH_1}")
    set(date "${CMAKE_MATCH_2}")
  endif()
endif()
if(commit STREQUAL "")
  set(entry "  * Built from sources outside a git checkout.")
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
else()
  set(entry "  * Built from the sources at commit ${commit}")
  if(version MATCHES "\\.dirty-")
    string(APPEND entry "\n    with changes not committed")
  endif()
  string(APPEND entry ".")
endif()
file(WRITE "${doc}/changelog.Debian"
     "${package} (${version}) unstable; urgency=medium\n\n${entry}\n\n -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
file(CHMOD "${doc}/changelog.Debian" PERMISSIONS ${file_mode})
run(gzip -9nf "${doc}/changelog.Debian")

# The debug symbols' package, when there are any: it needs the package of
# the same version, and shares its documentation.
if(build_ids)
  list(JOIN build_ids " " build_id_list)
  file(MAKE_DIRECTORY "${debug_tree}/DEBIAN" "${debug_tree}/usr/share/doc")
  file(CREATE_LINK "${package}" "${debug_tree}/usr/share/doc/${package}-dbgsym" SYMBOLIC)
  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE "${debug_tree}" "${debug_tree}/usr/lib/*")
  list(SORT debug_files)
  set(md5sums "")
  set(size 0)
  foreach(relative IN LISTS debug_files)
    file(MD5 "${debug_tree}/${relative}" sum)
    string(APPEND md5sums "${sum}  ${relative}\n")
    file(SIZE "${debug_tree}/${relative}" bytes)
    math(EXPR size "${size} + (${bytes} + 1023) / 1024")
  endforeach()
  file(WRITE "${debug_tree}/DEBIAN/md5sums" "${md5sums}")
  file(WRITE "${debug_tree}/DEBIAN/control"
       "Package: ${package}-dbgsym\n"
       "Source: ${package}\n"
       "Version: ${version}\n"
       "Architecture: ${architecture}\n"
       "Maintainer: ${CPACK_PACKAGE_CONTACT}\n"
       "Installed-Size: ${size}\n"
       "Depends: ${package} (= ${version})\n"
       "Section: debug\n"
       "Priority: optional\n"
       "Description: debug symbols for ${package}\n"
       "Auto-Built-Package: debug-symbols\n"
       "Build-Ids: ${build_id_list}\n")
  file(GLOB_RECURSE debug_dirs LIST_DIRECTORIES true "${debug_tree}/*")
  foreach(path IN LISTS debug_dirs)
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      file(CHMOD "${path}" PERMISSIONS ${dir_mode})
    elseif(NOT IS_SYMLINK "${path}")
      file(CHMOD "${path}" PERMISSIONS ${file_mode})
    endif()
  endforeach()
  file(CHMOD "${debug_tree}" PERMISSIONS ${dir_mode})
  set(compression "${CPACK_DEBIAN_COMPRESSION_TYPE}")
  if(compression STREQUAL "" OR compression STREQUAL "lzma")
    set(compression xz)
  endif()
  file(MAKE_DIRECTORY "${CPACK_PACKAGE_DIRECTORY}")
  set(debug_package "${CPACK_PACKAGE_DIRECTORY}/${package}-dbgsym_${version}_${architecture}.ddeb")
  string(REGEX REPLACE "^[0-9]+:" "" debug_package "${debug_package}")
  run(dpkg-deb --root-owner-group "-Z${compression}" --build "${debug_tree}" "${debug_package}")
  message(STATUS "package-tree: ${debug_package} made (${size} KiB of debug symbols)")
endif()
