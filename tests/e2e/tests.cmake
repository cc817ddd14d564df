# The wizard's roads through the real window: COrvaneApp against the reference request system
# in-process, a virtual token behind the real pcscd + vpcd, orvane-tool for the set-up steps a
# user or an administrator does outside the window. Screenshots go to <build>/artefacts/e2e/.
if(TARGET orvane_gui)
  find_package(Qt6 COMPONENTS Test REQUIRED)
  orvane_add_vpcd_test(e2e_wizard_roads ${CMAKE_CURRENT_LIST_DIR}/wizard_roads.cpp e2e 300)
  target_link_libraries(e2e_wizard_roads PRIVATE orvane_gui Qt6::Test)
  target_compile_definitions(e2e_wizard_roads PRIVATE ORVANE_TOOL="$<TARGET_FILE:orvane-tool>")
  add_dependencies(e2e_wizard_roads orvane-tool)
endif()
