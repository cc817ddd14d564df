# orvane-tool's commands run as the scripts run them: the tests start the program.
if(TARGET orvane-tool)
  add_dependencies(tool_tool_test orvane-tool)
  add_dependencies(tool_terminal_test orvane-tool)
endif()
# The vendor PKCS#11 test module, found through the library search path as a vendor's file.
add_dependencies(tool_tool_test orvane_test_p11_vendor_modules)
get_property(tool_p11vendor_dir GLOBAL PROPERTY ORVANE_TEST_P11_VENDOR_DIR)
target_compile_definitions(tool_tool_test PRIVATE ORVANE_TEST_P11_VENDOR_DIR="${tool_p11vendor_dir}")
# The program lists the machine's readers through pcscd, so a reader named in a command may
# hold a virtual token another program inserted, or pcscd may be restarting under it: these
# tests take the vpcd readers' lock as the tests against pcscd do.
foreach(target tool_tool_test tool_terminal_test)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${script} "if(${target}_TESTS)\n"
       "  set_tests_properties(\${${target}_TESTS} PROPERTIES RESOURCE_LOCK pcscd_vpcd)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endforeach()
# The tests compare what the program prints with its own texts (tool/messages.h).
if(TARGET orvane-tool)
  target_include_directories(tool_tool_test PRIVATE $<TARGET_PROPERTY:orvane-tool,INCLUDE_DIRECTORIES>)
endif()
