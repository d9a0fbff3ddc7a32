# Checks that an image fits a memory, as hexloom_add_image's MEMORY option
# asks, before synthesis, which can't see it:
#   cmake -DIMAGE=<image> -DBASE=<address> -DSIZE=<bytes> [-DWINDOW=1] [-DPLACE=<path>]
#         -P hexloomCheckImage.cmake
# Without WINDOW every byte of the image must lie in the memory. With WINDOW
# the memory takes its own bytes and the others are skipped, but it must get
# some, and synthesis must get them too. With PLACE an image that fits is
# moved to PLACE, and one that does not is removed.
cmake_minimum_required(VERSION 3.20)
foreach(name IMAGE BASE SIZE)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "hexloomCheckImage: -D${name}=... is missing")
  endif()
endforeach()
# The image as its messages name it: where the build puts it.
set(image "${IMAGE}")
if(DEFINED PLACE)
  set(image "${PLACE}")
endif()
# Stops with the message, leaving no image that does not fit.
macro(refuse)
  if(DEFINED PLACE)
    file(REMOVE "${IMAGE}")
  endif()
  message(FATAL_ERROR ${ARGV})
endmacro()
math(EXPR first "${BASE}")
math(EXPR end "${first} + ${SIZE}")
math(EXPR last "${end} - 1" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR shown_base "${first}" OUTPUT_FORMAT HEXADECIMAL)
set(memory "the memory ${shown_base} to ${last}")

# Without blanks and line feeds the image is its entries, "@" and eight
# digits, then two digits a byte: a pass over the text, then a step an entry.
file(READ "${IMAGE}" text)
string(REPLACE " " "" text "${text}") # plain replacing: a regular expression takes seconds
string(REPLACE "\n" "" text "${text}")
string(REPLACE "@" ";" entries "${text}")
list(POP_FRONT entries before)
if(NOT before STREQUAL "" OR NOT entries)
  refuse("${image} is no hexloom image: it does not start with an address line")
endif()
set(stop_at "")
set(inside FALSE)
foreach(entry IN LISTS entries)
  string(SUBSTRING "${entry}" 0 8 address)
  string(LENGTH "${entry}" length)
  math(EXPR bytes "(${length} - 8) / 2")
  math(EXPR odd "${length} % 2")
  if(NOT address MATCHES "^[0-9A-Fa-f]+$" OR length LESS 8 OR odd)
    refuse("${image} is no hexloom image: an entry at '${address}' is cut")
  endif()
  math(EXPR start "0x${address}")
  math(EXPR stop "${start} + ${bytes}")
  math(EXPR shown "${start}" OUTPUT_FORMAT HEXADECIMAL)
  # The first byte of the entry outside the memory, if any.
  set(outside "")
  if(bytes GREATER 0 AND start LESS first)
    set(outside ${shown})
  elseif(start GREATER_EQUAL end AND bytes GREATER 0)
    set(outside ${shown})
  elseif(stop GREATER end)
    math(EXPR outside "${end}" OUTPUT_FORMAT HEXADECIMAL)
  endif()
  if(NOT WINDOW)
    if(NOT outside STREQUAL "")
      refuse("${image} sets address ${outside}, outside ${memory}")
    endif()
    continue()
  endif()
  # Where synthesis stops loading: the first byte above the memory, or for
  # yosys and a memory at 2^31 or above, one below 2^31. A byte below such a
  # memory, at 2^31 or above, yosys 0.23 puts into it (its offset in bits
  # overflows a C int) where (address - BASE) mod 2^29 lies inside the
  # memory: at that offset.
  if(stop_at STREQUAL "" AND NOT outside STREQUAL "" AND (start GREATER_EQUAL end OR stop GREATER end OR
      (first GREATER_EQUAL 2147483648 AND start LESS 2147483648)))
    set(stop_at ${outside})
  elseif(first GREATER_EQUAL 2147483648 AND start GREATER_EQUAL 2147483648 AND start LESS first AND
      bytes GREATER 0)
    math(EXPR offset "(${start} - ${first}) & 0x1FFFFFFF")
    math(EXPR wraps_at "${start} + 0x20000000 - ${offset}") # its first byte whose offset wraps to 0
    math(EXPR size "${end} - ${first}")
    set(put_in "")
    if(offset LESS size)
      set(put_in ${start})
    elseif(wraps_at LESS stop)
      set(put_in ${wraps_at})
    endif()
    if(NOT put_in STREQUAL "")
      math(EXPR put_in "${put_in}" OUTPUT_FORMAT HEXADECIMAL)
      refuse("${image} sets address ${put_in}, which yosys puts into the window ${shown_base} to"
        " ${last}. Give the memory an image of its own")
    endif()
  endif()
  if(bytes GREATER 0 AND start LESS end AND stop GREATER first)
    if(NOT stop_at STREQUAL "" AND NOT stop_at STREQUAL outside)
      refuse("${image} sets bytes of ${memory} from ${shown} on, after address ${stop_at}, where"
        " synthesis stops loading the image. Put the memory's entries first, or give it an image of its own")
    endif()
    set(inside TRUE)
  endif()
endforeach()
if(WINDOW AND NOT inside)
  refuse("${image} sets no byte of ${memory}")
endif()
if(DEFINED PLACE)
  file(RENAME "${IMAGE}" "${PLACE}")
endif()
