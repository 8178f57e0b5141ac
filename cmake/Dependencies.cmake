# VEX from the valgrind package, and the i386 multiarch BFD/opcodes that scripts/setup.sh
# unpacks into the build tree (they read ARM images as well as x86 ones).

set(ZIMRO_DEPS_ROOT "${CMAKE_SOURCE_DIR}/build/deps/root" CACHE PATH "Unpacked i386 binutils-multiarch")
set(ZIMRO_VEX_DIR "/usr/lib/x86_64-linux-gnu/valgrind" CACHE PATH "Directory of the VEX archives")

set(multiarch_libdir "${ZIMRO_DEPS_ROOT}/usr/lib/i386-linux-gnu")
foreach(required
    "${ZIMRO_VEX_DIR}/libvexmultiarch-x86-linux.a"
    "${ZIMRO_VEX_DIR}/libvex-x86-linux.a"
    "${multiarch_libdir}/libbfd-2.40-multiarch.so"
    "${multiarch_libdir}/libopcodes-2.40-multiarch.so"
    "/usr/include/valgrind/libvex.h"
    "/usr/include/bfd.h"
    "/usr/include/dis-asm.h")
  if(NOT EXISTS "${required}")
    message(FATAL_ERROR "${required} is missing: run scripts/setup.sh first")
  endif()
endforeach()

add_library(vex INTERFACE)
target_include_directories(vex SYSTEM INTERFACE /usr/include/valgrind)
# The multiarch archive must come first: in the other order the link succeeds but keeps
# only the x86 guest, and an ARM translation then crashes.
target_link_libraries(vex INTERFACE
  "${ZIMRO_VEX_DIR}/libvexmultiarch-x86-linux.a"
  "${ZIMRO_VEX_DIR}/libvex-x86-linux.a")

add_library(binutils INTERFACE)
# bfd.h refuses to be included unless the includer looks like a configured package.
target_compile_definitions(binutils INTERFACE PACKAGE="zimro" PACKAGE_VERSION="1")
target_link_libraries(binutils INTERFACE
  "${multiarch_libdir}/libbfd-2.40-multiarch.so"
  "${multiarch_libdir}/libopcodes-2.40-multiarch.so")
target_link_options(binutils INTERFACE "-Wl,-rpath,${multiarch_libdir}")
