# The ENGINE API is deprecated in OpenSSL 3 but is the only way to the gost engine's GOST
# algorithms; its use is confined to this one file.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/crypto/gost_engine.cpp
  TARGET_DIRECTORY orvane_crypto PROPERTIES COMPILE_OPTIONS -Wno-deprecated-declarations)
