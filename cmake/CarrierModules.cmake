# The vendors' PKCS#11 module file names, read from the carrier families' table
# (src/carriers/carrier_families.cpp, its `.vendorModule = "..."` fields), without the ".so":
# the tests build their module doubles under exactly these names, so a new family's module is
# covered without another list to keep.
function(orvane_carrier_vendor_modules out)
  set(table ${PROJECT_SOURCE_DIR}/src/carriers/carrier_families.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} lines REGEX "\\.vendorModule = \"[^\"]+\\.so\"")
  set(names)
  foreach(line ${lines})
    string(REGEX MATCH "\\.vendorModule = \"([^\"]+)\\.so\"" _ "${line}")
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  list(REMOVE_DUPLICATES names)
  if(NOT names)
    message(FATAL_ERROR "no vendor module in ${table}")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
