# find_package(hexloom): the program as the imported target hexloom::hexloom,
# hexloom_add_image() to turn a firmware target into a memory image, and
# hexloom_MEMORY_MODULE, the full path of the word-wide memory module
# hexloom_memory.v, to give to a simulator or a synthesis tool, and
# hexloom_MEMORY_ENTITY, that of its VHDL twin hexloom_memory.vhd.
# hexloom_NATIVE_LOADER is the full path of its native reader hexloom_load.c
# (for Verilator, with HEXLOOM_NATIVE_LOAD defined); hexloom_VPI_DIR and
# hexloom_VPI_MODULE, set where the package holds the reader built for Icarus
# Verilog, are what vvp -M and -m take. hexloom_add_placeholder() and
# hexloom_add_bitstream() swap firmware into a built iCE40, ECP5, Gowin, Nexus,
# MachXO2 or GateMate bitstream through the POSIX shell script
# hexloom_BRAM_SCRIPT (hexloom-bram.sh).
# add_custom_command takes generator expressions in OUTPUT from CMake 3.20 on.
if(CMAKE_VERSION VERSION_LESS 3.20)
  set(hexloom_FOUND FALSE)
  set(hexloom_NOT_FOUND_MESSAGE "hexloom's CMake package needs CMake 3.20 or later, not ${CMAKE_VERSION}")
  return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/hexloomTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/hexloomPaths.cmake")

