# GUI tests: the Qt classes on the offscreen platform. The main window and the program as
# COrvaneApp builds it take their carriers from the fake PC/SC stack with the virtual cards; the
# program and the SMS-code dialog's re-request talk to the reference request system (tests/support).
if(TARGET orvane_gui)
  file(GLOB gui_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
  foreach(source ${gui_tests})
    get_filename_component(name ${source} NAME_WE)
    target_link_libraries(gui_${name} PRIVATE orvane_gui)
  endforeach()
  foreach(target gui_main_dialog_test gui_app_test)
    target_link_libraries(${target} PRIVATE orvane_virtual_card)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../carriers)
  endforeach()

  # The containers window over the vendor-like test module (built with the token tests).
  target_compile_definitions(gui_containers_dlg_test PRIVATE
                             ORVANE_TEST_P11_VENDOR_DIR="${CMAKE_BINARY_DIR}/tests/p11vendor")
  add_dependencies(gui_containers_dlg_test orvane_test_p11_vendor_modules)

  # The dialogs on a 1280x1024 screen at the scales 1.5 and 2 as well (1: the discovered test).
  foreach(scale 1.5 2)
    add_test(NAME gui.ScreenFit.Scale${scale} COMMAND gui_screen_fit_test)
    set_tests_properties(gui.ScreenFit.Scale${scale} PROPERTIES ENVIRONMENT "QT_SCALE_FACTOR=${scale}" LABELS gui)
  endforeach()

  # The subscriber's road driven through AT-SPI as a screen reader or a test robot drives it:
  # the program on Xvfb with the accessibility bridge, a pcscd of the test's own (root).
  # Not in the sanitizer build: there the card's module answers several times slower, so on a
  # busy machine the road meets the module's deadlines, which it is not about.
  if(NOT ORVANE_SANITIZE)
    add_test(NAME gui.AccessibleRoad COMMAND ${CMAKE_CURRENT_LIST_DIR}/accessible_road.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(gui.AccessibleRoad PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240)
  endif()

  # The window through the real pcscd + vpcd with orvane-virtual-token.
  orvane_add_vpcd_test(gui_pcscd_window ${CMAKE_CURRENT_LIST_DIR}/pcscd_window.cpp gui 120)
  target_link_libraries(gui_pcscd_window PRIVATE orvane_gui)
endif()
