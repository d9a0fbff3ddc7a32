# Cross-compiles for a 32-bit RISC-V core with Debian's gcc-riscv64-unknown-elf.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR riscv32)
set(CMAKE_C_COMPILER riscv64-unknown-elf-gcc)
set(CMAKE_ASM_COMPILER riscv64-unknown-elf-gcc)
set(CMAKE_C_FLAGS_INIT "-march=rv32imc -mabi=ilp32")
set(CMAKE_ASM_FLAGS_INIT "-march=rv32imc -mabi=ilp32")
# The compiler can't link a program without a linker script of ours.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# As most cross toolchain files do: libraries, headers and packages are
# searched for under the target's root alone, programs on the host.
set(CMAKE_FIND_ROOT_PATH /usr/lib/riscv64-unknown-elf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