# hexloom_add_image(<firmware_target> [OUTPUT <path>] [TARGET <name>]
#                   [MEMORY BASE <address> SIZE <bytes> [BYTES_PER_WORD <n>] [FILL <byte>] [WINDOW]])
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
# Only a whole image goes to the path: a conversion that fails (a damaged
# firmware, status 3) fails the build, leaves the last good image in place,
# and the build tool converts again next time.
#
# MEMORY checks the image against the memory that loads it, after each
# conversion (hexloomCheckImage.cmake), and fails the build naming the
# address: a byte outside [BASE, BASE + SIZE), or with WINDOW (a memory that
# takes its own bytes of a larger image) no byte inside; it leaves no image
# that does not fit at the image's path. For an image that fits it writes the
# word file that the memory module's synthesis reads (the image's path with
# .words for .hex; FILL, default 0, where the image sets no byte), and the
# memory's parameters for the HDL beside the image, as a Verilog header (.vh
# for .hex) that defines <TARGET>_IMAGE, _WORD_FILE, _BASE, _WORDS,
# _BYTES_PER_WORD (4 unless given) and _FILL, <TARGET> the image target's name
# in capitals, so that the memory and the check can't drift apart.
function(hexloom_add_image firmware)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT;TARGET" "MEMORY")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hexloom_add_image: unknown arguments: ${arg_UNPARSED_ARGUMENTS}"
      " (it takes OUTPUT <path>, TARGET <name> and MEMORY BASE <address> SIZE <bytes> [BYTES_PER_WORD <n>]"
      " [FILL <byte>] [WINDOW])")
  endif()
  if(DEFINED arg_MEMORY OR "MEMORY" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    cmake_parse_arguments(memory "WINDOW" "BASE;SIZE;BYTES_PER_WORD;FILL" "" ${arg_MEMORY})
    if(memory_UNPARSED_ARGUMENTS OR NOT DEFINED memory_BASE OR NOT DEFINED memory_SIZE)
      message(FATAL_ERROR "hexloom_add_image: MEMORY takes BASE <address> SIZE <bytes> [BYTES_PER_WORD <n>]"
        " [FILL <byte>] [WINDOW], not '${arg_MEMORY}'")
    endif()
    if(NOT DEFINED memory_BYTES_PER_WORD)
      set(memory_BYTES_PER_WORD 4)
    endif()
    if(NOT DEFINED memory_FILL)
      set(memory_FILL 0)
    endif()
    foreach(value IN ITEMS "${memory_BASE}" "${memory_SIZE}" "${memory_BYTES_PER_WORD}" "${memory_FILL}")
      if(NOT value MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
        message(FATAL_ERROR "hexloom_add_image: MEMORY's ${value} is no number (decimal, or hexadecimal with 0x)")
      endif()
    endforeach()
    math(EXPR memory_words "(${memory_SIZE}) / (${memory_BYTES_PER_WORD})")
    math(EXPR memory_rest "(${memory_SIZE}) % (${memory_BYTES_PER_WORD})")
    if(NOT memory_BYTES_PER_WORD MATCHES "^(1|2|4|8)$" OR NOT memory_rest EQUAL 0 OR memory_words EQUAL 0)
      message(FATAL_ERROR "hexloom_add_image: MEMORY's SIZE ${memory_SIZE} is no whole number of words of"
        " BYTES_PER_WORD ${memory_BYTES_PER_WORD} (1, 2, 4 or 8) bytes")
    endif()
    math(EXPR fill "${memory_FILL}")
    if(fill GREATER 255)
      message(FATAL_ERROR "hexloom_add_image: MEMORY's FILL ${memory_FILL} is more than a byte")
    endif()
    list(REMOVE_ITEM arg_KEYWORDS_MISSING_VALUES MEMORY)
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
  if(DEFINED memory_BASE)
    string(TOUPPER "${name}" macro)
    string(MAKE_C_IDENTIFIER "${macro}" macro)
    string(REGEX REPLACE "\\.hex$" "" stem "${output}")
    set(header "${stem}.vh")
    set(word_file "${stem}.words")
    math(EXPR base "${memory_BASE}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" base "${base}")
    math(EXPR fill "${memory_FILL}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" fill "${fill}")
    file(GENERATE OUTPUT "${header}" CONTENT "// The memory that ${firmware}'s image fits, from hexloom_add_image's MEMORY
`define ${macro}_IMAGE \"${output}\"
`define ${macro}_WORD_FILE \"${word_file}\"
`define ${macro}_BASE 32'h${base}
`define ${macro}_WORDS ${memory_words}
`define ${macro}_BYTES_PER_WORD ${memory_BYTES_PER_WORD}
`define ${macro}_FILL 8'h${fill}
")
    set(fit "-DBASE=${memory_BASE}" "-DSIZE=${memory_SIZE}" "-DWINDOW=${memory_WINDOW}" "-DWORD_FILE=${word_file}"
      "-DBYTES_PER_WORD=${memory_BYTES_PER_WORD}" "-DFILL=${memory_FILL}")
    set(outputs "${output}" "${word_file}")
    set(comment "Converting ${firmware} to a memory image and checking that it fits the memory at ${memory_BASE}")
  else()
    set(fit "")
    set(outputs "${output}")
    set(comment "Converting ${firmware} to a memory image")
  endif()
  # Converted beside its path, and moved there only once whole (and fitting):
  # a failed conversion or check leaves the last good image, older than the
  # firmware, so every build converts again, and Ninja, which keeps a failed
  # command's output, keeps no damaged image.
  set(convert "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/hexloomConvert.cmake")
  set(check "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/hexloomCheckImage.cmake")
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${directory}"
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:hexloom::hexloom>" "-DELF=$<TARGET_FILE:${firmware}>"
      "-DIMAGE=${output}" ${fit} -P "${convert}"
    DEPENDS ${firmware} "$<TARGET_FILE:hexloom::hexloom>" "${convert}" "${check}"
    COMMENT "${comment}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()

# hexloom_add_placeholder(<name> BASE <address> WORDS <count>
#                         [BYTES_PER_WORD <1|2|4|8>] [SEED <number>])
#
# The placeholder for firmware swapped into a built iCE40 or ECP5 bitstream
# (doc/fpga.md): <name>.hex in the current binary directory, an image that
# sets every byte of the memory at BASE to a seeded random value, to
# synthesise the design with, and <name>.words, its words, for
# hexloom_add_bitstream. The target <name> makes both. Each memory of a
# design needs a placeholder of its own: give them different SEEDs.
function(hexloom_add_placeholder name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BASE;WORDS;BYTES_PER_WORD;SEED" "")
  if(arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES OR NOT DEFINED arg_BASE OR NOT DEFINED arg_WORDS)
    message(FATAL_ERROR "hexloom_add_placeholder: it takes <name> BASE <address> WORDS <count>"
      " [BYTES_PER_WORD <1|2|4|8>] [SEED <number>], not '${ARGN}'")
  endif()
  if(NOT DEFINED arg_BYTES_PER_WORD)
    set(arg_BYTES_PER_WORD 4)
  endif()
  if(NOT DEFINED arg_SEED)
    set(arg_SEED 1)
  endif()
  if(TARGET ${name})
    message(FATAL_ERROR "hexloom_add_placeholder: the target ${name} exists already")
  endif()
  set(script "${hexloom_BRAM_SCRIPT}")
  set(stem "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  add_custom_command(
    OUTPUT "${stem}.hex" "${stem}.words"
    COMMAND sh "${script}" placeholder -s "${arg_SEED}" "${arg_BASE}" "${arg_WORDS}" "${arg_BYTES_PER_WORD}"
      "${stem}.hex" "${stem}.words"
    DEPENDS "${script}"
    COMMENT "Making the placeholder ${name} for the memory at ${arg_BASE}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${stem}.hex" "${stem}.words")
  set_target_properties(${name} PROPERTIES HEXLOOM_BASE "${arg_BASE}" HEXLOOM_WORDS "${arg_WORDS}"
    HEXLOOM_BYTES_PER_WORD "${arg_BYTES_PER_WORD}" HEXLOOM_WORD_FILE "${stem}.words")
endfunction()

# hexloom_add_bitstream(<firmware_target> PLACEHOLDER <name>
#                       FAMILY <ice40|ecp5|gowin|nexus|machxo2|gatemate>
#                       LAYOUT <path> [OUTPUT <path>] [TARGET <name>] [FILL <byte>])
#
# The bitstream of a design built once with the placeholder <name>, with the
# firmware's words in place of the placeholder's: the firmware is converted,
# its words written in the memory's shape (FILL, default 0, for the bytes it
# does not set), then hexloom-bram.sh swaps them into LAYOUT, the layout that
# nextpnr wrote for the placeholder's design (which may be the output of a
# custom command in the same directory that depends on the placeholder's
# target): the .asc (iCE40), the textual .config (ECP5, MachXO2, GateMate),
# the routed JSON (Gowin) or the .fasm (Nexus), and packs it. OUTPUT defaults
# to <firmware_target>.bin (iCE40), .fs (Gowin) or .bit in the current binary
# directory; the swapped layout goes beside it, with .asc, .config,
# .routed.json or .fasm in place of its suffix (which must not make it LAYOUT), and so do the firmware's image
# and words (<OUTPUT>.hex, <OUTPUT>.words). The target, built by default, is
# <firmware_target>_bitstream unless TARGET names it. Several bitstreams may
# be swapped into one LAYOUT: its command runs once for all.
#
# Each file is put in place whole. A firmware with a byte outside the memory,
# and a swap that finds no placeholder in LAYOUT or leaves one there, fail the
# build with the reason and leave the last bitstream as it was.
function(hexloom_add_bitstream firmware)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PLACEHOLDER;FAMILY;LAYOUT;OUTPUT;TARGET;FILL" "")
  if(arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES OR NOT DEFINED arg_PLACEHOLDER
      OR NOT DEFINED arg_LAYOUT OR NOT arg_FAMILY MATCHES "^(ice40|ecp5|gowin|nexus|machxo2|gatemate)$")
    message(FATAL_ERROR "hexloom_add_bitstream: it takes <firmware_target> PLACEHOLDER <name> FAMILY"
      " <ice40|ecp5|gowin|nexus|machxo2|gatemate> LAYOUT <path> [OUTPUT <path>] [TARGET <name>] [FILL <byte>], not '${ARGN}'")
  endif()
  if(NOT TARGET ${firmware})
    message(FATAL_ERROR "hexloom_add_bitstream: ${firmware} is not a target")
  endif()
  if(NOT TARGET ${arg_PLACEHOLDER})
    message(FATAL_ERROR "hexloom_add_bitstream: ${arg_PLACEHOLDER} is no placeholder of hexloom_add_placeholder")
  endif()
  get_target_property(base ${arg_PLACEHOLDER} HEXLOOM_BASE)
  get_target_property(words ${arg_PLACEHOLDER} HEXLOOM_WORDS)
  get_target_property(width ${arg_PLACEHOLDER} HEXLOOM_BYTES_PER_WORD)
  get_target_property(placeholder ${arg_PLACEHOLDER} HEXLOOM_WORD_FILE)
  if(NOT DEFINED arg_FILL)
    set(arg_FILL 0)
  endif()
  if(arg_FAMILY STREQUAL "ice40")
    find_program(HEXLOOM_ICEBRAM NAMES icebram yowasp-icebram REQUIRED)
    find_program(HEXLOOM_ICEPACK NAMES icepack yowasp-icepack REQUIRED)
    set(tools "ICEBRAM=${HEXLOOM_ICEBRAM}" "ICEPACK=${HEXLOOM_ICEPACK}")
    set(suffix bin)
    set(layout_suffix asc)
  elseif(arg_FAMILY STREQUAL "ecp5")
    find_program(HEXLOOM_ECPBRAM NAMES ecpbram yowasp-ecpbram REQUIRED)
    find_program(HEXLOOM_ECPPACK NAMES ecppack yowasp-ecppack REQUIRED)
    set(tools "ECPBRAM=${HEXLOOM_ECPBRAM}" "ECPPACK=${HEXLOOM_ECPPACK}")
    set(suffix bit)
    set(layout_suffix config)
  else()
    # The swap reads these layouts with Python, and packs them with PyPI's
    # packers: Apycula's gowin_pack, yowasp-prjoxide, and the yowasp-xo2pack
    # and yowasp-gmpack of yowasp-nextpnr-machxo2 and -himbaechel-gatemate.
    find_program(HEXLOOM_PYTHON NAMES python3 REQUIRED)
    set(packer_gowin GOWIN_PACK gowin_pack)
    set(packer_nexus PRJOXIDE prjoxide yowasp-prjoxide)
    set(packer_machxo2 XO2PACK yowasp-xo2pack)
    set(packer_gatemate GMPACK gmpack yowasp-gmpack)
    list(POP_FRONT packer_${arg_FAMILY} variable)
    find_program(HEXLOOM_${variable} NAMES ${packer_${arg_FAMILY}} REQUIRED)
    set(tools "PYTHON=${HEXLOOM_PYTHON}" "${variable}=${HEXLOOM_${variable}}")
    set(suffix bit)
    set(layout_suffix config)
    if(arg_FAMILY STREQUAL "gowin")
      set(suffix fs)
      set(layout_suffix routed.json)
    elseif(arg_FAMILY STREQUAL "nexus")
      set(layout_suffix fasm)
    endif()
  endif()
  set(output "${firmware}.${suffix}")
  if(DEFINED arg_OUTPUT)
    set(output "${arg_OUTPUT}")
  endif()
  if(NOT IS_ABSOLUTE "${output}")
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${output}")
  endif()
  set(name ${firmware}_bitstream)
  if(DEFINED arg_TARGET)
    set(name ${arg_TARGET})
  endif()
  if(TARGET ${name})
    message(FATAL_ERROR "hexloom_add_bitstream: the target ${name} exists already; name it with TARGET <name>")
  endif()
  get_filename_component(layout "${arg_LAYOUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  # The swapped layout goes beside the bitstream, its suffix in place of the
  # bitstream's (as hexloom-bram.sh names it): never over LAYOUT.
  get_filename_component(output_name "${output}" NAME)
  if(output_name MATCHES "^.+[.]")
    string(REGEX REPLACE "[.][^./]*$" ".${layout_suffix}" new_layout "${output}")
  else()
    set(new_layout "${output}.${layout_suffix}")
  endif()
  if(new_layout STREQUAL layout)
    message(FATAL_ERROR "hexloom_add_bitstream: the swapped layout would go to ${new_layout}, over LAYOUT"
      " ${arg_LAYOUT}, which the next swap needs as it is: name OUTPUT otherwise (the swapped layout goes"
      " beside it, with the suffix .${layout_suffix})")
  endif()
  # One target makes the layout for every bitstream swapped into it, so that
  # no two of them run its synthesis and place and route at the same time
  # (with Makefiles, each target that depends on a file has its own rule).
  string(MD5 layout_target "${layout}")
  set(layout_target hexloom_layout_${layout_target})
  if(NOT TARGET ${layout_target})
    add_custom_target(${layout_target} DEPENDS "${layout}")
  endif()
  # The image and words beside the bitstream, apart from any other image.
  set(stem "${output}")
  set(script "${hexloom_BRAM_SCRIPT}")
  add_custom_command(
    OUTPUT "${stem}.hex"
    COMMAND hexloom::hexloom "$<TARGET_FILE:${firmware}>" "${stem}.hex"
    DEPENDS ${firmware} "$<TARGET_FILE:hexloom::hexloom>"
    COMMENT "Converting ${firmware} to a memory image"
    VERBATIM)
  add_custom_command(
    OUTPUT "${stem}.words"
    COMMAND sh "${script}" words "${base}" "${words}" "${width}" "${arg_FILL}" "${stem}.hex" "${stem}.words"
    DEPENDS "${stem}.hex" "${script}"
    COMMENT "Writing ${firmware}'s words for the memory at ${base}"
    VERBATIM)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E env ${tools}
      sh "${script}" swap ${arg_FAMILY} "${placeholder}" "${stem}.words" "${layout}" "${output}"
    DEPENDS "${stem}.words" ${arg_PLACEHOLDER} "${layout}" "${script}"
    COMMENT "Swapping ${firmware} into ${arg_LAYOUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  add_dependencies(${name} ${layout_target})
endfunction()
