# orvane-tool's commands run as the scripts run them: the tests start the program.
if(TARGET orvane-tool)
  add_dependencies(tool_tool_test orvane-tool)
endif()
