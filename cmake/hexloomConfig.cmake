# find_package(hexloom): the program as the imported target hexloom::hexloom,
# hexloom_add_image() to turn a firmware target into a memory image, and
# hexloom_MEMORY_MODULE, the full path of the word-wide memory module
# hexloom_memory.v, to give to a simulator or a synthesis tool.
# add_custom_command takes generator expressions in OUTPUT from CMake 3.20 on.
if(CMAKE_VERSION VERSION_LESS 3.20)
  set(hexloom_FOUND FALSE)
  set(hexloom_NOT_FOUND_MESSAGE "hexloom's CMake package needs CMake 3.20 or later, not ${CMAKE_VERSION}")
  return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/hexloomTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/hexloomPaths.cmake")

# hexloom_add_image(<firmware_target> [OUTPUT <path>] [TARGET <name>])
#
# Converts the ELF file that <firmware_target> builds into a $readmemh image
# whenever the firmware or the program changes, and adds a target, built by
# default, that brings the image up to date. OUTPUT defaults to
# <firmware_target>.hex beside the ELF file, for each configuration; a
# relative path is taken from the current binary directory and may hold
# generator expressions. The target is <firmware_target>_image without
# OUTPUT, and is named after OUTPUT with it (fpga/fw.hex: fpga_fw_image),
# unless TARGET names it. One firmware may have several images.
#
# The program itself puts only a whole image at the path, and leaves the last
# one in place when it stops; a conversion of a damaged firmware (status 3)
# fails the build, and the build tool converts again next time.
function(hexloom_add_image firmware)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT;TARGET" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hexloom_add_image: unknown arguments: ${arg_UNPARSED_ARGUMENTS}"
      " (it takes OUTPUT <path> and TARGET <name>)")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "hexloom_add_image: ${arg_KEYWORDS_MISSING_VALUES} needs a value")
  endif()
  if(NOT TARGET ${firmware})
    message(FATAL_ERROR "hexloom_add_image: ${firmware} is not a target")
  endif()
  get_target_property(type ${firmware} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "hexloom_add_image: ${firmware} is a ${type}, not an executable: only a linked"
      " firmware is an ELF file with loadable entries")
  endif()

  if(DEFINED arg_OUTPUT)
    set(output "${arg_OUTPUT}")
    if(NOT IS_ABSOLUTE "${output}")
      set(output "${CMAKE_CURRENT_BINARY_DIR}/${output}")
    endif()
    string(REGEX REPLACE "\\.hex$" "" stem "${arg_OUTPUT}")
    string(MAKE_C_IDENTIFIER "${stem}" stem)
    set(name ${stem}_image)
  else()
    # Where the ELF file goes, as CMake puts it: OUTPUT can't hold
    # $<TARGET_FILE_DIR>, so the rule is followed here. A multi-configuration
    # generator adds a directory for each configuration.
    get_target_property(directory ${firmware} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT directory)
      get_target_property(directory ${firmware} BINARY_DIR)
    endif()
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config AND NOT directory MATCHES [[\$<]])
      string(APPEND directory "/$<CONFIG>")
    endif()
    set(output "${directory}/${firmware}.hex")
    set(name ${firmware}_image)
  endif()
  if(DEFINED arg_TARGET)
    set(name ${arg_TARGET})
  endif()
  if(TARGET ${name})
    message(FATAL_ERROR "hexloom_add_image: the target ${name} exists already; name this image's target"
      " with TARGET <name>")
  endif()

  get_filename_component(directory "${output}" DIRECTORY)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${directory}"
    COMMAND hexloom::hexloom "$<TARGET_FILE:${firmware}>" "${output}"
    DEPENDS ${firmware} "$<TARGET_FILE:hexloom::hexloom>"
    COMMENT "Converting ${firmware} to a memory image"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()
