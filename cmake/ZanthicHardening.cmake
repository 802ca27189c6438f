# Debian's hardening for optimised builds (Release, RelWithDebInfo,
# MinSizeRel, and so the packages): checked buffer functions, stack
# protectors, and a relocation table that is read-only once the program runs.
# Sanitizer and Debug builds go without: fortify needs optimisation.
option(ZANTHIC_HARDENING "Build optimised builds with Debian's hardening flags" ON)
if(ZANTHIC_HARDENING AND NOT ZANTHIC_SANITIZE
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
    -Wformat -Werror=format-security)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
