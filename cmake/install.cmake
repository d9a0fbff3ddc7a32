# Install rules, the CMake package and the packages (cpack in the build
# directory): a Debian package and a tarball on Linux, a zip on Windows.
#
# Components: "program" (the program, the README and the CMake package) goes
# everywhere; "plain" (the manual page and the licence as they stand) goes to
# cmake --install, the tarball and the zip; "debian" (the manual page
# compressed, the changelog, the machine-readable copyright holding the
# licence, the lintian override) only to the Debian package.
include(GNUInstallDirs)
if(WIN32)
  # A Windows user unpacks the zip and finds everything side by side.
  set(HEXLOOM_BIN_DIR .)
  set(HEXLOOM_MAN_DIR .)
  set(HEXLOOM_DOC_DIR .)
  set(HEXLOOM_CMAKE_DIR cmake)
  set(HEXLOOM_HDL_DIR .)
else()
  set(HEXLOOM_BIN_DIR ${CMAKE_INSTALL_BINDIR})
  set(HEXLOOM_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man1)
  set(HEXLOOM_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
  set(HEXLOOM_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/hexloom)
  set(HEXLOOM_HDL_DIR ${CMAKE_INSTALL_DATADIR}/hexloom/hdl)
endif()
install(TARGETS hexloom EXPORT hexloomTargets RUNTIME DESTINATION ${HEXLOOM_BIN_DIR} COMPONENT program)
install(FILES README.md DESTINATION ${HEXLOOM_DOC_DIR} COMPONENT program)
install(FILES hdl/hexloom_memory.v hdl/hexloom_memory.vhd DESTINATION ${HEXLOOM_HDL_DIR} COMPONENT program)
# The native reader is POSIX C, and the bitstream swap a POSIX shell script
# (with its Python helper): not for the Windows zip.
if(NOT WIN32)
  install(FILES hdl/hexloom_load.c DESTINATION ${HEXLOOM_HDL_DIR} COMPONENT program)
  install(PROGRAMS hdl/hexloom-bram.sh DESTINATION ${HEXLOOM_HDL_DIR} COMPONENT program)
  # The swap's reader of Gowin, Nexus, MachXO2 and GateMate layouts, which
  # hexloom-bram.sh runs with python3 from beside itself.
  install(FILES hdl/hexloom_bram_layout.py DESTINATION ${HEXLOOM_HDL_DIR} COMPONENT program)
  # FuseSoC's description of the module, which names the files in hdl/
  # beside it: fusesoc --cores-root share/hexloom.
  install(FILES hexloom_memory.core DESTINATION ${CMAKE_INSTALL_DATADIR}/hexloom COMPONENT program)
endif()
# The memory module's native reader as a VPI module for Icarus Verilog, built
# where Icarus's headers are (a sanitised build would make one that vvp can't
# load). It needs the C library, and vvp's own vpi_ functions, at run time.
# The Debian package, which enhances iverilog, puts it in the architecture's
# own directory (where CPack adds no ldconfig call for it either).
set(HEXLOOM_VPI_DIR ${CMAKE_INSTALL_LIBDIR}/hexloom)
set(HEXLOOM_DEBIAN_VPI_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/hexloom)
find_path(HEXLOOM_VPI_INCLUDE_DIR vpi_user.h PATH_SUFFIXES iverilog)
find_library(HEXLOOM_VPI_LIBRARY vpi)
if(HEXLOOM_VPI_INCLUDE_DIR AND HEXLOOM_VPI_LIBRARY AND NOT WIN32 AND NOT HEXLOOM_SANITIZE AND NOT HEXLOOM_FUZZ)
  enable_language(C)
  add_library(hexloom_load MODULE hdl/hexloom_load.c)
  # $<1:...> keeps multi-configuration generators from adding a directory.
  set_target_properties(hexloom_load PROPERTIES PREFIX "" SUFFIX .vpi C_STANDARD 99 C_EXTENSIONS OFF
    LIBRARY_OUTPUT_DIRECTORY $<1:${PROJECT_BINARY_DIR}/vpi>)
  target_include_directories(hexloom_load PRIVATE ${HEXLOOM_VPI_INCLUDE_DIR})
  target_link_libraries(hexloom_load PRIVATE ${HEXLOOM_VPI_LIBRARY} hexloom_warnings)
  # Built with the program, so that a build of the program alone (the
  # README's set-up) installs, packages and names the same VPI module as a
  # whole build; it costs one C file.
  add_dependencies(hexloom hexloom_load)
  install(TARGETS hexloom_load LIBRARY DESTINATION ${HEXLOOM_VPI_DIR} COMPONENT plain)
  install(TARGETS hexloom_load LIBRARY DESTINATION ${HEXLOOM_DEBIAN_VPI_DIR} COMPONENT debian EXCLUDE_FROM_ALL)
  set(CPACK_DEBIAN_PACKAGE_ENHANCES iverilog)
endif()
# The pages the README links to, where its links find them.
install(FILES doc/hdl.md doc/fpga.md doc/vhdl.md doc/build-systems.md doc/performance.md doc/development.md
    doc/cocotb.md doc/fusesoc.md doc/python.md
  DESTINATION ${HEXLOOM_DOC_DIR}/doc COMPONENT program)
install(FILES doc/hexloom.1 DESTINATION ${HEXLOOM_MAN_DIR} COMPONENT plain)
install(FILES LICENSE DESTINATION ${HEXLOOM_DOC_DIR} COMPONENT plain)

# The CMake package: find_package(hexloom 1.0) gives hexloom::hexloom and
# hexloom_add_image(). It holds no library, so a firmware project's cross
# toolchain takes it whatever its pointer size. The build tree holds one too,
# for projects that use the program without installing it.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hexloomConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(EXPORT hexloomTargets NAMESPACE hexloom:: DESTINATION ${HEXLOOM_CMAKE_DIR} COMPONENT program)
# Where the memory module is: installed, relative to the package, so that
# the installation may move; in the build tree, in the sources.
file(RELATIVE_PATH hdl_from_package /${HEXLOOM_CMAKE_DIR} /${HEXLOOM_HDL_DIR})
file(RELATIVE_PATH vpi_from_package /${HEXLOOM_CMAKE_DIR} /${HEXLOOM_VPI_DIR})
file(RELATIVE_PATH debian_vpi_from_package /${HEXLOOM_CMAKE_DIR} /${HEXLOOM_DEBIAN_VPI_DIR})
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/installed/hexloomPaths.cmake CONTENT [[
get_filename_component(hexloom_MEMORY_MODULE "${CMAKE_CURRENT_LIST_DIR}/@hdl_from_package@/hexloom_memory.v" ABSOLUTE)
get_filename_component(hexloom_MEMORY_ENTITY "${CMAKE_CURRENT_LIST_DIR}/@hdl_from_package@/hexloom_memory.vhd" ABSOLUTE)
get_filename_component(hexloom_NATIVE_LOADER "${CMAKE_CURRENT_LIST_DIR}/@hdl_from_package@/hexloom_load.c" ABSOLUTE)
get_filename_component(hexloom_BRAM_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/@hdl_from_package@/hexloom-bram.sh" ABSOLUTE)
foreach(hexloom_vpi_dir IN ITEMS "@vpi_from_package@" "@debian_vpi_from_package@")
  if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/${hexloom_vpi_dir}/hexloom_load.vpi")
    get_filename_component(hexloom_VPI_DIR "${CMAKE_CURRENT_LIST_DIR}/${hexloom_vpi_dir}" ABSOLUTE)
    set(hexloom_VPI_MODULE hexloom_load)
  endif()
endforeach()
unset(hexloom_vpi_dir)
]] @ONLY)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/hexloomPaths.cmake CONTENT [[
set(hexloom_MEMORY_MODULE "@PROJECT_SOURCE_DIR@/hdl/hexloom_memory.v")
set(hexloom_MEMORY_ENTITY "@PROJECT_SOURCE_DIR@/hdl/hexloom_memory.vhd")
set(hexloom_NATIVE_LOADER "@PROJECT_SOURCE_DIR@/hdl/hexloom_load.c")
set(hexloom_BRAM_SCRIPT "@PROJECT_SOURCE_DIR@/hdl/hexloom-bram.sh")
if(EXISTS "@PROJECT_BINARY_DIR@/vpi/hexloom_load.vpi")
  set(hexloom_VPI_DIR "@PROJECT_BINARY_DIR@/vpi")
  set(hexloom_VPI_MODULE hexloom_load)
endif()
]] @ONLY)
install(FILES cmake/hexloomConfig.cmake cmake/hexloomCheckImage.cmake cmake/hexloomConvert.cmake
  ${PROJECT_BINARY_DIR}/hexloomConfigVersion.cmake
  ${PROJECT_BINARY_DIR}/installed/hexloomPaths.cmake DESTINATION ${HEXLOOM_CMAKE_DIR} COMPONENT program)
