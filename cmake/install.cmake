# Installing the suite (`cmake --install build --prefix P`, `make install
# PREFIX=P [DESTDIR=D]`) and its Debian package (CPack, `make package`).
# Included by the top CMakeLists.txt once the product's folders are read;
# what the build makes for itself (tests, fuzz targets, benchmarks, the
# manual pages' generator) is not installed.
#
# The programs find each other, their libraries (RUNPATH $ORIGIN), the
# extension agents, the process manager's registrations (.lrf), the map
# applications' (.app) and the suite's data (<program dir>/../share) beside
# themselves, as they do in build/bin; the installed tree keeps that layout:
#
#   P/lib/sentravo/bin/      every program and shared library, *.lrf, *.app
#   P/lib/sentravo/share     a link to ../../share/sentravo
#   P/share/sentravo/        setup/, console/, help/, mif/ (build/share)
#   P/bin/                   links to the commands people type
#   P/share/snmp/mibs/       SENTRAVO-MIB.txt
#   P/share/man/man1, man8   the manual pages
#   P/lib/systemd/system/    the units of the station: sentravo.target, the
#                            set-up and the services it starts
#
# A program, command or data file added to the build lands in the installed
# tree without a change here; a daemon that people do not start by hand, or
# a program whose name another package's command has, goes into
# sentravo_private_programs.
include(GNUInstallDirs)

set(sentravo_program_dir lib/sentravo/bin)
set(sentravo_data_dir ${CMAKE_INSTALL_DATADIR}/sentravo)
set(SENTRAVO_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
  "Where the systemd units are installed, under the install prefix unless absolute")

# Programs that stay in the program directory, out of P/bin: the daemons
# that the services layer, systemd or the process manager start, and `net`
# and `reg`, whose names other packages' commands have.
set(sentravo_private_programs
  AlertIntake snmptrapsvc snmpsvc ovspmd ovtrapd MapSync MapPainter MapLauncher net reg)

# The units, named for what they run; their ExecStart lines name the
# programs of the prefix the tree is installed under. sentravo.target starts
# the others; it alone is enabled.
set(sentravo_units
  sentravo.target sentravo-station-setup.service sentravo-snmptrapsvc.service sentravo-snmpsvc.service
  sentravo-alertintake.service sentravo-ovspmd.service)

# Every program and shared library of the product's folders.
function(sentravo_installable_targets dir out)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    sentravo_installable_targets(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(sentravo_product_layers ${sentravo_layers})
list(REMOVE_ITEM sentravo_product_layers tests fuzz bench man)
set(sentravo_installed_targets "")
foreach(layer ${sentravo_product_layers})
  if(EXISTS ${PROJECT_SOURCE_DIR}/${layer}/CMakeLists.txt)
    sentravo_installable_targets(${PROJECT_SOURCE_DIR}/${layer} found)
    list(APPEND sentravo_installed_targets ${found})
  endif()
endforeach()

# Installed, each finds its libraries beside itself, never in the build.
set_target_properties(${sentravo_installed_targets} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${sentravo_installed_targets}
  RUNTIME DESTINATION ${sentravo_program_dir}
  LIBRARY DESTINATION ${sentravo_program_dir})
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/ DESTINATION ${sentravo_program_dir}
  FILES_MATCHING PATTERN "*.lrf" PATTERN "*.app")
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/ DESTINATION ${sentravo_data_dir})

if(EXISTS ${PROJECT_SOURCE_DIR}/mibs/SENTRAVO-MIB.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/mibs/SENTRAVO-MIB.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/snmp/mibs)
endif()
install(DIRECTORY ${CMAKE_BINARY_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR} OPTIONAL)

# The links: P/lib/sentravo/share to the data, P/bin/<command> to each
# command. Relative, so that they hold under DESTDIR and in the package.
set(sentravo_commands "")
foreach(target ${sentravo_installed_targets})
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE" AND NOT name IN_LIST sentravo_private_programs)
    list(APPEND sentravo_commands ${name})
  endif()
