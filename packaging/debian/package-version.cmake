# Read by cpack before it makes the package: the package's version, unless
# the command line gave one (cpack -D CPACK_DEBIAN_PACKAGE_VERSION=V).
#
#   <project version>+git<commit date>.<commits>.<commit>-1
#
# e.g. 0.1+git20261217.353.1d1a838-1: the commit the sources are at, its
# date (UTC) and the number of commits up to it, so that a package of a
# later commit has a later version and upgrades the one before; ".dirty"
# follows the commit when the sources hold changes not committed. Without
# git, or outside a checkout, the version is the project's alone ("0.1-1").
# The Debian revision "-1" says that the package is not native: the
# upstream version is the project's own.
if(NOT CPACK_DEBIAN_PACKAGE_VERSION)
  set(sentravo_upstream "${CPACK_PACKAGE_VERSION}")
  find_program(sentravo_git git)
  if(sentravo_git)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${sentravo_git}" -C "${CPACK_SENTRAVO_SOURCE_DIR}"
                            log -1 --format=%cd.%h
                            --date=format-local:%Y%m%d
                    OUTPUT_VARIABLE sentravo_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE sentravo_git_result)
    execute_process(COMMAND "${sentravo_git}" -C "${CPACK_SENTRAVO_SOURCE_DIR}" rev-list --count HEAD
                    OUTPUT_VARIABLE sentravo_count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${sentravo_git}" -C "${CPACK_SENTRAVO_SOURCE_DIR}" status --porcelain
                            --untracked-files=no
                    OUTPUT_VARIABLE sentravo_changes ERROR_QUIET)
    if(sentravo_git_result EQUAL 0 AND sentravo_commit MATCHES "^([0-9]+)\\.([0-9a-f]+)$")
      set(sentravo_upstream "${sentravo_upstream}+git${CMAKE_MATCH_1}.${sentravo_count}.${CMAKE_MATCH_2}")
      if(NOT sentravo_changes STREQUAL "")
        string(APPEND sentravo_upstream ".dirty")
      endif()
    endif()
  endif()
  set(CPACK_DEBIAN_PACKAGE_VERSION "${sentravo_upstream}-1")
endif()