export(EXPORT hexloomTargets NAMESPACE hexloom:: FILE ${PROJECT_BINARY_DIR}/hexloomTargets.cmake)
configure_file(cmake/hexloomConfig.cmake ${PROJECT_BINARY_DIR}/hexloomConfig.cmake COPYONLY)
configure_file(cmake/hexloomCheckImage.cmake ${PROJECT_BINARY_DIR}/hexloomCheckImage.cmake COPYONLY)
configure_file(cmake/hexloomConvert.cmake ${PROJECT_BINARY_DIR}/hexloomConvert.cmake COPYONLY)

set(CPACK_PACKAGE_NAME hexloom)
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_CONTACT "Quorvane <hexloom@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ELF to Verilog $readmemh memory image converter")
set(CPACK_PACKAGE_DESCRIPTION
  "hexloom writes the bytes of every loadable program-header entry of an ELF
file, 32-bit or 64-bit in either byte order, at its physical address, as a
hexadecimal memory image that Verilog's $readmemh loads into a byte-wide
memory, for preloading firmware in simulations and FPGA designs.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-components.cmake)
# The install's usual dependency on every target would have cpack build the
# test suite and the benchmark first, one file at a time. cpack builds what
# the packages hold instead (the program, and on Linux the Debian package's
# compressed documents), in parallel, before it installs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(packaged_targets hexloom)
if(NOT WIN32)
  list(APPEND packaged_targets hexloom_debian_files)
