# hexloom_add_image's conversion, which puts only a whole image at the path:
#   cmake -DPROGRAM=<hexloom> -DELF=<firmware> -DIMAGE=<path>
#         [-DBASE=<address> -DSIZE=<bytes> [-DWINDOW=1] [-DWORD_FILE=<path> ...]] -P hexloomConvert.cmake
# The program writes the image beside the path (<path>.new), which is moved
# to the path once the program exits with status 0, and with BASE and SIZE
# once hexloomCheckImage.cmake finds that it fits the memory (and writes its
# word file, given the options that script takes); otherwise it is removed. The path so keeps the last good image, older than the firmware, and
# the next build converts again, whatever the build tool does with the output
# of a failed command.
cmake_minimum_required(VERSION 3.20)
set(new "${IMAGE}.new")
execute_process(COMMAND "${PROGRAM}" "${ELF}" "${new}" RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  file(REMOVE "${new}")
  message(FATAL_ERROR "hexloom exited with status ${status}: no new image at ${IMAGE}")
endif()
if(DEFINED BASE)
  set(PLACE "${IMAGE}")
  set(IMAGE "${new}")
  include("${CMAKE_CURRENT_LIST_DIR}/hexloomCheckImage.cmake")
else()
  file(RENAME "${new}" "${IMAGE}")
endif()
