# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE). CMake 3.25's RPM
# generator decides whether rpmbuild knows weak dependencies by running
# "${RPM_EXECUTABLE} --suggests" but never sets RPM_EXECUTABLE, so the command fails and the
# packages' Suggests are dropped; here it gets the rpm program.
if(CPACK_GENERATOR STREQUAL "RPM" AND NOT RPM_EXECUTABLE)
  find_program(RPM_EXECUTABLE rpm)
endif()