endif()
list(JOIN packaged_targets " " packaged_targets)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/cpack-components.cmake CONTENT [[
set(CPACK_INSTALL_COMMANDS [=["@CMAKE_COMMAND@" --build "@PROJECT_BINARY_DIR@" --target @packaged_targets@ --parallel]=])
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;hexloom;program;/;@PROJECT_BINARY_DIR@;hexloom;debian;/")
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;hexloom;program;/;@PROJECT_BINARY_DIR@;hexloom;plain;/")
endif()
]] @ONLY)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

  # Debian wants its documents compressed with gzip -9n (no name, no time).
  set(debian_files)
  foreach(source doc/hexloom.1 packaging/debian/changelog.Debian)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
      COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${PROJECT_BINARY_DIR}/debian/${name}.gz
      DEPENDS ${source} VERBATIM)
    list(APPEND debian_files ${PROJECT_BINARY_DIR}/debian/${name}.gz)
  endforeach()
  add_custom_target(hexloom_debian_files ALL DEPENDS ${debian_files})
  install(FILES ${PROJECT_BINARY_DIR}/debian/hexloom.1.gz DESTINATION ${HEXLOOM_MAN_DIR}
    COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz packaging/debian/copyright
    DESTINATION ${HEXLOOM_DOC_DIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME hexloom COMPONENT debian EXCLUDE_FROM_ALL)
endif()
include(CPack)