endforeach()
list(SORT sentravo_commands)
file(RELATIVE_PATH sentravo_share_link /P/lib/sentravo /P/${sentravo_data_dir})
file(RELATIVE_PATH sentravo_command_link /P/${CMAKE_INSTALL_BINDIR} /P/${sentravo_program_dir})
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/${CMAKE_INSTALL_BINDIR}\")
  set(links \"lib/sentravo/share=${sentravo_share_link}\")
  foreach(command ${sentravo_commands})
    list(APPEND links \"${CMAKE_INSTALL_BINDIR}/\${command}=${sentravo_command_link}/\${command}\")
  endforeach()
  foreach(link \${links})
    string(REPLACE \"=\" \";\" parts \"\${link}\")
    list(GET parts 0 path)
    list(GET parts 1 target)
    message(STATUS \"Linking: \${root}/\${path} -> \${target}\")
    file(REMOVE \"\${root}/\${path}\")
    file(CREATE_LINK \"\${target}\" \"\${root}/\${path}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${root}/\${path}\")
  endforeach()
")

# The units, made at install time for the prefix installed under (which
# `cmake --install --prefix` may change after the build was configured).
set(sentravo_unit_sources ${PROJECT_SOURCE_DIR}/packaging/systemd)
install(CODE "
  get_filename_component(prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  set(SENTRAVO_PROGRAM_DIR \"\${prefix}/${sentravo_program_dir}\")
  set(unit_dir \"${SENTRAVO_SYSTEMD_UNIT_DIR}\")
  if(NOT IS_ABSOLUTE \"\${unit_dir}\")
    set(unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${unit_dir}\")
  endif()
  foreach(unit ${sentravo_units})
    set(to \"\$ENV{DESTDIR}\${unit_dir}/\${unit}\")
    message(STATUS \"Installing: \${to}\")
    configure_file(\"${sentravo_unit_sources}/\${unit}.in\" \"\${to}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${to}\")
  endforeach()
")

# The Debian package of the suite (`make package`, or cpack in the build),
# made as Debian makes its own: the tree above under /usr, its programs and
# libraries stripped with their debug symbols in the package sentravo-dbgsym
# (/usr/lib/debug/.build-id, made beside it), the manual pages compressed,
# the copyright and changelog.Debian.gz in /usr/share/doc/sentravo
# (packaging/debian/package-tree.cmake does these once the tree is
# installed); its dependencies on the system's libraries computed by
# dpkg-shlibdeps (SQLite, Qt 6 base, the C++ runtime, and with sanitizers
# their runtimes), net-snmp's tools recommended for reading the MIB; and
# maintainer scripts that set the station up (stationctl setup --console)
# and keep systemd told through deb-systemd-helper and deb-systemd-invoke.
# The version is PROJECT_VERSION and the commit the package is made from
# (packaging/debian/package-version.cmake, at cpack time, so that a tree
# configured once makes packages of later commits with later versions);
# `cpack -D CPACK_DEBIAN_PACKAGE_VERSION=V` gives another.
set(SENTRAVO_PACKAGE_MAINTAINER "Sentravo developers <packages@sentravo.example>" CACHE STRING
  "The Maintainer of the Debian package: a name and a mail address")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sentravo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SENTRAVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "alert management for a network management station")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION "\
The cards of the monitored machines raise alerts as SNMPv1 Platform Event
Traps and send heartbeats. The station decodes every trap into readable
texts and re-emits it as a formatted trap, watches the heartbeats, shows
each node's alert state on the console's map and configures the cards'
alert settings.

\"systemctl enable --now sentravo.target\" starts the whole station, console
included; \"stationctl status\" shows it.")
# The install runs under /usr with DESTDIR the package's tree, so that the
# units name /usr rather than that tree.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "snmp")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "snmptrapd, systemd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# Read by cpack: the sources of the version, the copyright and the changelog.
set(CPACK_SENTRAVO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/debian/package-version.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/package-tree.cmake)
include(CPack)
