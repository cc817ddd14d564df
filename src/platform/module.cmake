# The PKCS#11 host program: where the platform layer looks for it after
# $ORVANE_PKCS11_HOST and the running program's own folder (pkcs11_module.cpp).
include(GNUInstallDirs)
set(ORVANE_PKCS11_HOST_INSTALLED ${CMAKE_INSTALL_FULL_LIBEXECDIR}/orvane/orvane-pkcs11-host)
target_compile_definitions(orvane_platform PRIVATE
  ORVANE_PKCS11_HOST_INSTALLED="${ORVANE_PKCS11_HOST_INSTALLED}"
  ORVANE_PKCS11_HOST_BUILT="${CMAKE_BINARY_DIR}/libexec/orvane-pkcs11-host")
