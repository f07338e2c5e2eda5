# Cross-builds the program for 64-bit ARM Linux with GNU's cross compiler
# (Debian: g++-aarch64-linux-gnu). The tests run it under QEMU's user-mode
# emulator (Debian: qemu-user), where it is found; a dynamically linked
# build finds its C and C++ libraries below the cross compiler's root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_PREFIX}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# An emulator given on the command line, even none, is kept.
set(MAGASSAG_EMULATOR_NAME qemu-aarch64)
find_program(QEMU_PROGRAM NAMES qemu-aarch64 qemu-aarch64-static)
if(QEMU_PROGRAM AND NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L /usr/${CROSS_PREFIX})
endif()
