# Toolchain for the set's own target, 32-bit ARM (ARMv7-A, hard float), with
# Debian's cross compilers and the multiarch armhf libraries. ARMHF_EXTRA is
# the directory holding the armhf files that cannot be installed beside their
# amd64 twins (scripts/armhf.sh unpacks them); programs run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# -Wno-psabi: GCC's notes that the passing of some arguments changed in GCC
# 7.1 concern code built by older compilers, which the set links none of.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -Wno-psabi")

if(NOT DEFINED ARMHF_EXTRA)
  set(ARMHF_EXTRA "${CMAKE_BINARY_DIR}/armhf-extra" CACHE PATH "armhf files unpacked apart from the system")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARMHF_EXTRA)
set(ARMHF_LIBDIRS "${ARMHF_EXTRA}/usr/lib/arm-linux-gnueabihf:${ARMHF_EXTRA}/usr/lib/p7zip")

# Android's libbacktrace needs 7z.so, whose armhf build lives only in the
# unpacked directory.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${ARMHF_EXTRA}/usr/lib/p7zip")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${ARMHF_EXTRA}/usr/lib/p7zip")

# Libraries are found in their multiarch directory; pkg-config sees the armhf
# .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:${ARMHF_EXTRA}/usr/lib/arm-linux-gnueabihf/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The loader and libc are the multiarch ones, found in place: no -L prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -E LD_LIBRARY_PATH=${ARMHF_LIBDIRS})
# The command that lists a target library's dependencies, as ldd does.
set(TARGET_LDD qemu-arm -E LD_LIBRARY_PATH=${ARMHF_LIBDIRS} /lib/ld-linux-armhf.so.3 --list)
