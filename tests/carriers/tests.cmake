# Carrier tests: the unit tests use the virtual carriers of tools/virtual-token behind a
# fake PC/SC stack; the PKCS#11 tests load a small module of their own; the integration
# tests run against the real pcscd with the vpcd driver.
set(carriers_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB carriers_tests CONFIGURE_DEPENDS ${carriers_dir}/*_test.cpp)
foreach(source ${carriers_tests})
  get_filename_component(name ${source} NAME_WE)
  target_link_libraries(carriers_${name} PRIVATE orvane_virtual_card)
endforeach()

# The PKCS#11 test module under every vendor file name of the carrier families' table, in a
# folder of its own that the probing tests hand to the module loader. The ESMART name gets a
# build without C_GetFunctionList.
set(p11_dir ${CMAKE_BINARY_DIR}/tests/p11modules)
orvane_carrier_vendor_modules(p11_names)
foreach(p11_name ${p11_names})
  set(p11_target orvane_test_p11_${p11_name})
  string(REPLACE "-" "_" p11_target ${p11_target})
  add_library(${p11_target} MODULE ${carriers_dir}/p11/test_module.cpp)
  target_include_directories(${p11_target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${p11_target} PROPERTIES PREFIX "" OUTPUT_NAME ${p11_name}
                        LIBRARY_OUTPUT_DIRECTORY ${p11_dir} CXX_VISIBILITY_PRESET hidden)
  if(NOT p11_name STREQUAL "libisbc_pkcs11_main")
    target_compile_definitions(${p11_target} PRIVATE ORVANE_P11_FUNCTION_LIST)
  endif()
  add_dependencies(carriers_pkcs11_probe_test ${p11_target})
endforeach()
target_compile_definitions(carriers_pkcs11_probe_test PRIVATE ORVANE_TEST_P11_DIR="${p11_dir}")

# Integration through pcscd + vpcd (a file lock also keeps apart runs from different build
# folders): the readers and the monitor; the virtual Rutoken ECP under Debian's OpenSC
# (pkcs15-init, pkcs11-tool).
orvane_add_vpcd_test(carriers_pcscd_integration ${carriers_dir}/pcscd_integration.cpp carriers 120)
add_dependencies(carriers_pcscd_integration orvane-tool)
orvane_add_vpcd_test(carriers_rutoken_ecp_opensc_integration ${carriers_dir}/rutoken_ecp_opensc_integration.cpp
                     carriers 120)
