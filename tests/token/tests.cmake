# Token provider tests. The provider drives token vendors' PKCS#11 modules; their test
# double (p11vendor/) is built under two vendors' file names into one folder,
# ${CMAKE_BINARY_DIR}/tests/p11vendor (also the cache variable and global property
# ORVANE_TEST_P11_VENDOR_DIR). The target orvane_test_p11_vendor_modules builds both files;
# every tests/token/*_test.cpp depends on it and gets the folder as the compile definition
# ORVANE_TEST_P11_VENDOR_DIR.
set(token_dir ${CMAKE_CURRENT_LIST_DIR})
set(p11vendor_dir ${CMAKE_BINARY_DIR}/tests/p11vendor)
set(ORVANE_TEST_P11_VENDOR_DIR ${p11vendor_dir} CACHE INTERNAL "Folder of the vendor PKCS#11 test modules")
set_property(GLOBAL PROPERTY ORVANE_TEST_P11_VENDOR_DIR ${p11vendor_dir})

# One compilation for both file names.
file(GLOB p11vendor_sources CONFIGURE_DEPENDS ${token_dir}/p11vendor/*.cpp)
add_library(orvane_test_p11_vendor_objects OBJECT ${p11vendor_sources})
target_include_directories(orvane_test_p11_vendor_objects PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orvane_test_p11_vendor_objects PRIVATE OpenSSL::Crypto)
set_target_properties(orvane_test_p11_vendor_objects PROPERTIES POSITION_INDEPENDENT_CODE ON
                      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# The gost engine signs only through OpenSSL's deprecated ENGINE interface.
set_source_files_properties(${token_dir}/p11vendor/gost_ops.cpp PROPERTIES
                            COMPILE_OPTIONS -Wno-deprecated-declarations)

add_custom_target(orvane_test_p11_vendor_modules)
set(p11vendor_names librtpkcs11ecp libjcPKCS11-2)
orvane_carrier_vendor_modules(table_names)
foreach(p11_name ${p11vendor_names})
  if(NOT p11_name IN_LIST table_names)
    message(FATAL_ERROR "${p11_name} is no vendor module of the carrier families' table")
  endif()
  string(REPLACE "-" "_" p11_target orvane_test_p11_vendor_${p11_name})
  add_library(${p11_target} MODULE $<TARGET_OBJECTS:orvane_test_p11_vendor_objects>)
  target_link_libraries(${p11_target} PRIVATE OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})
  target_link_options(${p11_target} PRIVATE -Wl,--version-script=${token_dir}/p11vendor/exports.map)
  if(NOT ORVANE_SANITIZE AND NOT ORVANE_TSAN)
    target_link_options(${p11_target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${p11_target} PROPERTIES PREFIX "" OUTPUT_NAME ${p11_name}
                        LIBRARY_OUTPUT_DIRECTORY ${p11vendor_dir}
                        LINK_DEPENDS ${token_dir}/p11vendor/exports.map)
  add_dependencies(orvane_test_p11_vendor_modules ${p11_target})
endforeach()

file(GLOB token_tests CONFIGURE_DEPENDS ${token_dir}/*_test.cpp)
foreach(source ${token_tests})
  get_filename_component(name ${source} NAME_WE)
  add_dependencies(token_${name} orvane_test_p11_vendor_modules)
  target_compile_definitions(token_${name} PRIVATE ORVANE_TEST_P11_VENDOR_DIR="${p11vendor_dir}")
endforeach()

# Against Debian's OpenSC module over the real pcscd + vpcd and the virtual Rutoken ECP.
orvane_add_vpcd_test(token_opensc_integration ${token_dir}/opensc_integration.cpp token 240)
