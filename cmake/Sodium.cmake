# libsodium (Debian's libsodium-dev): the AEAD, KDF and random source of secured sync, and the key
# generator of dmctl. include() it where a target needs `sodium_dep`.
if(NOT TARGET sodium_dep)
  find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
  find_library(SODIUM_LIBRARY sodium REQUIRED)
  add_library(sodium_dep INTERFACE)
  target_include_directories(sodium_dep SYSTEM INTERFACE ${SODIUM_INCLUDE_DIR})
  target_link_libraries(sodium_dep INTERFACE ${SODIUM_LIBRARY})
endif()
