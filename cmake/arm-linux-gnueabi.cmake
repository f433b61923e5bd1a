# Cross build for the console's processor: 32-bit ARM, soft-float EABI, with Debian's armel cross
# compiler (g++-arm-linux-gnueabi) against the armel sysroot that scripts/arm-sysroot.sh makes.
# Programs built here run on a PC through qemu-arm: CMake runs the test discovery, the tests and the
# build-time tools through it.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake -DQB_ARM_SYSROOT=DIR/root ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
# GCC notes at every std::vector insertion that GCC 7.1 changed how ARM passes such arguments;
# everything here is built by one compiler, so the change concerns nothing.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# The toolchain file is read again for every try-compile, which sees only the variables named here.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QB_ARM_SYSROOT)
if(NOT QB_ARM_SYSROOT)
  set(QB_ARM_SYSROOT "$ENV{QB_ARM_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${QB_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi")
  message(FATAL_ERROR "QB_ARM_SYSROOT must name the armel sysroot that scripts/arm-sysroot.sh makes "
                      "(its root/ folder); it is '${QB_ARM_SYSROOT}'")
endif()
set(CMAKE_SYSROOT "${QB_ARM_SYSROOT}")

find_program(QB_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${QB_QEMU_ARM};-L;${QB_ARM_SYSROOT}")

# Libraries, headers and packages from the sysroot only; programs (pkg-config, bash) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QB_ARM_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${QB_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${QB_ARM_SYSROOT}/usr/share/pkgconfig")
