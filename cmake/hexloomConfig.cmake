# find_package(hexloom): the program as the imported target hexloom::hexloom,
# and hexloom_add_image() to turn a firmware target into a memory image.
include("${CMAKE_CURRENT_LIST_DIR}/hexloomTargets.cmake")

# hexloom_add_image(<firmware_target> [OUTPUT <path>])
#
# Converts the ELF file that <firmware_target> builds into a $readmemh image
# whenever the firmware changes, and adds the target <firmware_target>_image,
# built by default, that brings the image up to date. OUTPUT defaults to
# <firmware_target>.hex in the current binary directory; a relative path is
# taken from there.
function(hexloom_add_image firmware)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hexloom_add_image: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${firmware})
    message(FATAL_ERROR "hexloom_add_image: ${firmware} is not a target")
  endif()
  if(NOT arg_OUTPUT)
    set(arg_OUTPUT ${firmware}.hex)
  endif()
  if(NOT IS_ABSOLUTE "${arg_OUTPUT}")
    set(arg_OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${arg_OUTPUT}")
  endif()
  get_filename_component(directory "${arg_OUTPUT}" DIRECTORY)
  add_custom_command(
    OUTPUT "${arg_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${directory}"
    COMMAND hexloom::hexloom "$<TARGET_FILE:${firmware}>" "${arg_OUTPUT}"
    DEPENDS ${firmware}
    COMMENT "Converting ${firmware} to the memory image ${arg_OUTPUT}"
    VERBATIM)
  add_custom_target(${firmware}_image ALL DEPENDS "${arg_OUTPUT}")
endfunction()
