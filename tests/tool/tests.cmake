# orvane-tool's commands run as the scripts run them: the tests start the program.
if(TARGET orvane-tool)
  add_dependencies(tool_tool_test orvane-tool)
  add_dependencies(tool_terminal_test orvane-tool)
endif()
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
