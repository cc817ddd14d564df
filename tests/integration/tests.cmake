# The request system's operations run against the reference request system in process (the
# fixture in tests/support); the command-line road against the program.
add_test(NAME integration.cli COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/cli_test.sh
         ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(integration.cli PROPERTIES LABELS integration TIMEOUT 120)
# The transport against TLS peers we did not write (openssl s_server, nginx) and the reference
# system serving GOST TLS: the tests run the programs.
add_dependencies(integration_tls_peers_test orvane-tool orvane-request-system)
