# CLI11 for the Windows cross build: the header-only library of the build
# machine (/usr/include/CLI), seen through a directory that holds nothing
# else, so that no other header of the build machine reaches the compiler.
if(NOT TARGET CLI11::CLI11)
  set(_zoz_cli11_src /usr/include/CLI)
  if(NOT EXISTS ${_zoz_cli11_src}/CLI.hpp)
    set(CLI11_FOUND FALSE)
    set(CLI11_NOT_FOUND_MESSAGE "${_zoz_cli11_src}/CLI.hpp is missing (package libcli11-dev)")
    return()
  endif()
  set(_zoz_cli11_inc ${CMAKE_BINARY_DIR}/_deps/cli11/include)
  file(MAKE_DIRECTORY ${_zoz_cli11_inc})
  if(NOT EXISTS ${_zoz_cli11_inc}/CLI)
    file(CREATE_LINK ${_zoz_cli11_src} ${_zoz_cli11_inc}/CLI SYMBOLIC)
  endif()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_zoz_cli11_inc})
endif()
set(CLI11_FOUND TRUE)
