# The request system's operations run against the reference request system in process (the
# fixture in tests/support); the command-line road against the program.
add_test(NAME integration.cli COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/cli_test.sh
         ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(integration.cli PROPERTIES LABELS integration TIMEOUT 120)
