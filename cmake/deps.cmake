# Debian ships the Android libraries under <libdir>/android with headers under
# /usr/include/android.
set(ANDROID_LIBDIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
find_package(PkgConfig REQUIRED)

if(BUILD_ATRUNNER)
  find_library(ANDROID_UTILS_LIB utils PATHS ${ANDROID_LIBDIR} NO_DEFAULT_PATH REQUIRED)
  find_library(ANDROID_CUTILS_LIB cutils PATHS ${ANDROID_LIBDIR} NO_DEFAULT_PATH REQUIRED)
  find_library(ANDROID_LOG_LIB log PATHS ${ANDROID_LIBDIR} NO_DEFAULT_PATH REQUIRED)
  add_library(android_utils INTERFACE)
  target_include_directories(android_utils SYSTEM INTERFACE /usr/include/android)
  target_link_libraries(android_utils INTERFACE ${ANDROID_UTILS_LIB} ${ANDROID_CUTILS_LIB} ${ANDROID_LOG_LIB} pthread)
  target_link_options(android_utils INTERFACE -Wl,-rpath,${ANDROID_LIBDIR})
endif()

if(BUILD_DOCKSHARE)
  pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
  pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
endif()

if(BUILD_PICDEC)
  pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
  find_library(GIF_STATIC_LIB libgif.a REQUIRED)
  find_library(GIF_SHARED_LIB gif REQUIRED)
endif()
